#include "app/settings/KLSettingsPresence.h"

#include "app/model/KLStatusMessage.h"
#include "app/model/controllers/KLChatController.h"
#include "app/shell/KLAppPreferences.h"
#include "app/shell/KLBackendIMZelvo.h"

void KLSettingsPresence::setPresenceState(int64_t state) {
    KLAppPreferences::sharedPreferences()->setPresenceState(state);
    auto chats = KLChatController::sharedController();
    auto message = chats->selfStatusMessage();
    KLBackendIMZelvo::sharedBackend()->setPresence(state, message ? message->fullText() : "");
    chats->updateSelfAvailabilityStateOrMessage();
}

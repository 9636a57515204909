#include "app/settings/KLSettingsPresence.h"

#include "app/model/KLStatusMessage.h"
#include "app/model/controllers/KLChatController.h"
#include "app/shell/KLAppPreferences.h"
#include "app/shell/KLBackendIMZelvo.h"
#include "platform/gfx/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/TableViewCell.h"

void KLSettingsPresence::setPresenceState(int64_t state) {
    KLAppPreferences::sharedPreferences()->setPresenceState(state);
    auto chats = KLChatController::sharedController();
    auto message = chats->selfStatusMessage();
    KLBackendIMZelvo::sharedBackend()->setPresence(state, message ? message->fullText() : "");
    chats->updateSelfAvailabilityStateOrMessage();
}

void KLSettingsPresence::setRowIcon(ui::TableViewCell& cell, const char* icon) {
    // The cell puts a grouped row's image at the border itself: a dot the
    // size of a letter sits on it unless the row is indented.
    cell.setIndentationWidth(9);
    cell.setIndentationLevel(1);
    cell.imageView().setImage(ui::Image::imageNamed(icon));
}

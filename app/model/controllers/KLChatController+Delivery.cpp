// The chat controller's part in a message's delivery: once the network has
// taken a message the user wrote, the archive keeps the time the network
// gave it and the message's chat puts it in its place, so that both sides
// of a conversation show its messages in the network's order.

#include <algorithm>

#include "app/model/KLChat.h"
#include "app/model/KLInstantMessage.h"
#include "app/model/controllers/KLChatController.h"
#include "app/model/store/KLDataCacheContacts.h"
#include "platform/os/Log.h"

void KLChatController::messageSent(const os::Notification& n) {
    const auto* sent = n.objectAs<KLInstantMessage>();
    if (!sent || !chats_) {
        return;
    }
    for (const auto& chat : *chats_) {
        const auto& messages = chat->instantMessages();
        // Sent messages are among the newest: looked for from the end.
        const auto it = std::find_if(messages.rbegin(), messages.rend(),
                                     [&](const auto& m) { return m.get() == sent; });
        if (it == messages.rend()) {
            continue;
        }
        const std::shared_ptr<KLInstantMessage> message = *it;
        if (message->archiveRowID() > 0 &&
            !KLDataCacheContacts::defaultCache()->updateDateOfInstantMessage(message)) {
            os::log("chats: the network's time of a sent message was not archived");
        }
        chat->instantMessageDidChange(message);
        return;
    }
}

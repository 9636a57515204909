// The conversation screen's title availability: the other party's
// availability icon, the unknown one whenever the messenger is not
// connected (signing in, the network lost, signed out), whatever was last
// heard of the other party.

#include "app/chat/KLChatNavBarTitleView.h"
#include "app/chat/KLChatViewController.h"
#include "app/model/KLChat.h"
#include "app/model/KLContact.h"
#include "app/model/KLIdentityZIM.h"
#include "app/model/controllers/KLContactController.h"

void KLChatViewController::showTitleAvailability(const std::shared_ptr<KLIdentity>& identity) {
    const auto icon =
        KLContactController::sharedController()->availabilityIconForIdentity(identity);
    titleView_->setIcon(icon);
    if (landscapeBar_ && landscapeBar_->topItem()) {
        if (auto* view =
                dynamic_cast<KLChatNavBarTitleView*>(landscapeBar_->topItem()->titleView().get())) {
            view->setIcon(icon);
        }
    }
}

void KLChatViewController::showParticipantsAvailability() {
    for (const auto& participant : chat_->participants()) {
        if (auto zim = participant->ZIMAccount()) {
            showTitleAvailability(std::shared_ptr<KLIdentity>(zim));
        }
    }
}

void KLChatViewController::identityAvailabilityUpdated(const os::Notification& n) {
    const auto remote = chat_->remoteIdentity();
    const auto* identity = n.objectAs<KLIdentity>();
    if (remote && identity && identity->isEqual(*remote)) {
        showTitleAvailability(remote);
    }
}

void KLChatViewController::presenceValuesChanged(const os::Notification& n) {
    const auto remote = chat_->remoteIdentity();
    if (!n.userInfo.empty()) {
        if (remote && n.userInfo.contains(remote->identifier())) {
            showTitleAvailability(remote);
        }
    } else {
        showParticipantsAvailability();
    }
    if (auto* menu = swipeMenuView()) {
        menu->setNeedsDisplay();
    }
}

void KLChatViewController::connectionStateChanged(const os::Notification&) {
    // As the title was made: only for a contact with a messenger account.
    const auto remote = chat_->remoteIdentity();
    auto contact =
        remote ? KLContactController::sharedController()->contactWithIdentity(remote) : nullptr;
    if (contact && (contact->ZIMAccount() || !contact->IMAccounts().empty())) {
        showTitleAvailability(remote);
    }
}

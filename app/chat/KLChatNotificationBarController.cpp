#include "app/chat/KLChatNotificationBarController.h"

#include "app/model/KLChat.h"
#include "app/model/controllers/KLChatController.h"

KLChatNotificationBarController::KLChatNotificationBarController() {
    summaryObserver_ = os::NotificationCenter::defaultCenter().addObserver(
        KLChatUnreadMessageSummaryNotification, nullptr,
        [this](const os::Notification& n) { updatedCount(n); });
}

KLChatNotificationBarController::~KLChatNotificationBarController() = default;

KLChatNotificationBar& KLChatNotificationBarController::notificationBar() {
    if (!notificationBar_) {
        notificationBar_ = std::make_shared<KLChatNotificationBar>(ui::Rect());
        displayNotificationBar();
    }
    return *notificationBar_;
}

void KLChatNotificationBarController::updatedCount(const os::Notification& n) {
    std::shared_ptr<KLChat> chat;
    if (const os::Value* v = n.userInfo.get(kKLChatUnreadSummaryChatKey)) {
        chat = v->getObjectAs<KLChat>();
    }
    std::shared_ptr<KLContact> contact;
    if (chat && !chat->participants().empty()) {
        contact = *chat->participants().begin();
    }
    KLChatNotificationBar& bar = notificationBar();
    bar.setContact(nullptr);
    bar.setInstantMessage(chat ? chat->lastIncomingMessage() : nullptr);
    if (contact) {
        bar.setContact(contact);
    }
    if (const os::Value* count = n.userInfo.get(kKLChatUnreadSummaryCountKey)) {
        bar.setUnreadMessagesCount(static_cast<int>(count->toInteger()));
    }
}

void KLChatNotificationBarController::displayNotificationBar() {
    auto bar = notificationBar_;
    bar->sizeToFit();
    bar->setFrame(bar->frame().offsetBy(0, -bar->frame().height()));
    if (!chatViewController_) {
        return;
    }
    chatViewController_->view()->addSubview(bar);
    auto* delegate = dynamic_cast<KLChatNotificationBarDelegate*>(chatViewController_);
    ui::View::animate(1.0, [bar, delegate] {
        if (delegate) {
            delegate->willDisplayNotificationBar(*bar);
        }
        bar->setFrame(bar->frame().offsetBy(0, bar->frame().height()));
    });
}

#pragma once
// KLChatNotificationBarController: the conversation screen's link to the
// chat controller's unread summary: from the first summary on it shows one
// notification bar (sliding in from above over one second) and updates it
// with each later summary, until the screen goes away. Main thread only.

#include <memory>

#include "app/chat/KLChatNotificationBar.h"
#include "platform/os/NotificationCenter.h"
#include "platform/ui/ViewController.h"

class KLChatNotificationBarDelegate {
  public:
    virtual ~KLChatNotificationBarDelegate() = default;
    // Inside the animation that brings the bar in: the screen lays it out.
    virtual void willDisplayNotificationBar(KLChatNotificationBar& bar) = 0;
};

class KLChatNotificationBarController {
  public:
    KLChatNotificationBarController();
    ~KLChatNotificationBarController();
    KLChatNotificationBarController(const KLChatNotificationBarController&) = delete;
    KLChatNotificationBarController& operator=(const KLChatNotificationBarController&) = delete;

    // The screen the bar is shown on (not owned; null detaches it). When
    // it is a KLChatNotificationBarDelegate, it is told of the bar.
    ui::ViewController* chatViewController() const { return chatViewController_; }
    void setChatViewController(ui::ViewController* controller) { chatViewController_ = controller; }
    // Made, and shown, on first use.
    KLChatNotificationBar& notificationBar();
    bool hasNotificationBar() const { return static_cast<bool>(notificationBar_); }

  private:
    void updatedCount(const os::Notification& n);
    void displayNotificationBar();

    ui::ViewController* chatViewController_ = nullptr;
    std::shared_ptr<KLChatNotificationBar> notificationBar_;
    os::ObserverToken summaryObserver_;
};

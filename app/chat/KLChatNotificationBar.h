#pragma once
// KLChatNotificationBar: the bar under the conversation screen's
// navigation bar that announces messages of other conversations: a badge
// with the number of unread messages and a line such as " new message from
// Ann.". A tap posts KLChatRequestNotification with the bar's contact (or
// none), on which the chats tab opens that contact's chat or the chats
// list. Main thread only.

#include <memory>
#include <string>

#include "platform/os/NotificationCenter.h"
#include "platform/ui/Control.h"

class KLContact;
class KLInstantMessage;

// Posted by a tap on the bar (object: the bar's contact, or none).
inline constexpr const char* KLChatRequestNotification = "KLChatRequestNotification";

class KLChatNotificationBar : public ui::Control {
  public:
    explicit KLChatNotificationBar(const ui::Rect& frame = ui::Rect());

    const ui::ImagePtr& backgroundImage() const { return backgroundImage_; }
    const ui::ImagePtr& badgeImage() const { return badgeImage_; }
    int unreadMessagesCount() const { return unreadMessagesCount_; }
    // Both rebuild the message line.
    void setUnreadMessagesCount(int count);
    void setContact(std::shared_ptr<KLContact> contact);
    const std::shared_ptr<KLContact>& contact() const { return contact_; }
    const std::shared_ptr<KLInstantMessage>& instantMessage() const { return instantMessage_; }
    void setInstantMessage(std::shared_ptr<KLInstantMessage> message) {
        instantMessage_ = std::move(message);
    }
    const std::string& messageString() const { return messageString_; }
    // The badge's rectangle and the count's x for the current count.
    ui::Rect badgeRect(double* countX = nullptr) const;

    // The width of the status bar, the height of the background image.
    void sizeToFit() override;
    void drawRect(ui::GraphicsContext& ctx, const ui::Rect& rect) override;
    void didMoveToSuperview() override;

  private:
    void updateMessageString();
    void barTapped();

    ui::ImagePtr backgroundImage_;
    ui::ImagePtr badgeImage_;
    int unreadMessagesCount_ = 1;
    std::shared_ptr<KLContact> contact_;
    std::shared_ptr<KLInstantMessage> instantMessage_;
    std::string messageString_;
    os::ObserverToken orientationObserver_;
};

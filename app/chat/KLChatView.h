#pragma once
// KLChatView: the scrolling middle of the conversation screen. From the
// top: an actions bar for people who are not in the user's messenger buddy
// list, the other party's status message, then the messages in envelopes
// (one per run of one sender), with a timestamp marker wherever the
// conversation resumes after 15 minutes or more or changes between instant
// and text messages, and a failure envelope for messages that could not be
// sent. The messages are shown in date order: new content is placed 5
// points below the insertion rectangle (the last element placed), and the
// view scrolls to it; a message dated before one shown already lays the
// conversation out again.
//
// A message that fails leaves its own envelope when it goes into the
// failure envelope, so it is shown once. A message that the network has not
// taken yet carries the pending mark (KLInstantMessageView); once taken it
// loses it, and moves when the network's time puts it elsewhere.
//
// Subview tags: 100 envelopes, 101 markers, 102 the status message, 103 the
// actions bar; 5337 is the swipe menu the screen places above the content,
// which the view never moves.
//
// Main thread only. The view owns its content views and the icon cache it
// shares with its envelopes; the chat is shared with the model.

#include <memory>
#include <optional>

#include "app/chat/KLInstantMessageEnvelopeView.h"
#include "platform/os/NotificationCenter.h"
#include "platform/ui/ScrollView.h"

class KLChat;
class KLChatActionsView;
class KLInstantMessage;
class KLInstantMessageFailureEnvelopeView;
class KLInstantMessageFailureUIDelegate;
class KLStatusMessage;

// What the actions bar's buttons ask of the conversation screen.
class KLChatViewActionsDelegate {
  public:
    virtual ~KLChatViewActionsDelegate() = default;
    virtual void addContact() = 0;
    virtual void showSafetyOptions() = 0;
};

enum KLChatViewTag : int {
    kKLChatViewTagEnvelope = 100,
    kKLChatViewTagTimestamp = 101,
    kKLChatViewTagStatus = 102,
    kKLChatViewTagActions = 103,
    kKLChatViewTagSwipeMenu = 5337,
};

class KLChatView : public ui::ScrollView {
  public:
    // Seconds after the previous message from which a marker is placed.
    static constexpr double kTimestampGap = 900;
    static constexpr double kActionsBarHeight = 60;

    explicit KLChatView(const ui::Rect& frame);
    ~KLChatView() override;

    const std::shared_ptr<KLChat>& chat() const { return chat_; }
    void setChat(std::shared_ptr<KLChat> chat) { chat_ = std::move(chat); }
    const std::shared_ptr<KLInstantMessage>& lastMessage() const { return lastMessage_; }
    KLInstantMessageEnvelopeView* lastMessageEnvelope() const { return lastMessageEnvelope_.get(); }
    KLInstantMessageFailureEnvelopeView* visibleMessageFailureEnvelope() const {
        return failureEnvelope_.get();
    }
    KLChatIconCache& iconCache() { return iconCache_; }
    ui::Rect lastEnvelopeRect() const { return lastEnvelopeRect_; }
    void setLastEnvelopeRect(const ui::Rect& r) { lastEnvelopeRect_ = r; }
    KLChatActionsView* actionsView() const { return actionsView_.get(); }
    KLChatViewActionsDelegate* actionsDelegate() const { return actionsDelegate_; }
    void setActionsDelegate(KLChatViewActionsDelegate* d) { actionsDelegate_ = d; }

    void addInstantMessage(const std::shared_ptr<KLInstantMessage>& message) {
        addInstantMessage(message, true);
    }
    void addInstantMessage(const std::shared_ptr<KLInstantMessage>& message, bool scroll);
    void addStatusMessage(const std::shared_ptr<KLStatusMessage>& message);
    // A shown message changed (KLChatDelegate::chatDidUpdateMessage): its
    // view drops the pending mark, or the conversation is laid out again
    // when its new date moves it.
    void instantMessageDidChange(const std::shared_ptr<KLInstantMessage>& message);
    void markInstantMessageAsFailed(const std::shared_ptr<KLInstantMessage>& message,
                                    KLInstantMessageFailureUIDelegate* delegate);
    // Called by the failure envelope after Resend or Delete.
    void removeFailedMessageEnvelopeAndUpdateLayout(KLInstantMessageFailureEnvelopeView& envelope);
    void clearChat();
    void configureActionsViewWithAnimation(bool animated);

    void scrollToNewContent() { scrollToNewContentAnimated(false); }
    void scrollToNewContentAnimated(bool animated);
    // The display image of the chat's remote identity.
    ui::ImagePtr icon();

    void layoutSubviews() override;
    void touchesEnded(const ui::TouchSet& touches, const ui::Event& event) override;

  private:
    void displayImageChanged(const os::Notification& n);
    // Places the message below the last one shown.
    void placeInstantMessage(const std::shared_ptr<KLInstantMessage>& message, bool scroll);
    // Places every shown message again, in date order, with the failed
    // ones below them.
    void layoutMessagesInDateOrder(bool scroll);
    // Takes the failed message's view out of the envelope that shows it.
    void removeMessageFromEnvelopes(const std::shared_ptr<KLInstantMessage>& message);
    // Moves every content view from `y` down by `dy` (negative: up), and
    // the insertion rectangle with them when it lies there.
    void shiftContentFrom(double y, double dy);
    bool isFirstMessageOfChat(const std::shared_ptr<KLInstantMessage>& message) const;
    double screenWidth() const;

    std::shared_ptr<KLChat> chat_;
    std::shared_ptr<KLInstantMessage> lastMessage_;
    // The messages in the envelopes (not the failed ones), in date order.
    std::vector<std::shared_ptr<KLInstantMessage>> shownMessages_;
    std::shared_ptr<KLInstantMessageEnvelopeView> lastMessageEnvelope_;
    std::shared_ptr<KLInstantMessageFailureEnvelopeView> failureEnvelope_;
    KLChatIconCache iconCache_;
    ui::Rect lastEnvelopeRect_;
    std::shared_ptr<KLChatActionsView> actionsView_;
    KLChatViewActionsDelegate* actionsDelegate_ = nullptr;
    bool reallyNeedsLayout_ = false;
    size_t layoutLocation_ = 0;
    size_t layoutLength_ = 0;
    double layoutVerticalOffset_ = 0;
    std::vector<os::ObserverToken> observers_;
};

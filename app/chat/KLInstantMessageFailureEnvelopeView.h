#pragma once
// KLInstantMessageFailureEnvelopeView: the envelope of the messages that
// could not be sent: an own bubble painted with stripes under the title
// "Failed to send:", and two buttons, "Resend Messages" and "Delete
// Messages", that hand the collected messages to the delegate (the
// conversation screen) and then ask the conversation view to take the
// envelope away. Main thread only.

#include <memory>
#include <vector>

#include "app/chat/KLInstantMessageEnvelopeView.h"
#include "platform/ui/Button.h"

class KLInstantMessage;

class KLInstantMessageFailureUIDelegate {
  public:
    virtual ~KLInstantMessageFailureUIDelegate() = default;
    virtual void addFailedMessage(const std::shared_ptr<KLInstantMessage>& message) {}
    virtual void resendMessages(const std::vector<std::shared_ptr<KLInstantMessage>>& messages) = 0;
    virtual void deleteMessages(const std::vector<std::shared_ptr<KLInstantMessage>>& messages) = 0;
};

class KLInstantMessageFailureEnvelopeView : public KLInstantMessageEnvelopeView {
  public:
    static constexpr double kFirstHeight = 75;

    explicit KLInstantMessageFailureEnvelopeView(const ui::Rect& frame = ui::Rect());

    const std::vector<std::shared_ptr<KLInstantMessage>>& failedMessages() const {
        return failedMessages_;
    }
    KLInstantMessageFailureUIDelegate* delegate() const { return delegate_; }
    void setDelegate(KLInstantMessageFailureUIDelegate* d) { delegate_ = d; }
    ui::Button& resendMessagesButton() { return *resend_; }
    ui::Button& deleteMessagesButton() { return *delete_; }

    using KLInstantMessageEnvelopeView::addInstantMessage;
    void addInstantMessage(const std::shared_ptr<KLInstantMessage>& message, bool scroll) override;
    void drawRect(ui::GraphicsContext& ctx, const ui::Rect& rect) override;

  private:
    void resendMessages();
    void deleteMessages();
    void askSuperviewToRemoveSelfAndUpdateLayout();

    std::vector<std::shared_ptr<KLInstantMessage>> failedMessages_;
    std::shared_ptr<ui::Button> resend_;
    std::shared_ptr<ui::Button> delete_;
    KLInstantMessageFailureUIDelegate* delegate_ = nullptr;
};

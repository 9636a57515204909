#pragma once
// KLInstantMessageStatusView: the other party's status message at the top
// of the conversation: a blue bubble with the title "Status Message:", the
// text, and, when the status has a link, an arrow; a tap on such a bubble
// opens the link (only of a scheme a user expects a link to open, never
// the application's own commands). Its height follows the text (at most
// 112 points of it). Main thread only.

#include <memory>

#include "platform/ui/Control.h"

class KLStatusMessage;

class KLInstantMessageStatusView : public ui::Control {
  public:
    // initWithFrame:andStatusMessage: the frame's width, the text's height.
    KLInstantMessageStatusView(const ui::Rect& frame, std::shared_ptr<KLStatusMessage> message);

    const std::shared_ptr<KLStatusMessage>& statusMessage() const { return statusMessage_; }
    bool isPressed() const { return isPressed_; }
    bool hasLink() const;

    std::string accessibilityValue() const override;
    void drawRect(ui::GraphicsContext& ctx, const ui::Rect& rect) override;

  private:
    void setPressed(bool on);
    void openStatusURL();

    std::shared_ptr<KLStatusMessage> statusMessage_;
    bool isPressed_ = false;
};

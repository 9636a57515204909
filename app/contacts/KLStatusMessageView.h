#pragma once
// The speech bubble that shows a contact's status message under the
// caption "Status Message:", with an arrow at the right when the message
// has a link. Setting a message keeps the width and makes the view as high
// as the text needs (at most 112 points of text) plus 36. Main thread.
//
// The bubble only shows the message: opening its link belongs to the
// status screens.

#include <memory>

#include "platform/ui/Control.h"

class KLStatusMessage;

class KLStatusMessageView : public ui::Control {
  public:
    explicit KLStatusMessageView(const ui::Rect& frame = ui::Rect());

    const std::shared_ptr<KLStatusMessage>& statusMessage() const { return statusMessage_; }
    void setStatusMessage(std::shared_ptr<KLStatusMessage> message);

    // The size the message takes in a bubble `width` wide.
    static ui::Size sizeWithStatusMessage(const KLStatusMessage* message, double width);
    ui::Size sizeWithStatusMessage(const KLStatusMessage* message) const;

    void drawRect(ui::GraphicsContext& ctx, const ui::Rect& rect) override;

  private:
    std::shared_ptr<KLStatusMessage> statusMessage_;
};

#pragma once
// KLInstantMessagePhotoProgressView: the round progress pie of a file
// transfer in its message view: a white disc with a thin grey ring and a
// blue wedge from the top, clockwise, for the part done. Main thread only.

#include <memory>

#include "platform/ui/ProgressView.h"

class KLInstantMessageDocument;

class KLInstantMessagePhotoProgressView : public ui::ProgressView {
  public:
    // The progress starts at 0.07, so that a wedge shows at once.
    explicit KLInstantMessagePhotoProgressView(const ui::Rect& frame);

    const std::shared_ptr<KLInstantMessageDocument>& message() const { return message_; }
    void setMessage(std::shared_ptr<KLInstantMessageDocument> message) {
        message_ = std::move(message);
    }
    // Stores the value and redraws.
    void setProgress(double progress) override;
    void drawRect(ui::GraphicsContext& ctx, const ui::Rect& rect) override;

  private:
    std::shared_ptr<KLInstantMessageDocument> message_;
};

#pragma once
// LKRichTextChunkView: one 512-point band of a rich-text view's page in
// chunked drawing, a subview of the view framed at (0, offset, width, 512)
// and tagged offset + 100000. It draws the view's drawable tree shifted by
// its offset: in full, or as a placeholder (block backgrounds only) while
// drawPlaceHolderOnly is set.
//
// Threads: main thread. Ownership: the rich-text view keeps its chunks as
// subviews.

#include "platform/ui/View.h"

class LKRichTextChunkView : public ui::View {
  public:
    // No autoresizing, content mode left, no background image, placeholder; opaque.
    explicit LKRichTextChunkView(const gfx::Rect& frame);

    const gfx::ImagePtr& backgroundImage() const { return backgroundImage_; }
    void setBackgroundImage(gfx::ImagePtr image) { backgroundImage_ = std::move(image); }
    bool drawPlaceHolderOnly() const { return drawPlaceHolderOnly_; }
    void setDrawPlaceHolderOnly(bool on) { drawPlaceHolderOnly_ = on; }
    // The content y at which the chunk begins.
    int32_t chunkOffset() const { return static_cast<int32_t>(frame().y()); }

    void drawRect(gfx::GraphicsContext& ctx, const gfx::Rect& rect) override;

  private:
    gfx::ImagePtr backgroundImage_;
    bool drawPlaceHolderOnly_ = true;
};

#include "loomkit/LKRichTextChunkView.h"

#include "loomkit/LKRichTextView.h"

LKRichTextChunkView::LKRichTextChunkView(const gfx::Rect& frame) : ui::View(frame) {
    setAutoresizingMask(ui::ViewAutoresizingNone);
    setContentMode(ui::ContentMode::Left);
    setOpaque(true);
}

void LKRichTextChunkView::drawRect(gfx::GraphicsContext& ctx, const gfx::Rect& rect) {
    const auto* page = dynamic_cast<const LKRichTextView*>(superview());
    if (!page || !page->topDrawable()) {
        return;
    }
    if (backgroundImage_) {
        backgroundImage_->drawAsPatternInRect(ctx, rect);
    }
    const int32_t offset = chunkOffset();
    const uint8_t flags = drawPlaceHolderOnly_ ? (LKRTVDrawPlaceholder | LKRTVDrawNoContent) : 0;
    page->topDrawable()->drawRect(rect.offsetBy(0, offset), ctx, 0, 0, offset, flags);
}

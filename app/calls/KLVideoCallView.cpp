/*
 * Sets up an opaque black render view that accepts touches, and passes the end of a touch to the
 * delegate, if one is set.
 */
#include "app/calls/KLVideoCallView.h"

KLVideoCallView::KLVideoCallView(const ui::Rect& frame) : ui::VideoRenderView(frame) {
    setOpaque(true);
    setAlpha(1);
    setHidden(false);
    setUserInteractionEnabled(true);
    setAutoresizesSubviews(true);
    setBackgroundColor(ui::Color::blackColor());
}

void KLVideoCallView::touchesEnded(const ui::TouchSet&, const ui::Event&) {
    if (delegate_ != nullptr) {
        delegate_->flipControls(*this);
    }
}

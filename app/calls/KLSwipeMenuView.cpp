/*
 * Spreads its subviews evenly over its width and tells the delegate when it is placed or asked to
 * redraw. The background is chosen just before placement, from the height at that moment, so a
 * later resize alone does not change it.
 */
#include "app/calls/KLSwipeMenuView.h"

namespace {

constexpr double kButtonSide = 44;

}  // namespace

KLSwipeMenuView::KLSwipeMenuView(const ui::Rect& frame) : ui::View(frame) {
    setClipsToBounds(true);
}

void KLSwipeMenuView::willMoveToSuperview(ui::View* newSuperview) {
    if (newSuperview == nullptr) {
        return;
    }
    setBackgroundColor(
        bounds().height() > kRowHeight
            ? ui::Color::whiteColor()
            : ui::Color::colorWithPatternImage(ui::Image::imageNamed("swipe_menu_background.png")));
}

void KLSwipeMenuView::didMoveToSuperview() {
    // After a removal superview() is null, and there is nothing to set up.
    if (superview() != nullptr && delegate_ != nullptr) {
        delegate_->updateSwipeViewForDisplay(*this);
    }
}

void KLSwipeMenuView::setNeedsDisplay() {
    ui::View::setNeedsDisplay();
    if (delegate_ != nullptr) {
        delegate_->updateSwipeViewForDisplay(*this);
    }
}

void KLSwipeMenuView::layoutSubviews() {
    const auto& buttons = subviews();
    if (buttons.empty()) {
        return;
    }
    const double share = bounds().width() / static_cast<double>(buttons.size());
    const double side = std::min(kButtonSide, bounds().height());
    for (size_t i = 0; i < buttons.size(); ++i) {
        // Centres each button in its share: four buttons over 320 by 48 points get 80 each, so the
        // first sits at x 40 - 22 = 18 and y 2.
        buttons[i]->setFrame(ui::Rect(share * (static_cast<double>(i) + 0.5) - side / 2,
                                      (bounds().height() - side) / 2, side, side));
    }
}

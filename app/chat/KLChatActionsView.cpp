/*
 * Lays out two equal buttons side by side on a tinted bar and lets the owner give each a title and
 * one tap action. Both setters go through one helper that replaces the button's former action, so
 * a button can be given a new purpose later.
 */
#include "app/chat/KLChatActionsView.h"

#include <cmath>

KLChatActionsView::KLChatActionsView(const ui::Rect& frame) : ui::View(frame) {
    setOpaque(false);
    setAutoresizingMask(ui::ViewAutoresizingFlexibleWidth);
    setAutoresizesSubviews(true);
    setBackgroundColor(ui::Color::colorWithRed(186 / 255.0, 197 / 255.0, 214 / 255.0));
    const double w = frame.width();
    const double gap = w > 320 ? 20 : 10;
    // The outer margins of 10 and the gap come off before halving: a width of 320 gives 145 each,
    // at 10 and 165; 480 gives 220, at 10 and 250.
    const double b = std::floor((w - 20 - gap) / 2);
    left_ = std::make_shared<KLSmoothButton>(ui::Rect(10, 8, b, 42));
    left_->setAutoresizingMask(ui::ViewAutoresizingFlexibleWidth |
                               ui::ViewAutoresizingFlexibleRightMargin);
    right_ = std::make_shared<KLSmoothButton>(ui::Rect(std::floor(w / 2) + gap / 2, 8, b, 42));
    right_->setAutoresizingMask(ui::ViewAutoresizingFlexibleLeftMargin |
                                ui::ViewAutoresizingFlexibleWidth);
    addSubview(left_);
    addSubview(right_);
}

void KLChatActionsView::setButton(KLSmoothButton& button, const std::string& text, Action action) {
    button.setTitle(text, ui::ControlStateNormal);
    button.removeTarget(nullptr, ui::ControlEventTouchUpInside);
    button.addAction(
        [action = std::move(action)](ui::Control&, const ui::Event*) {
            // Calling an empty std::function would throw, so a null action makes the tap do
            // nothing.
            if (action) {
                action();
            }
        },
        ui::ControlEventTouchUpInside);
}

void KLChatActionsView::setLeftButtonText(const std::string& text, Action action) {
    setButton(*left_, text, std::move(action));
}

void KLChatActionsView::setRightButtonText(const std::string& text, Action action) {
    setButton(*right_, text, std::move(action));
}

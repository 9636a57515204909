/*
 * Stacks the conversation screen's parts from top to bottom over a stretched picture. Only the
 * navigation bar is owned and added here; the other parts are plain pointers that must stay valid
 * while set, and setting them does not add them to the view. Layout places the notification bar
 * and sizes the conversation view, reading the input bar's position without changing it.
 */
#include "app/chat/KLChatBackgroundView.h"

#include "app/chat/KLChatInputBar.h"
#include "app/chat/KLChatNotificationBar.h"
#include "app/chat/KLChatView.h"

KLChatBackgroundView::KLChatBackgroundView(const ui::Rect& frame) : ui::View(frame) {
    setAutoresizingMask(ui::ViewAutoresizingFlexibleWidth | ui::ViewAutoresizingFlexibleHeight);
}

void KLChatBackgroundView::setNavigationBar(std::shared_ptr<ui::View> bar) {
    if (navigationBar_) {
        navigationBar_->removeFromSuperview();
    }
    navigationBar_ = std::move(bar);
    if (navigationBar_) {
        addSubview(navigationBar_);
    }
    setNeedsLayout();
}

void KLChatBackgroundView::setNotificationBar(KLChatNotificationBar* bar) {
    notificationBar_ = bar;
    setNeedsLayout();
}

void KLChatBackgroundView::layoutSubviews() {
    ui::View::layoutSubviews();
    // The running top edge: with a navigation bar ending at 32, a notification bar 40 high and the
    // input bar at 208, the conversation view gets y 72 and height 136.
    double y = navigationBar_ ? navigationBar_->frame().maxY() : 0;
    if (notificationBar_) {
        const ui::Rect f = notificationBar_->frame();
        notificationBar_->setFrame(ui::Rect(f.x(), y, f.width(), f.height()));
        y = notificationBar_->frame().maxY();
    }
    if (chatView_) {
        const double bottom = inputBar_ ? inputBar_->frame().y() : bounds().height();
        const ui::Rect f = chatView_->frame();
        const ui::Rect wanted(f.x(), y, f.width(), bottom - y);
        if (wanted != f) {
            chatView_->setFrame(wanted);
        }
    }
}

void KLChatBackgroundView::drawRect(ui::GraphicsContext& ctx, const ui::Rect&) {
    if (auto image = ui::Image::imageNamed("chat_bg.png")) {
        image->drawInRect(ctx, bounds());
    }
}

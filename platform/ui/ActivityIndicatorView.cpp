#include "platform/ui/ActivityIndicatorView.h"

#include <cmath>

#include "platform/ui/Application.h"

namespace ui {

namespace {
double sideFor(ActivityIndicatorViewStyle s) {
    return s == ActivityIndicatorViewStyle::WhiteLarge ? 37 : 20;
}
}  // namespace

ActivityIndicatorView::ActivityIndicatorView(ActivityIndicatorViewStyle style)
    : View(Rect(0, 0, sideFor(style), sideFor(style))), style_(style) {
    setOpaque(false);
    setUserInteractionEnabled(false);
    setHidden(true);
    setIsAccessibilityElement(true);
    setAccessibilityLabel("In progress");
    setAccessibilityTraits(AccessibilityTraitUpdatesFrequently);
}

ActivityIndicatorView::~ActivityIndicatorView() = default;

void ActivityIndicatorView::setActivityIndicatorViewStyle(ActivityIndicatorViewStyle style) {
    style_ = style;
    const Rect f = frame();
    setFrame(Rect(f.origin, Size{sideFor(style), sideFor(style)}));
    setNeedsDisplay();
}

void ActivityIndicatorView::setHidesWhenStopped(bool on) {
    hidesWhenStopped_ = on;
    if (!animating_) {
        setHidden(on);
    }
}

bool ActivityIndicatorView::isShown() const {
    if (!window() || !Application::sharedApplication().isScreenShown()) {
        return false;
    }
    for (const View* v = this; v; v = v->superview()) {
        if (v->isHidden() || v->alpha() <= 0.001) {
            return false;
        }
    }
    return true;
}

void ActivityIndicatorView::startTimer() {
    std::weak_ptr<View> weak = weak_from_this();
    timer_ = os::RunLoop::main().makeTimerAfter(
        std::chrono::milliseconds(83), std::chrono::milliseconds(83), [weak] {
            if (auto v = weak.lock()) {
                auto* a = static_cast<ActivityIndicatorView*>(v.get());
                if (!a->isShown()) {
                    // Nobody sees it: it rests until it is drawn again.
                    a->timer_.reset();
                    return;
                }
                a->step_ = (a->step_ + 1) % 12;
                a->setNeedsDisplay();
            }
        });
}

void ActivityIndicatorView::startAnimating() {
    if (animating_) {
        return;
    }
    animating_ = true;
    setHidden(false);
    if (isShown()) {
        startTimer();
    }
    setNeedsDisplay();
}

void ActivityIndicatorView::stopAnimating() {
    if (!animating_) {
        return;
    }
    animating_ = false;
    timer_.reset();
    if (hidesWhenStopped_) {
        setHidden(true);
    }
    setNeedsDisplay();
}

void ActivityIndicatorView::didMoveToWindow() {
    // The wheel turns only while it is in a window.
    if (!window()) {
        timer_.reset();
    } else if (animating_ && !timer_.isValid() && isShown()) {
        startTimer();
    }
}

Size ActivityIndicatorView::sizeThatFits(Size) const {
    return {sideFor(style_), sideFor(style_)};
}

void ActivityIndicatorView::drawRect(GraphicsContext& ctx, const Rect&) {
    // Drawn, so seen again: the wheel turns on.
    if (animating_ && !timer_.isValid() && isShown()) {
        startTimer();
    }
    const Rect b = bounds();
    const double radius = std::min(b.width(), b.height()) / 2;
    const Color base = style_ == ActivityIndicatorViewStyle::Gray ? Color::colorWithWhite(0.35)
                                                                  : Color::whiteColor();
    ctx.setLineWidth(radius * 0.22);
    ctx.setLineCap(gfx::LineCap::Round);
    for (int i = 0; i < 12; ++i) {
        const int age = (step_ - i + 12) % 12;
        const double alpha = animating_ ? std::max(0.2, 1.0 - age / 12.0 * 1.2) : 0.5;
        const double angle = -M_PI / 2 + i * M_PI / 6;
        ctx.setStrokeColor(base.colorWithAlphaComponent(alpha));
        ctx.beginPath();
        ctx.moveToPoint(b.midX() + std::cos(angle) * radius * 0.45,
                        b.midY() + std::sin(angle) * radius * 0.45);
        ctx.addLineToPoint(b.midX() + std::cos(angle) * radius * 0.85,
                           b.midY() + std::sin(angle) * radius * 0.85);
        ctx.strokePath();
    }
}

}  // namespace ui

#include "platform/ui/ScrollView.h"

#include <algorithm>
#include <cmath>

#include "platform/os/Clock.h"

namespace ui {

namespace {
constexpr double kDragThreshold = 10;  // points before a drag begins
constexpr double kMinimumFlick = 60;   // points per second that start a deceleration
constexpr double kStopSpeed = 8;       // points per second at which it stops
constexpr double kSpring = 14;         // how fast an overshoot springs back (per second)
const auto kStep = std::chrono::milliseconds(16);
}  // namespace

ScrollView::ScrollView(const Rect& frame) : View(frame) {
    setClipsToBounds(true);
}

ScrollView::~ScrollView() = default;

void ScrollView::notifyScrolled() {
    setNeedsLayout();
    // Scrolling moves the content; only the scroll view itself is composed
    // again. A subclass's redisplay of its content (which may redraw every
    // subview) is for content changes, not for a moved offset.
    View::setNeedsDisplay();
    if (delegate_) {
        delegate_->scrollViewDidScroll(*this);
    }
}

void ScrollView::setContentOffset(Point offset) {
    Rect b = bounds();
    if (b.origin == offset) {
        return;
    }
    b.origin = offset;
    setBounds(b);
    notifyScrolled();
}

void ScrollView::setContentOffset(Point offset, bool animated) {
    if (!animated) {
        setContentOffset(offset);
        return;
    }
    stopDeceleration();
    std::weak_ptr<View> weak = weak_from_this();
    View::animate(
        0.3, [&] { setContentOffset(offset); },
        [weak](bool) {
            if (auto v = weak.lock()) {
                auto* sv = static_cast<ScrollView*>(v.get());
                if (sv->delegate_) {
                    sv->delegate_->scrollViewDidEndScrollingAnimation(*sv);
                }
            }
        });
}

void ScrollView::setContentSize(Size size) {
    contentSize_ = size;
    setNeedsLayout();
    setNeedsDisplay();
}

void ScrollView::setContentInset(EdgeInsets insets) {
    contentInset_ = insets;
    setNeedsLayout();
}

void ScrollView::setScrollIndicatorInsets(EdgeInsets insets) {
    indicatorInsets_ = insets;
    setNeedsDisplay();
}

Point ScrollView::minimumContentOffset() const {
    return {-contentInset_.left, -contentInset_.top};
}

Point ScrollView::maximumContentOffset() const {
    const Point mn = minimumContentOffset();
    const Size s = bounds().size;
    return {std::max(mn.x, contentSize_.width + contentInset_.right - s.width),
            std::max(mn.y, contentSize_.height + contentInset_.bottom - s.height)};
}

bool ScrollView::canScrollVertically() const {
    return scrollEnabled_ &&
           (alwaysBounceVertical_ ||
            contentSize_.height + contentInset_.top + contentInset_.bottom > bounds().height());
}

bool ScrollView::canScrollHorizontally() const {
    return scrollEnabled_ &&
           (alwaysBounceHorizontal_ ||
            contentSize_.width + contentInset_.left + contentInset_.right > bounds().width());
}

Point ScrollView::clampOffset(Point p) const {
    const Point mn = minimumContentOffset(), mx = maximumContentOffset();
    return {std::clamp(p.x, mn.x, mx.x), std::clamp(p.y, mn.y, mx.y)};
}

Point ScrollView::dragPoint(const Touch& touch) const {
    // In the superview's coordinates, which do not move as this view scrolls.
    return touch.locationInView(superview());
}

bool ScrollView::shouldTakeOverTouch(const Touch& touch, Point windowStart, View* touchView) {
    if (!scrollEnabled_ || !window()) {
        return false;
    }
    const Point now = touch.locationInView(superview());
    const Point start =
        superview() ? superview()->convertPointFromView(windowStart, nullptr) : windowStart;
    const double dx = now.x - start.x, dy = now.y - start.y;
    const bool moves = (std::fabs(dy) > kDragThreshold && canScrollVertically()) ||
                       (std::fabs(dx) > kDragThreshold && canScrollHorizontally());
    if (!moves) {
        return false;
    }
    if (touchView && touchView != this &&
        !(canCancel_ && touchesShouldCancelInContentView(touchView))) {
        return false;
    }
    return true;
}

void ScrollView::beginDrag(const Touch& touch, Point windowStart) {
    stopDeceleration();
    tracking_ = true;
    dragging_ = true;
    dragStartPoint_ =
        superview() ? superview()->convertPointFromView(windowStart, nullptr) : windowStart;
    dragStartOffset_ = contentOffset();
    dragVertical_ = canScrollVertically();
    dragHorizontal_ = canScrollHorizontally();
    samples_.clear();
    samples_.push_back({touch.timestamp(), contentOffset()});
    if (delegate_) {
        delegate_->scrollViewWillBeginDragging(*this);
    }
}

void ScrollView::dragMoved(const Touch& touch) {
    if (!dragging_) {
        return;
    }
    const Point p = dragPoint(touch);
    Point o = dragStartOffset_;
    if (dragHorizontal_) {
        o.x -= p.x - dragStartPoint_.x;
    }
    if (dragVertical_) {
        o.y -= p.y - dragStartPoint_.y;
    }
    const Point c = clampOffset(o);
    if (bounces_) {
        // Past the edge the content follows at half the finger's speed.
        o = {c.x + (o.x - c.x) / 2, c.y + (o.y - c.y) / 2};
    } else {
        o = c;
    }
    setContentOffset(o);
    samples_.push_back({touch.timestamp(), o});
    if (samples_.size() > 8) {
        samples_.erase(samples_.begin());
    }
}

void ScrollView::dragEnded(const Touch& touch) {
    if (!dragging_) {
        return;
    }
    dragging_ = false;
    tracking_ = false;
    velocity_ = {};
    const double now = touch.timestamp();
    for (auto it = samples_.rbegin(); it != samples_.rend(); ++it) {
        const double dt = now - it->time;
        if (dt > 0.1) {
            break;
        }
        if (dt > 0.005) {
            velocity_ = {(contentOffset().x - it->offset.x) / dt,
                         (contentOffset().y - it->offset.y) / dt};
        }
    }
    const bool out = clampOffset(contentOffset()) != contentOffset();
    const bool flick = std::hypot(velocity_.x, velocity_.y) > kMinimumFlick;
    toPage_ = false;
    if (paging_) {
        const Size s = bounds().size;
        auto page = [](double offset, double size, double v) {
            if (size <= 0) {
                return 0.0;
            }
            double p = std::round(offset / size);
            if (v > kMinimumFlick) {
                p = std::ceil(offset / size);
            } else if (v < -kMinimumFlick) {
                p = std::floor(offset / size);
            }
            return p * size;
        };
        pageTarget_ = clampOffset({page(contentOffset().x, s.width, velocity_.x),
                                   page(contentOffset().y, s.height, velocity_.y)});
        toPage_ = pageTarget_ != contentOffset();
    }
    const bool decelerate = out || flick || toPage_;
    if (delegate_) {
        delegate_->scrollViewDidEndDragging(*this, decelerate);
    }
    if (decelerate) {
        startDeceleration();
    }
}

void ScrollView::dragCancelled(const Touch& touch) {
    velocity_ = {};
    samples_.clear();
    dragEnded(touch);
}

void ScrollView::startDeceleration() {
    decelerating_ = true;
    if (delegate_) {
        delegate_->scrollViewWillBeginDecelerating(*this);
    }
    lastStep_ = os::Clock::shared().now();
    std::weak_ptr<View> weak = weak_from_this();
    timer_ = os::RunLoop::main().makeTimerAfter(kStep, kStep, [weak] {
        if (auto v = weak.lock()) {
            static_cast<ScrollView*>(v.get())->decelerationStep();
        }
    });
}

void ScrollView::stopDeceleration() {
    timer_.reset();
    decelerating_ = false;
    velocity_ = {};
}

void ScrollView::decelerationStep() {
    const auto now = os::Clock::shared().now();
    const double dt = std::chrono::duration<double>(now - lastStep_).count();
    lastStep_ = now;
    if (dt <= 0) {
        return;
    }
    Point o = contentOffset();
    const Point c = clampOffset(o);
    bool done = true;
    auto axis = [&](double& pos, double& v, double limit, double target, bool paging) {
        if (paging) {
            const double k = std::min(1.0, dt * kSpring * 0.7);
            pos += (target - pos) * k;
            if (std::fabs(target - pos) < 0.5) {
                pos = target;
            } else {
                done = false;
            }
            v = 0;
            return;
        }
        if (pos != limit) {
            // Outside the content: spring back (a flick outwards first slows down).
            if ((pos < limit && v < 0) || (pos > limit && v > 0)) {
                v *= std::pow(0.9, dt * 1000 / 4);
                pos += v * dt;
                if (std::fabs(v) > kStopSpeed) {
                    done = false;
                    return;
                }
            }
            v = 0;
            const double k = std::min(1.0, dt * kSpring);
            pos += (limit - pos) * k;
            if (std::fabs(limit - pos) < 0.5) {
                pos = limit;
            } else {
                done = false;
            }
            return;
        }
        if (std::fabs(v) < kStopSpeed) {
            v = 0;
            return;
        }
        v *= std::pow(decelerationRate_, dt * 1000);
        pos += v * dt;
        done = false;
        if (!bounces_) {
            return;
        }
    };
    axis(o.x, velocity_.x, c.x, pageTarget_.x, toPage_);
    axis(o.y, velocity_.y, c.y, pageTarget_.y, toPage_);
    if (!bounces_) {
        const Point k = clampOffset(o);
        if (k.x != o.x) {
            velocity_.x = 0;
        }
        if (k.y != o.y) {
            velocity_.y = 0;
        }
        o = k;
    }
    setContentOffset(o);
    if (done && velocity_ == Point{}) {
        stopDeceleration();
        toPage_ = false;
        setNeedsDisplay();
        if (delegate_) {
            delegate_->scrollViewDidEndDecelerating(*this);
        }
    }
}

void ScrollView::setZoomScale(double scale, bool animated) {
    scale = std::clamp(scale, minZoom_, std::max(minZoom_, maxZoom_));
    View* zoom = delegate_ ? delegate_->viewForZoomingInScrollView(*this) : nullptr;
    zoomScale_ = scale;
    if (!zoom) {
        return;
    }
    auto apply = [&] {
        const Rect b = zoom->bounds();
        zoom->setTransform(AffineTransform::makeScale(scale, scale));
        zoom->setCenter({b.width() * scale / 2, b.height() * scale / 2});
        setContentSize({b.width() * scale, b.height() * scale});
    };
    if (animated) {
        View::animate(0.3, apply);
    } else {
        apply();
    }
    if (delegate_) {
        delegate_->scrollViewDidZoom(*this);
        delegate_->scrollViewDidEndZooming(*this, zoom, scale);
    }
}

void ScrollView::zoomToRect(const Rect& rect, bool animated) {
    View* zoom = delegate_ ? delegate_->viewForZoomingInScrollView(*this) : nullptr;
    if (!zoom || rect.isEmpty()) {
        return;
    }
    const Size s = bounds().size;
    const double scale = std::min(s.width / rect.width(), s.height / rect.height());
    setZoomScale(scale, animated);
    scrollRectToVisible(Rect(rect.x() * zoomScale_, rect.y() * zoomScale_,
                             rect.width() * zoomScale_, rect.height() * zoomScale_),
                        animated);
}

void ScrollView::scrollRectToVisible(const Rect& rect, bool animated) {
    const Rect b = bounds();
    Point o = b.origin;
    if (rect.maxY() > b.maxY()) {
        o.y = rect.maxY() - b.height();
    }
    if (rect.y() < o.y) {
        o.y = rect.y();
    }
    if (rect.maxX() > b.maxX()) {
        o.x = rect.maxX() - b.width();
    }
    if (rect.x() < o.x) {
        o.x = rect.x();
    }
    o = clampOffset(o);
    if (o != b.origin) {
        setContentOffset(o, animated);
    }
}

bool ScrollView::scrollToTop() {
    if (!scrollsToTop_ || (delegate_ && !delegate_->scrollViewShouldScrollToTop(*this))) {
        return false;
    }
    stopDeceleration();
    setContentOffset({contentOffset().x, minimumContentOffset().y}, true);
    if (delegate_) {
        delegate_->scrollViewDidScrollToTop(*this);
    }
    return true;
}

void ScrollView::flashScrollIndicators() {
    flashing_ = true;
    setNeedsDisplay();
    std::weak_ptr<View> weak = weak_from_this();
    flashTimer_ = os::RunLoop::main().makeTimerAfter(
        std::chrono::milliseconds(600), os::Duration::zero(), [weak] {
            if (auto v = weak.lock()) {
                static_cast<ScrollView*>(v.get())->flashing_ = false;
                v->setNeedsDisplay();
            }
        });
}

void ScrollView::drawOverSubviews(GraphicsContext& ctx) {
    if (!(dragging_ || decelerating_ || flashing_)) {
        return;
    }
    const Rect b = bounds();
    ctx.setFillColor(Color::colorWithWhite(0, 0.45));
    if (showsVertical_ && contentSize_.height > b.height()) {
        const double track = b.height() - indicatorInsets_.top - indicatorInsets_.bottom - 4;
        const double len = std::max(14.0, track * b.height() / contentSize_.height);
        const double range = std::max(1.0, contentSize_.height - b.height());
        const double t = std::clamp(b.y() / range, 0.0, 1.0);
        const Rect r(b.maxX() - 5 - indicatorInsets_.right,
                     b.y() + indicatorInsets_.top + 2 + (track - len) * t, 3, len);
        ctx.beginPath();
        ctx.addRoundedRect(r, 1.5);
        ctx.fillPath();
    }
    if (showsHorizontal_ && contentSize_.width > b.width()) {
        const double track = b.width() - indicatorInsets_.left - indicatorInsets_.right - 4;
        const double len = std::max(14.0, track * b.width() / contentSize_.width);
        const double range = std::max(1.0, contentSize_.width - b.width());
        const double t = std::clamp(b.x() / range, 0.0, 1.0);
        const Rect r(b.x() + indicatorInsets_.left + 2 + (track - len) * t,
                     b.maxY() - 5 - indicatorInsets_.bottom, len, 3);
        ctx.beginPath();
        ctx.addRoundedRect(r, 1.5);
        ctx.fillPath();
    }
}

}  // namespace ui

#include "platform/ui/View.h"

#include <algorithm>
#include <cmath>

#include "platform/gfx/Path.h"
#include "platform/os/Assert.h"
#include "platform/ui/Animator.h"
#include "platform/ui/Application.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace ui {

void Layer::setCornerRadius(double r) {
    cornerRadius_ = std::max(0.0, r);
    view_.setNeedsDisplay();
}
void Layer::setBorderWidth(double w) {
    borderWidth_ = std::max(0.0, w);
    view_.setNeedsDisplay();
}
void Layer::setBorderColor(const Color& c) {
    borderColor_ = c;
    view_.setNeedsDisplay();
}
bool Layer::masksToBounds() const {
    return view_.clipsToBounds();
}
void Layer::setMasksToBounds(bool on) {
    view_.setClipsToBounds(on);
}
void Layer::setContents(ImagePtr image) {
    contents_ = std::move(image);
    view_.setNeedsDisplay();
}

Rect rectForContentMode(ContentMode mode, Size s, const Rect& b) {
    const double w = s.width, h = s.height;
    switch (mode) {
        case ContentMode::ScaleToFill:
        case ContentMode::Redraw:
            return b;
        case ContentMode::ScaleAspectFit:
        case ContentMode::ScaleAspectFill: {
            if (w <= 0 || h <= 0) {
                return b;
            }
            const double sx = b.width() / w, sy = b.height() / h;
            const double f =
                mode == ContentMode::ScaleAspectFit ? std::min(sx, sy) : std::max(sx, sy);
            const double nw = w * f, nh = h * f;
            return Rect(b.x() + (b.width() - nw) / 2, b.y() + (b.height() - nh) / 2, nw, nh);
        }
        case ContentMode::Center:
            return Rect(b.x() + (b.width() - w) / 2, b.y() + (b.height() - h) / 2, w, h);
        case ContentMode::Top:
            return Rect(b.x() + (b.width() - w) / 2, b.y(), w, h);
        case ContentMode::Bottom:
            return Rect(b.x() + (b.width() - w) / 2, b.maxY() - h, w, h);
        case ContentMode::Left:
            return Rect(b.x(), b.y() + (b.height() - h) / 2, w, h);
        case ContentMode::Right:
            return Rect(b.maxX() - w, b.y() + (b.height() - h) / 2, w, h);
        case ContentMode::TopLeft:
            return Rect(b.x(), b.y(), w, h);
        case ContentMode::TopRight:
            return Rect(b.maxX() - w, b.y(), w, h);
        case ContentMode::BottomLeft:
            return Rect(b.x(), b.maxY() - h, w, h);
        case ContentMode::BottomRight:
            return Rect(b.maxX() - w, b.maxY() - h, w, h);
    }
    return b;
}

View::View(const Rect& frame) : layer_(*this) {
    const Rect f = frame.standardized();
    center_ = f.center();
    bounds_ = Rect(0, 0, f.width(), f.height());
}

View::~View() {
    for (auto& s : subviews_) {
        s->superview_ = nullptr;
    }
    if (viewController_) {
        viewController_->view_ = nullptr;
    }
}

Rect View::frame() const {
    const double w = bounds_.width(), h = bounds_.height();
    if (transform_.isIdentity()) {
        return Rect(center_.x - w / 2, center_.y - h / 2, w, h);
    }
    return transform_.apply(Rect(-w / 2, -h / 2, w, h)).offsetBy(center_.x, center_.y);
}

void View::setFrame(const Rect& f0) {
    const Rect f = f0.standardized();
    const Rect oldBounds = bounds_;
    const Point oldCenter = center_;
    center_ = f.center();
    bounds_ = Rect(bounds_.origin, f.size);
    auto& a = Animator::shared();
    if (oldCenter != center_) {
        a.propertyChanged(*this, AnimatedProperty::Center, oldCenter, center_);
    }
    if (oldBounds != bounds_) {
        a.propertyChanged(*this, AnimatedProperty::Bounds, oldBounds, bounds_);
    }
    if (oldBounds.size != bounds_.size) {
        boundsSizeChanged(oldBounds.size);
    }
    if (oldCenter == center_ && oldBounds == bounds_) {
        return;  // nothing moved: nothing to draw again
    }
    if (superview_) {
        superview_->scheduleUpdate();
    }
    scheduleUpdate();
}

void View::setBounds(const Rect& b0) {
    const Rect b = Rect(b0.origin, Size{std::fabs(b0.width()), std::fabs(b0.height())});
    const Rect old = bounds_;
    if (old == b) {
        return;
    }
    bounds_ = b;
    Animator::shared().propertyChanged(*this, AnimatedProperty::Bounds, old, bounds_);
    if (old.size != b.size) {
        boundsSizeChanged(old.size);
    }
    scheduleUpdate();
}

template <typename T>
bool View::changeAnimated(T& field, const T& value, AnimatedProperty property) {
    if (field == value) {
        return false;
    }
    const T old = field;
    field = value;
    Animator::shared().propertyChanged(*this, property, old, value);
    return true;
}

void View::setCenter(Point c) {
    if (changeAnimated(center_, c, AnimatedProperty::Center)) {
        scheduleUpdate();
    }
}

void View::setTransform(const AffineTransform& t) {
    if (changeAnimated(transform_, t, AnimatedProperty::Transform)) {
        scheduleUpdate();
    }
}

void View::boundsSizeChanged(Size oldSize) {
    if (autoresizesSubviews_) {
        resizeSubviewsWithOldSize(oldSize);
    }
    setNeedsLayout();
    setNeedsDisplay();
}

void View::resizeSubviewsWithOldSize(Size oldSize) {
    const auto subs = subviews_;
    for (auto& s : subs) {
        s->resizeWithOldSuperviewSize(oldSize);
    }
}

namespace {

// Shares `delta` among the flexible parts of one axis, in proportion to
// their sizes (equally when they are all zero).
void distribute(double delta, bool flexA, bool flexSize, bool flexB, double& a, double& size,
                double& b) {
    const int count = int(flexA) + int(flexSize) + int(flexB);
    if (count == 0 || delta == 0) {
        return;
    }
    const double wa = flexA ? std::max(0.0, a) : 0, ws = flexSize ? std::max(0.0, size) : 0,
                 wb = flexB ? std::max(0.0, b) : 0;
    const double total = wa + ws + wb;
    auto share = [&](bool flex, double w) {
        if (!flex) {
            return 0.0;
        }
        return total > 0 ? delta * w / total : delta / count;
    };
    const double da = share(flexA, wa), ds = share(flexSize, ws), db = share(flexB, wb);
    a += da;
    size += ds;
    b += db;
}

}  // namespace

void View::resizeWithOldSuperviewSize(Size old) {
    const unsigned m = autoresizingMask_;
    if (m == ViewAutoresizingNone || !superview_) {
        return;
    }
    const Size now = superview_->bounds().size;
    Rect f = frame();
    double left = f.x(), width = f.width(), right = old.width - f.maxX();
    double top = f.y(), height = f.height(), bottom = old.height - f.maxY();
    distribute(now.width - old.width, m & ViewAutoresizingFlexibleLeftMargin,
               m & ViewAutoresizingFlexibleWidth, m & ViewAutoresizingFlexibleRightMargin, left,
               width, right);
    distribute(now.height - old.height, m & ViewAutoresizingFlexibleTopMargin,
               m & ViewAutoresizingFlexibleHeight, m & ViewAutoresizingFlexibleBottomMargin, top,
               height, bottom);
    setFrame(Rect(left, top, std::max(0.0, width), std::max(0.0, height)));
}

Window* View::window() const {
    for (const View* v = this; v; v = v->superview_) {
        if (auto* w = dynamic_cast<const Window*>(v)) {
            return const_cast<Window*>(w);
        }
    }
    return nullptr;
}

void View::addSubview(std::shared_ptr<View> view) {
    insertSubview(std::move(view), subviews_.size());
}

void View::insertSubview(std::shared_ptr<View> view, size_t index) {
    if (!view || view.get() == this || isDescendantOfView(view.get())) {
        return;
    }
    if (view->superview_ == this) {
        auto it = std::find(subviews_.begin(), subviews_.end(), view);
        ZELVO_ASSERT_MSG(it != subviews_.end(), "a subview missing from its superview's list");
        const size_t from = static_cast<size_t>(it - subviews_.begin());
        subviews_.erase(it);
        if (index > from) {
            --index;
        }
        subviews_.insert(subviews_.begin() + static_cast<long>(std::min(index, subviews_.size())),
                         view);
        scheduleUpdate();
        return;
    }
    Window* oldWindow = view->window();
    Window* newWindow = window();
    view->willMoveToSuperview(this);
    if (oldWindow != newWindow) {
        view->notifyWillMoveToWindow(newWindow);
    }
    if (View* old = view->superview_) {
        old->willRemoveSubview(view.get());
        auto it = std::find(old->subviews_.begin(), old->subviews_.end(), view);
        ZELVO_ASSERT_MSG(it != old->subviews_.end(), "a subview missing from its superview's list");
        old->subviews_.erase(it);
        old->setNeedsLayout();
    }
    subviews_.insert(subviews_.begin() + static_cast<long>(std::min(index, subviews_.size())),
                     view);
    view->superview_ = this;
    view->didMoveToSuperview();
    if (oldWindow != newWindow) {
        view->notifyDidMoveToWindow();
    }
    didAddSubview(view.get());
    view->setNeedsLayout();
    setNeedsLayout();
}

void View::insertSubviewAbove(std::shared_ptr<View> view, const View* sibling) {
    for (size_t i = 0; i < subviews_.size(); ++i) {
        if (subviews_[i].get() == sibling) {
            insertSubview(std::move(view), i + 1);
            return;
        }
    }
    addSubview(std::move(view));
}

void View::insertSubviewBelow(std::shared_ptr<View> view, const View* sibling) {
    for (size_t i = 0; i < subviews_.size(); ++i) {
        if (subviews_[i].get() == sibling) {
            insertSubview(std::move(view), i);
            return;
        }
    }
    addSubview(std::move(view));
}

void View::removeFromSuperview() {
    View* old = superview_;
    if (!old) {
        return;
    }
    auto it = std::find_if(old->subviews_.begin(), old->subviews_.end(),
                           [this](const std::shared_ptr<View>& v) { return v.get() == this; });
    ZELVO_ASSERT_MSG(it != old->subviews_.end(), "a subview missing from its superview's list");
    std::shared_ptr<View> self = *it;  // keeps this view alive to the end
    Window* oldWindow = window();
    old->willRemoveSubview(this);
    willMoveToSuperview(nullptr);
    if (oldWindow) {
        notifyWillMoveToWindow(nullptr);
    }
    // Found again: the calls above may have changed the list.
    old->subviews_.erase(std::find(old->subviews_.begin(), old->subviews_.end(), self));
    superview_ = nullptr;
    old->setNeedsLayout();
    old->scheduleUpdate();
    didMoveToSuperview();
    if (oldWindow) {
        notifyDidMoveToWindow();
    }
}

void View::notifyWillMoveToWindow(Window* w) {
    if (Window* current = window()) {
        if (auto* fr = dynamic_cast<View*>(current->firstResponder());
            fr && (fr == this || fr->isDescendantOfView(this))) {
            current->forceResignFirstResponder();
        }
    }
    willMoveToWindow(w);
    const auto subs = subviews_;
    for (auto& s : subs) {
        s->notifyWillMoveToWindow(w);
    }
}

void View::notifyDidMoveToWindow() {
    didMoveToWindow();
    const auto subs = subviews_;
    for (auto& s : subs) {
        s->notifyDidMoveToWindow();
    }
    scheduleUpdate();
}

void View::moveSubviewToEnd(const View* view, bool front) {
    auto it = std::find_if(subviews_.begin(), subviews_.end(),
                           [view](auto& v) { return v.get() == view; });
    if (it == subviews_.end()) {
        return;
    }
    auto keep = *it;
    subviews_.erase(it);
    subviews_.insert(front ? subviews_.end() : subviews_.begin(), keep);
    scheduleUpdate();
}

void View::bringSubviewToFront(const View* view) {
    moveSubviewToEnd(view, true);
}

void View::sendSubviewToBack(const View* view) {
    moveSubviewToEnd(view, false);
}

void View::exchangeSubviews(size_t a, size_t b) {
    if (a < subviews_.size() && b < subviews_.size()) {
        std::swap(subviews_[a], subviews_[b]);
        scheduleUpdate();
    }
}

bool View::isDescendantOfView(const View* view) const {
    for (const View* v = this; v; v = v->superview_) {
        if (v == view) {
            return true;
        }
    }
    return false;
}

View* View::viewWithTag(int tag) {
    if (tag_ == tag) {
        return this;
    }
    for (auto& s : subviews_) {
        if (View* v = s->viewWithTag(tag)) {
            return v;
        }
    }
    return nullptr;
}

std::shared_ptr<View> View::sharedSubview(const View* view) const {
    for (auto& s : subviews_) {
        if (s.get() == view) {
            return s;
        }
    }
    return nullptr;
}

void View::setHidden(bool hidden) {
    if (hidden_ == hidden) {
        return;
    }
    hidden_ = hidden;
    scheduleUpdate();
}

void View::setAlpha(double alpha) {
    if (changeAnimated(alpha_, std::clamp(alpha, 0.0, 1.0), AnimatedProperty::Alpha)) {
        scheduleUpdate();
    }
}

void View::setBackgroundColor(const Color& color) {
    if (changeAnimated(backgroundColor_, color, AnimatedProperty::BackgroundColor)) {
        setNeedsDisplay();
    }
}

void View::setClipsToBounds(bool clips) {
    if (clipsToBounds_ == clips) {
        return;
    }
    clipsToBounds_ = clips;
    scheduleUpdate();  // the subviews past the bounds show or go
}

void View::setContentMode(ContentMode mode) {
    contentMode_ = mode;
    setNeedsDisplay();
}

void View::replaceSubview(std::shared_ptr<View>& slot, std::shared_ptr<View> view) {
    if (slot) {
        slot->removeFromSuperview();
    }
    slot = std::move(view);
    setNeedsLayout();
}

void View::placeSubview(const std::shared_ptr<View>& view, const std::optional<Rect>& frame) {
    if (!view) {
        return;
    }
    if (!frame) {
        view->removeFromSuperview();
        return;
    }
    view->setFrame(*frame);
    if (view->superview() != this) {
        addSubview(view);
    }
}

void View::setNeedsLayout() {
    needsLayout_ = true;
    scheduleUpdate();
}

void View::layoutIfNeeded() {
    if (needsLayout_) {
        // Requests made by the view's own layout are part of this pass.
        layoutSubviews();
        needsLayout_ = false;
    }
    const auto subs = subviews_;
    for (auto& s : subs) {
        s->layoutIfNeeded();
    }
}

Size View::sizeThatFits(Size) const {
    return bounds_.size;
}

void View::sizeToFit() {
    const Size s = sizeThatFits(bounds_.size);
    const Rect f = frame();
    setFrame(Rect(f.origin, s));
}

void View::scheduleUpdate() {
    if (window()) {
        Application::sharedApplication().scheduleUpdate();
    }
}

AffineTransform View::transformToSuperview(bool presentation) const {
    const Rect b = presentation ? presentationBounds() : bounds_;
    const Point c = presentation ? presentationCenter() : center_;
    const AffineTransform t = presentation ? presentationTransform() : transform_;
    return AffineTransform::makeTranslation(-b.midX(), -b.midY())
        .concat(t)
        .concat(AffineTransform::makeTranslation(c.x, c.y));
}

AffineTransform View::transformToRoot(const View** root) const {
    AffineTransform m;
    const View* v = this;
    while (v->superview_) {
        m = m.concat(v->transformToSuperview());
        v = v->superview_;
    }
    if (root) {
        *root = v;
    }
    return m;
}

Point View::convertPointToView(Point p, const View* view) const {
    const View* r1 = nullptr;
    Point q = transformToRoot(&r1).apply(p);
    if (!view) {
        return q;
    }
    const View* r2 = nullptr;
    const AffineTransform m2 = view->transformToRoot(&r2);
    if (r1 != r2) {
        // Different windows: through the screen.
        const Rect f1 = r1->frame(), f2 = r2->frame();
        q = {q.x + f1.x() - f2.x(), q.y + f1.y() - f2.y()};
    }
    return m2.inverted().apply(q);
}

Point View::convertPointFromView(Point p, const View* view) const {
    if (!view) {
        const View* r = nullptr;
        return transformToRoot(&r).inverted().apply(p);
    }
    return view->convertPointToView(p, this);
}

Rect View::convertRectToView(const Rect& r, const View* view) const {
    const View* r1 = nullptr;
    AffineTransform m = transformToRoot(&r1);
    if (view) {
        const View* r2 = nullptr;
        const AffineTransform m2 = view->transformToRoot(&r2);
        if (r1 != r2) {
            const Rect f1 = r1->frame(), f2 = r2->frame();
            m = m.concat(AffineTransform::makeTranslation(f1.x() - f2.x(), f1.y() - f2.y()));
        }
        m = m.concat(m2.inverted());
    }
    return m.apply(r);
}

Rect View::convertRectFromView(const Rect& r, const View* view) const {
    if (!view) {
        const View* root = nullptr;
        return transformToRoot(&root).inverted().apply(r);
    }
    return view->convertRectToView(r, this);
}

View* View::hitTest(Point point, const Event* event) {
    if (hidden_ || !userInteractionEnabled_ || alpha_ < 0.01 || !pointInside(point, event)) {
        return nullptr;
    }
    const auto subs = subviews_;
    for (auto it = subs.rbegin(); it != subs.rend(); ++it) {
        const Point q = (*it)->transformToSuperview().inverted().apply(point);
        if (View* hit = (*it)->hitTest(q, event)) {
            return hit;
        }
    }
    return this;
}

bool View::pointInside(Point point, const Event*) const {
    return bounds_.contains(point);
}

bool View::endEditing(bool force) {
    Window* w = window();
    if (!w) {
        return true;
    }
    auto* fr = dynamic_cast<View*>(w->firstResponder());
    if (!fr || !fr->isDescendantOfView(this)) {
        return true;
    }
    if (force) {
        w->forceResignFirstResponder();
        return true;
    }
    return fr->resignFirstResponder();
}

Rect View::accessibilityFrame() const {
    return convertRectToView(bounds_, nullptr);
}

Responder* View::nextResponder() const {
    if (viewController_) {
        return viewController_;
    }
    return superview_;
}

Rect View::presentationBounds() const {
    AnimatedValue v;
    if (Animator::shared().presentationValue(*this, AnimatedProperty::Bounds, &v)) {
        return std::get<Rect>(v);
    }
    return bounds_;
}

Point View::presentationCenter() const {
    AnimatedValue v;
    if (Animator::shared().presentationValue(*this, AnimatedProperty::Center, &v)) {
        return std::get<Point>(v);
    }
    return center_;
}

AffineTransform View::presentationTransform() const {
    AnimatedValue v;
    AffineTransform t = transform_;
    if (Animator::shared().presentationValue(*this, AnimatedProperty::Transform, &v)) {
        t = std::get<AffineTransform>(v);
    }
    Size turn;
    if (Animator::shared().transitionScale(*this, &turn)) {
        t = AffineTransform::makeScale(turn.width, turn.height).concat(t);
    }
    return t;
}

double View::presentationAlpha() const {
    AnimatedValue v;
    if (Animator::shared().presentationValue(*this, AnimatedProperty::Alpha, &v)) {
        return std::get<double>(v);
    }
    return alpha_;
}

Color View::presentationBackgroundColor() const {
    AnimatedValue v;
    if (Animator::shared().presentationValue(*this, AnimatedProperty::BackgroundColor, &v)) {
        return std::get<Color>(v);
    }
    return backgroundColor_;
}

void View::beginAnimations(const std::string& name) {
    Animator::shared().begin(name);
}
void View::commitAnimations() {
    Animator::shared().commit();
}
void View::setAnimationDuration(double seconds) {
    Animator::shared().setDuration(seconds);
}
void View::setAnimationDelay(double seconds) {
    Animator::shared().setDelay(seconds);
}
void View::setAnimationCurve(AnimationCurve curve) {
    Animator::shared().setCurve(curve);
}
void View::setAnimationBeginsFromCurrentState(bool on) {
    Animator::shared().setBeginsFromCurrentState(on);
}
void View::setAnimationWillStartHandler(std::function<void(const std::string&)> handler) {
    Animator::shared().setWillStartHandler(std::move(handler));
}
void View::setAnimationDidStopHandler(std::function<void(const std::string&, bool)> handler) {
    Animator::shared().setDidStopHandler(std::move(handler));
}
void View::setAnimationTransition(ViewAnimationTransition transition, View* view, bool) {
    Animator::shared().setTransition(transition, view);
}
void View::setAnimationsEnabled(bool on) {
    Animator::shared().setEnabled(on);
}
bool View::areAnimationsEnabled() {
    return Animator::shared().isEnabled();
}

void View::animate(double duration, const std::function<void()>& animations,
                   std::function<void(bool)> completion) {
    animate(duration, 0, AnimationOptionNone, animations, std::move(completion));
}

void View::animate(double duration, double delay, unsigned options,
                   const std::function<void()>& animations, std::function<void(bool)> completion) {
    auto& a = Animator::shared();
    a.begin("");
    a.setDuration(duration);
    a.setDelay(delay);
    switch (options & (3u << 16)) {
        case AnimationOptionCurveEaseIn:
            a.setCurve(AnimationCurve::EaseIn);
            break;
        case AnimationOptionCurveEaseOut:
            a.setCurve(AnimationCurve::EaseOut);
            break;
        case AnimationOptionCurveLinear:
            a.setCurve(AnimationCurve::Linear);
            break;
        default:
            a.setCurve(AnimationCurve::EaseInOut);
            break;
    }
    a.setBeginsFromCurrentState(options & AnimationOptionBeginFromCurrentState);
    if (completion) {
        a.setDidStopHandler([completion = std::move(completion)](
                                const std::string&, bool finished) { completion(finished); });
    }
    if (animations) {
        animations();
    }
    a.commit();
}

}  // namespace ui

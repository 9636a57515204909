/*
 * Turns numbered touch phases into touch objects and view callbacks, and keeps a root controller's
 * view placed and told of its appearance as the window shows, hides or changes controller. A touch
 * enters the map when it begins, is looked up by its id on later phases and leaves on an end or a
 * cancel. In between a scroll view may become its dragger, and drag calls then replace the view's
 * touch calls. Appearance calls come in begin and end pairs around the change they announce.
 * Content views are held weakly, so a relayout skips those that are gone.
 */
#include "platform/ui/Window.h"

#include <algorithm>
#include <cmath>

#include "platform/os/Log.h"
#include "platform/ui/Application.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/ViewController.h"

namespace ui {

namespace {
constexpr double kTapInterval = 0.35;  // seconds between taps that count up
constexpr double kTapDistance = 25;    // points
}  // namespace

Window::Window(const Rect& frame) : View(frame) {
    // A new window starts hidden. This sets the view's state alone, without the appearance calls
    // and application notices of the window's own setHidden.
    View::setHidden(true);
    Application::sharedApplication().registerWindow(this);
}

Window::~Window() {
    Application::sharedApplication().unregisterWindow(this);
    // The controller is shared and may outlive the window, so its pointer back is cleared.
    if (root_) {
        root_->window_ = nullptr;
    }
}

void Window::addContentView(const std::shared_ptr<View>& view) {
    // Removing first keeps a view that is added twice listed once.
    removeContentView(view.get());
    contentViews_.push_back(view);
}

void Window::removeContentView(const View* view) {
    contentViews_.erase(std::remove_if(contentViews_.begin(), contentViews_.end(),
                                       [view](const std::weak_ptr<View>& w) {
                                           auto v = w.lock();
                                           // Expired entries go along with the view asked for, so
                                           // the list sheds dead views at each add or remove.
                                           return !v || v.get() == view;
                                       }),
                        contentViews_.end());
}

void Window::relayoutContentViews() {
    // Walks a copy, so a layout that adds or removes content views does not upset the loop.
    auto views = contentViews_;
    for (auto& w : views) {
        if (auto v = w.lock()) {
            layoutContentView(*v);
        }
    }
}

void Window::makeKeyAndVisible() {
    setHidden(false);
    makeKeyWindow();
}

void Window::makeKeyWindow() {
    Application::sharedApplication().setKeyWindow(this);
}
bool Window::isKeyWindow() const {
    return Application::sharedApplication().keyWindow() == this;
}

void Window::setHidden(bool hidden) {
    if (hidden == isHidden()) {
        return;
    }
    auto& app = Application::sharedApplication();
    if (hidden) {
        // Touches are cancelled first, while the window is still visible and before the controller
        // hears that it is disappearing.
        cancelAllTouches();
        if (root_) {
            root_->beginAppearanceTransition(false, false);
        }
        View::setHidden(true);
        app.windowDidBecomeHidden(this);
        if (root_) {
            root_->endAppearanceTransition();
        }
    } else {
        if (root_) {
            root_->beginAppearanceTransition(true, false);
        }
        View::setHidden(false);
        // The application gets a shared pointer, so a std::shared_ptr must already own the window
        // when it is shown.
        app.windowDidBecomeVisible(std::static_pointer_cast<Window>(shared_from_this()));
        if (root_) {
            root_->endAppearanceTransition();
        }
        app.scheduleUpdate();
    }
}

void Window::setRootViewController(std::shared_ptr<ViewController> controller) {
    if (controller == root_) {
        return;
    }
    const bool visible = !isHidden();
    auto old = root_;
    if (old) {
        if (visible) {
            old->beginAppearanceTransition(false, false);
        }
        // Asking for the view would load it, so a controller whose view was never loaded is left
        // alone.
        if (old->isViewLoaded()) {
            removeContentView(old->view().get());
            old->view()->removeFromSuperview();
        }
        old->window_ = nullptr;
        if (visible) {
            old->endAppearanceTransition();
        }
    }
    root_ = std::move(controller);
    if (root_) {
        // Set before the view is asked for, so code that runs while the view loads already finds
        // its window.
        root_->window_ = this;
        auto v = root_->view();
        layoutContentView(*v);
        addContentView(v);
        if (visible) {
            root_->beginAppearanceTransition(true, false);
        }
        // Index 0 puts the view beneath the subviews already in the window.
        insertSubview(v, 0);
        if (visible) {
            root_->endAppearanceTransition();
        }
    }
}

void Window::forceResignFirstResponder() {
    if (Responder* r = firstResponder_) {
        // Cleared before the call, so the responder already finds the window without a first
        // responder.
        firstResponder_ = nullptr;
        r->didResignFirstResponder();
    }
}

void Window::layoutContentView(View& view) const {
    const Rect app = Screen::mainScreen().applicationFrame();
    const auto o = Application::sharedApplication().statusBarOrientation();
    double angle = 0;
    switch (o) {
        case InterfaceOrientation::Portrait:
            angle = 0;
            break;
        case InterfaceOrientation::PortraitUpsideDown:
            angle = M_PI;
            break;
        case InterfaceOrientation::LandscapeRight:
            angle = M_PI / 2;
            break;
        case InterfaceOrientation::LandscapeLeft:
            angle = -M_PI / 2;
            break;
    }
    if (angle == 0) {
        view.setTransform(AffineTransform());
        view.setFrame(app);
        return;
    }
    // A turned view gets its size through bounds and its place through centre. For an application
    // frame of 320 x 460 at (0, 20), landscape gives bounds of 460 x 320 centred on (160, 250);
    // the quarter turn makes them cover the frame exactly.
    const Size size = isLandscape(o) ? Size{app.height(), app.width()} : app.size;
    view.setTransform(AffineTransform::makeRotation(angle));
    view.setBounds(Rect(Point{}, size));
    view.setCenter(app.center());
}

View* Window::hitTest(Point point, const Event* event) {
    View* hit = View::hitTest(point, event);
    if (passThrough_ && hit == this) {
        return nullptr;
    }
    return hit;
}

Responder* Window::nextResponder() const {
    return &Application::sharedApplication();
}

TouchSet Window::activeTouchSet() const {
    TouchSet set;
    for (const auto& [id, at] : touches_) {
        set.push_back(at.touch);
    }
    return set;
}

void Window::cancelTouch(const ActiveTouch& at, Point p, double ts) {
    at.touch->update(TouchPhase::Cancelled, p, ts);
    Event e(EventType::Touches, EventSubtype::None, ts, {at.touch});
    if (auto d = at.dragger.lock()) {
        // The cast holds because deliverTouch is what sets a dragger, and it sets a ScrollView.
        static_cast<ScrollView*>(d.get())->dragCancelled(*at.touch);
    } else if (View* v = at.touch->view()) {
        v->touchesCancelled({at.touch}, e);
    }
}

bool Window::hasLeft(const ActiveTouch& at) const {
    const std::shared_ptr<View> dragger = at.dragger.lock();
    const View* v = dragger ? dragger.get() : at.touch->view();
    return v && v->window() != this;
}

void Window::cancelAllTouches() {
    // The map is emptied before any view is told, so handlers see no active touches and later
    // phases of these ids are ignored.
    auto active = touches_;
    touches_.clear();
    const double ts = currentTimestamp();
    for (auto& [id, at] : active) {
        cancelTouch(at, at.touch->windowLocation(), ts);
    }
}

void Window::holdOffTouchesBeganIn(const Rect& area, double seconds) {
    heldOffArea_ = area;
    // Compared with the timestamps of touches, which must share this clock. Called at 10.0 with
    // 0.5, it holds off a touch stamped 10.4 but not one stamped 10.5.
    heldOffUntil_ = currentTimestamp() + seconds;
}

void Window::deliverTouch(int touchId, TouchPhase phase, Point p, double ts) {
    if (phase == TouchPhase::Began) {
        if (touches_.count(touchId)) {
            return;
        }
        // Not recorded: its moves and its end find no touch and go nowhere.
        if (ts < heldOffUntil_ && heldOffArea_.contains(p)) {
            os::log("Window: a touch where a screen was just taken away is held off");
            return;
        }
        View* hit = hitTest(p, nullptr);
        if (!hit) {
            return;
        }
        // Exclusive touch works both ways: an exclusive view takes no touch while another is
        // active, and while it has one no other view gets any. A view without multiple touch takes
        // one at a time.
        for (const auto& [id, at] : touches_) {
            View* v = at.touch->view();
            if (hit->isExclusiveTouch() || (v && v->isExclusiveTouch())) {
                return;
            }
            if (v == hit && !hit->isMultipleTouchEnabled()) {
                return;
            }
        }
        auto shared = hit->shared_from_this();
        auto lastView = lastTapView_.lock();
        int count = 1;
        // Measured from the end of the last touch to the start of this one. After an end at (100,
        // 100) at 2.0 s, a touch at (110, 100) counts 2 at 2.2 s, but 1 at 2.4 s.
        if (lastView == shared && ts - lastTapTime_ < kTapInterval &&
            std::hypot(p.x - lastTapPoint_.x, p.y - lastTapPoint_.y) < kTapDistance) {
            count = lastTapCount_ + 1;
        }
        auto t = std::make_shared<Touch>();
        t->setWindow(this);
        t->setView(shared);
        t->setTapCount(count);
        t->update(TouchPhase::Began, p, ts);
        // Recorded before the view is told, so the event includes this touch and a
        // cancelAllTouches from the handler reaches it.
        touches_[touchId] = ActiveTouch{t, p, {}};
        Event e(EventType::Touches, EventSubtype::None, ts, activeTouchSet());
        hit->touchesBegan({t}, e);
        return;
    }
    auto it = touches_.find(touchId);
    if (it == touches_.end()) {
        return;
    }
    ActiveTouch at = it->second;
    auto t = at.touch;
    if (hasLeft(at)) {
        touches_.erase(it);
        cancelTouch(at, p, ts);
        return;
    }
    if (phase == TouchPhase::Moved || phase == TouchPhase::Stationary) {
        t->update(phase, p, ts);
        if (auto d = at.dragger.lock()) {
            static_cast<ScrollView*>(d.get())->dragMoved(*t);
            return;
        }
        View* v = t->view();
        // The search climbs from the touched view, so the innermost willing scroll view wins. It
        // is repeated on each move until one takes the touch.
        for (View* s = v; s; s = s->superview()) {
            auto* sv = dynamic_cast<ScrollView*>(s);
            if (sv && sv->shouldTakeOverTouch(*t, at.start, v)) {
                Event e(EventType::Touches, EventSubtype::None, ts, activeTouchSet());
                // The old view must see the touch as cancelled; the same object then returns to
                // Moved, because the drag carries on with it.
                t->update(TouchPhase::Cancelled, p, ts);
                if (v) {
                    v->touchesCancelled({t}, e);
                }
                t->update(TouchPhase::Moved, p, ts);
                auto held = sv->shared_from_this();
                it->second.dragger = held;
                t->setView(held);
                sv->beginDrag(*t, at.start);
                sv->dragMoved(*t);
                return;
            }
        }
        if (v) {
            Event e(EventType::Touches, EventSubtype::None, ts, activeTouchSet());
            v->touchesMoved({t}, e);
        }
        return;
    }
    // Ended or cancelled.
    t->update(phase, p, ts);
    // Built before the erase so the event still lists the ending touch; erased before the
    // callbacks so the window no longer counts it as active.
    Event e(EventType::Touches, EventSubtype::None, ts, activeTouchSet());
    touches_.erase(it);
    if (auto d = at.dragger.lock()) {
        auto* sv = static_cast<ScrollView*>(d.get());
        if (phase == TouchPhase::Ended) {
            sv->dragEnded(*t);
        } else {
            sv->dragCancelled(*t);
        }
        return;
    }
    View* v = t->view();
    if (phase == TouchPhase::Ended) {
        // Drags have returned above, so they leave the tap record alone. The count kept here is
        // what the next touch adds to.
        lastTapView_ = v ? v->shared_from_this() : nullptr;
        lastTapPoint_ = p;
        lastTapTime_ = ts;
        lastTapCount_ = t->tapCount();
        if (v) {
            v->touchesEnded({t}, e);
        }
    } else if (v) {
        v->touchesCancelled({t}, e);
    }
}

}  // namespace ui

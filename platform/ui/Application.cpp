#include "platform/ui/Application.h"

#include <algorithm>
#include <utility>

#include "platform/os/NotificationCenter.h"
#include "platform/os/RunLoop.h"
#include "platform/ui/Animator.h"
#include "platform/ui/ApplicationBackground.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/Screen.h"
#include "platform/ui/StatusBar.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace ui {

namespace {

void post(const char* name, os::Dictionary info = {}) {
    os::NotificationCenter::defaultCenter().post(
        name, os::unowned(&Application::sharedApplication()), std::move(info));
}

// Every window in existence, for forgetting destroyed responders.
std::vector<Window*>& allWindows() {
    static std::vector<Window*> windows;
    return windows;
}

}  // namespace

Application& Application::sharedApplication() {
    static Application* app = new Application();
    return *app;
}

Application::Application() = default;

std::vector<std::shared_ptr<Window>> Application::windows() const {
    auto out = windows_;
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return a->windowLevel() < b->windowLevel();
    });
    return out;
}

Window* Application::keyWindow() const {
    if (keyWindow_) {
        return keyWindow_;
    }
    for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) {
        if ((*it)->windowLevel() == WindowLevelNormal) {
            return it->get();
        }
    }
    return nullptr;
}

void Application::setApplicationIconBadgeNumber(int n) {
    badge_ = n;
    scheduleUpdate();
}

bool Application::openURL(const std::string& url) {
    if (url.empty() || !openURL_) {
        return false;
    }
    auto handler = openURL_;
    return handler(url);
}

bool Application::canOpenURL(const std::string& url) const {
    if (url.empty()) {
        return false;
    }
    if (canOpenURL_) {
        return canOpenURL_(url);
    }
    return static_cast<bool>(openURL_);
}

void Application::setNetworkActivityIndicatorVisible(bool on) {
    networkActivity_ = on;
    scheduleUpdate();
}

void Application::setStatusBarOrientation(InterfaceOrientation o, bool) {
    if (o == orientation_) {
        return;
    }
    const auto old = orientation_;
    post(ApplicationWillChangeStatusBarOrientationNotification,
         os::Dictionary{{"UIApplicationStatusBarOrientationUserInfoKey", static_cast<int>(o)}});
    orientation_ = o;
    layoutWindowsForOrientation();
    post(ApplicationDidChangeStatusBarOrientationNotification,
         os::Dictionary{{"UIApplicationStatusBarOrientationUserInfoKey", static_cast<int>(old)}});
}

Rect Application::statusBarFrame() const {
    if (statusBarHidden_) {
        return Rect();
    }
    switch (orientation_) {
        case InterfaceOrientation::Portrait:
            return Rect(0, 0, 320, 20);
        case InterfaceOrientation::PortraitUpsideDown:
            return Rect(0, 460, 320, 20);
        case InterfaceOrientation::LandscapeRight:
            return Rect(300, 0, 20, 480);
        case InterfaceOrientation::LandscapeLeft:
            return Rect(0, 0, 20, 480);
    }
    return Rect();
}

void Application::setStatusBarHidden(bool hidden, bool) {
    if (hidden == statusBarHidden_) {
        return;
    }
    statusBarHidden_ = hidden;
    StatusBar::shared().update();
    layoutWindowsForOrientation();
}

void Application::setStatusBarStyle(StatusBarStyle style, bool) {
    statusBarStyle_ = style;
    StatusBar::shared().update();
}

void Application::layoutWindowsForOrientation() {
    for (Window* w : allWindows()) {
        w->relayoutContentViews();
    }
    Keyboard::shared().orientationChanged();
    StatusBar::shared().update();
}

void Application::finishLaunching() {
    if (delegate_) {
        delegate_->applicationDidFinishLaunching(*this);
    }
    post(ApplicationDidFinishLaunchingNotification);
    changeState(ApplicationState::Active);
}

void Application::changeState(ApplicationState s) {
    if (s == state_) {
        return;
    }
    const auto old = state_;
    if (old == ApplicationState::Active) {
        state_ = ApplicationState::Inactive;
        if (delegate_) {
            delegate_->applicationWillResignActive(*this);
        }
        post(ApplicationWillResignActiveNotification);
    }
    if (s == ApplicationState::Background) {
        state_ = ApplicationState::Background;
        if (delegate_) {
            delegate_->applicationDidEnterBackground(*this);
        }
        post(ApplicationDidEnterBackgroundNotification);
        ApplicationBackground::stateChanged(state_);
        return;
    }
    if (old == ApplicationState::Background) {
        state_ = ApplicationState::Inactive;
        ApplicationBackground::stateChanged(state_);
        if (delegate_) {
            delegate_->applicationWillEnterForeground(*this);
        }
        post(ApplicationWillEnterForegroundNotification);
    }
    state_ = s;
    if (s == ApplicationState::Active) {
        if (delegate_) {
            delegate_->applicationDidBecomeActive(*this);
        }
        post(ApplicationDidBecomeActiveNotification);
    }
}

void Application::simulateMemoryWarning() {
    if (delegate_) {
        delegate_->applicationDidReceiveMemoryWarning(*this);
    }
    post(ApplicationDidReceiveMemoryWarningNotification);
}

void Application::terminate() {
    if (delegate_) {
        delegate_->applicationWillTerminate(*this);
    }
    post(ApplicationWillTerminateNotification);
}

void Application::sendTouch(int touchId, TouchPhase phase, Point screenPoint) {
    std::shared_ptr<Window> target;
    auto found = std::find_if(touchWindows_.begin(), touchWindows_.end(),
                              [&](auto& e) { return e.first == touchId; });
    if (phase == TouchPhase::Began) {
        if (found != touchWindows_.end()) {
            touchWindows_.erase(found);
        }
        if (isIgnoringInteractionEvents()) {
            return;
        }
        auto list = windows();
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
            const Rect f = (*it)->frame();
            const Point p{screenPoint.x - f.x(), screenPoint.y - f.y()};
            if ((*it)->hitTest(p, nullptr)) {
                target = *it;
                break;
            }
        }
        if (!target) {
            return;
        }
        touchWindows_.emplace_back(touchId, target);
    } else {
        if (found == touchWindows_.end()) {
            return;
        }
        target = found->second.lock();
        if (phase == TouchPhase::Ended || phase == TouchPhase::Cancelled) {
            touchWindows_.erase(found);
        }
        if (!target) {
            return;
        }
    }
    const Rect f = target->frame();
    target->deliverTouch(touchId, phase, Point{screenPoint.x - f.x(), screenPoint.y - f.y()},
                         currentTimestamp());
}

void Application::sendShake() {
    Window* w = keyWindow();
    if (!w) {
        return;
    }
    Responder* r = w->firstResponder();
    if (!r) {
        r = w->rootViewController() ? static_cast<Responder*>(w->rootViewController()) : w;
    }
    Event e(EventType::Motion, EventSubtype::MotionShake, currentTimestamp());
    r->motionBegan(EventSubtype::MotionShake, e);
    r->motionEnded(EventSubtype::MotionShake, e);
}

namespace {
// Past this many separate rectangles the damage is their union.
constexpr size_t kMostDamageRects = 4;
}  // namespace

void Application::scheduleDisplay(const Rect& screenRect) {
    const Rect screen = Screen::mainScreen().bounds();
    Rect r = screenRect.intersection(screen);
    if (damage_.all || r.isEmpty()) {
        return schedulePass();
    }
    // Joined with every rectangle it meets, until it meets none.
    for (auto it = damage_.rects.begin(); it != damage_.rects.end();) {
        if (it->intersects(r)) {
            r = r.unionWith(*it);
            damage_.rects.erase(it);
            it = damage_.rects.begin();
        } else {
            ++it;
        }
    }
    if (damage_.rects.size() >= kMostDamageRects) {
        for (const Rect& d : damage_.rects) {
            r = r.unionWith(d);
        }
        damage_.rects.clear();
    }
    damage_.rects.push_back(r);
    schedulePass();
}

Application::Damage Application::takeDamage() {
    return std::exchange(damage_, Damage{});
}

void Application::setScreenShown(bool shown) {
    if (shown == screenShown_) {
        return;
    }
    screenShown_ = shown;
    if (shown) {
        scheduleUpdate();
    }
}

void Application::scheduleUpdate() {
    damage_.all = true;
    damage_.rects.clear();
    schedulePass();
}

void Application::schedulePass() {
    if (updateScheduled_) {
        return;
    }
    updateScheduled_ = true;
    const unsigned gen = generation_;
    os::RunLoop::main().performSoon([this, gen] {
        if (gen == generation_ && updateScheduled_) {
            updateNow();
        }
    });
}

void Application::updateNow() {
    updateScheduled_ = false;
    for (auto& w : windows()) {
        w->layoutIfNeeded();
    }
    if (updateHandler_) {
        auto h = updateHandler_;
        h();
    }
}

void Application::windowDidBecomeVisible(const std::shared_ptr<Window>& window) {
    if (std::find(windows_.begin(), windows_.end(), window) == windows_.end()) {
        windows_.push_back(window);
    }
    if (window->windowLevel() == WindowLevelNormal) {
        StatusBar::shared().update();
    }
    scheduleUpdate();
}

void Application::windowDidBecomeHidden(Window* window) {
    windows_.erase(std::remove_if(windows_.begin(), windows_.end(),
                                  [window](auto& w) { return w.get() == window; }),
                   windows_.end());
    if (keyWindow_ == window) {
        keyWindow_ = nullptr;
    }
    scheduleUpdate();
}

void Application::setKeyWindow(Window* window) {
    keyWindow_ = window;
}

void Application::registerWindow(Window* window) {
    allWindows().push_back(window);
}

void Application::unregisterWindow(Window* window) {
    auto& all = allWindows();
    all.erase(std::remove(all.begin(), all.end(), window), all.end());
    windowDidBecomeHidden(window);
}

void Application::responderDestroyed(Responder* responder) {
    for (Window* w : allWindows()) {
        if (w->firstResponder_ == responder) {
            w->firstResponder_ = nullptr;
        }
    }
    Keyboard::shared().responderDestroyed(responder);
}

void Application::reset() {
    ++generation_;
    updateScheduled_ = false;
    damage_ = Damage{true, {}};
    screenShown_ = true;
    Animator::shared().reset();
    auto visible = windows_;
    for (auto& w : visible) {
        w->cancelAllTouches();
        w->forceResignFirstResponder();
    }
    Keyboard::shared().reset();
    StatusBar::shared().reset();
    for (auto& w : visible) {
        w->setHidden(true);
    }
    windows_.clear();
    keyWindow_ = nullptr;
    delegate_ = nullptr;
    badge_ = 0;
    openURL_ = nullptr;
    canOpenURL_ = nullptr;
    idleTimerDisabled_ = false;
    shakeToEdit_ = true;
    networkActivity_ = false;
    orientation_ = InterfaceOrientation::Portrait;
    statusBarHidden_ = false;
    statusBarStyle_ = StatusBarStyle::Default;
    state_ = ApplicationState::Inactive;
    ignoring_ = 0;
    updateHandler_ = nullptr;
    touchWindows_.clear();
    ApplicationBackground::reset();
}

}  // namespace ui

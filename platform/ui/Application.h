#pragma once
// ui::Application: the application object. It keeps the visible windows,
// the key window, the icon badge number, the status bar (orientation,
// frame, hidden, style), the application state and its notifications, and
// opens URLs through the handler that the program installs (the system
// browser, or another part of the program).
//
// Hosts drive it: they deliver touches, typed text (through the keyboard),
// shakes and state changes, and are told when the screen must be drawn
// again (setUpdateHandler). Main thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Responder.h"
#include "platform/ui/Types.h"

namespace ui {

class Window;

// Notification names, as the platform spells them.
inline constexpr const char* ApplicationDidFinishLaunchingNotification =
    "UIApplicationDidFinishLaunchingNotification";
inline constexpr const char* ApplicationWillResignActiveNotification =
    "UIApplicationWillResignActiveNotification";
inline constexpr const char* ApplicationDidBecomeActiveNotification =
    "UIApplicationDidBecomeActiveNotification";
inline constexpr const char* ApplicationDidEnterBackgroundNotification =
    "UIApplicationDidEnterBackgroundNotification";
inline constexpr const char* ApplicationWillEnterForegroundNotification =
    "UIApplicationWillEnterForegroundNotification";
inline constexpr const char* ApplicationWillTerminateNotification =
    "UIApplicationWillTerminateNotification";
inline constexpr const char* ApplicationDidReceiveMemoryWarningNotification =
    "UIApplicationDidReceiveMemoryWarningNotification";
inline constexpr const char* ApplicationWillChangeStatusBarOrientationNotification =
    "UIApplicationWillChangeStatusBarOrientationNotification";
inline constexpr const char* ApplicationDidChangeStatusBarOrientationNotification =
    "UIApplicationDidChangeStatusBarOrientationNotification";

enum class ApplicationState { Active, Inactive, Background };

// The platform's numbers.
enum class InterfaceOrientation {
    Portrait = 1,
    PortraitUpsideDown = 2,
    LandscapeRight = 3,
    LandscapeLeft = 4
};
inline bool isLandscape(InterfaceOrientation o) {
    return o == InterfaceOrientation::LandscapeLeft || o == InterfaceOrientation::LandscapeRight;
}
inline bool isPortrait(InterfaceOrientation o) {
    return !isLandscape(o);
}

enum class StatusBarStyle { Default, BlackTranslucent, BlackOpaque };

class Application;

// The application's delegate; every call has an empty default.
class ApplicationDelegate {
  public:
    virtual ~ApplicationDelegate() = default;
    virtual void applicationDidFinishLaunching(Application& app) {}
    virtual void applicationWillResignActive(Application& app) {}
    virtual void applicationDidBecomeActive(Application& app) {}
    virtual void applicationDidEnterBackground(Application& app) {}
    virtual void applicationWillEnterForeground(Application& app) {}
    virtual void applicationWillTerminate(Application& app) {}
    virtual void applicationDidReceiveMemoryWarning(Application& app) {}
};

class Application : public Responder {
  public:
    static Application& sharedApplication();

    ApplicationDelegate* delegate() const { return delegate_; }
    void setDelegate(ApplicationDelegate* d) { delegate_ = d; }

    // Visible windows, lowest level first.
    std::vector<std::shared_ptr<Window>> windows() const;
    Window* keyWindow() const;

    int applicationIconBadgeNumber() const { return badge_; }
    void setApplicationIconBadgeNumber(int n);

    // Opens `url` through the installed handler; false without one or
    // when the handler refuses it.
    bool openURL(const std::string& url);
    bool canOpenURL(const std::string& url) const;
    void setOpenURLHandler(std::function<bool(const std::string&)> handler) {
        openURL_ = std::move(handler);
    }
    void setCanOpenURLHandler(std::function<bool(const std::string&)> handler) {
        canOpenURL_ = std::move(handler);
    }

    bool isIdleTimerDisabled() const { return idleTimerDisabled_; }
    void setIdleTimerDisabled(bool on) { idleTimerDisabled_ = on; }
    bool applicationSupportsShakeToEdit() const { return shakeToEdit_; }
    void setApplicationSupportsShakeToEdit(bool on) { shakeToEdit_ = on; }
    bool isNetworkActivityIndicatorVisible() const { return networkActivity_; }
    void setNetworkActivityIndicatorVisible(bool on);

    InterfaceOrientation statusBarOrientation() const { return orientation_; }
    // Turns the interface: posts the will/did-change notifications and lays
    // out the windows' root views for the new orientation.
    void setStatusBarOrientation(InterfaceOrientation o, bool animated = false);
    // In screen coordinates; zero while hidden.
    Rect statusBarFrame() const;
    bool isStatusBarHidden() const { return statusBarHidden_; }
    void setStatusBarHidden(bool hidden, bool animated = false);
    StatusBarStyle statusBarStyle() const { return statusBarStyle_; }
    void setStatusBarStyle(StatusBarStyle style, bool animated = false);

    ApplicationState applicationState() const { return state_; }

    void beginIgnoringInteractionEvents() { ++ignoring_; }
    void endIgnoringInteractionEvents() { ignoring_ = ignoring_ > 0 ? ignoring_ - 1 : 0; }
    bool isIgnoringInteractionEvents() const { return ignoring_ > 0; }

    // Driven by the hosts (and tests).
    // Tells the delegate and posts the launch notification, then becomes active.
    void finishLaunching();
    // Moves to `state`, with the platform's notifications and delegate calls.
    void changeState(ApplicationState state);
    void simulateMemoryWarning();
    void terminate();
    // A touch at `screenPoint`; touches are told apart by `touchId`.
    void sendTouch(int touchId, TouchPhase phase, Point screenPoint);
    // A shake: motion began and ended at the key window's first responder.
    void sendShake();

    // The update pass: layout of every window, then the handler (the host
    // draws). Scheduled on the main loop by views that changed: a change of
    // geometry, the hierarchy or the windows (scheduleUpdate) has the whole
    // screen drawn again; a view that only needs drawing again
    // (scheduleDisplay) has only its rectangle, in screen points.
    void scheduleUpdate();
    void scheduleDisplay(const Rect& screenRect);
    void updateNow();
    void setUpdateHandler(std::function<void()> handler) { updateHandler_ = std::move(handler); }
    // What must be drawn again since the last take: the whole screen, or a
    // few rectangles in screen points (those that meet are joined). Taking
    // it leaves nothing to draw.
    struct Damage {
        bool all = false;
        std::vector<Rect> rects;
        bool isEmpty() const { return !all && rects.empty(); }
    };
    Damage takeDamage();
    // Whether a host shows the screen: false while its window is hidden or
    // minimised (true by default). What animates on its own (spinners)
    // rests while the screen is not shown; shown again, the whole screen is
    // drawn.
    bool isScreenShown() const { return screenShown_; }
    void setScreenShown(bool shown);

    // Forgets windows, state and settings (hosts and tests start from here).
    void reset();

    // Window bookkeeping (called by Window).
    void windowDidBecomeVisible(const std::shared_ptr<Window>& window);
    void windowDidBecomeHidden(Window* window);
    void setKeyWindow(Window* window);
    // A responder is going away: no window may keep it.
    void responderDestroyed(Responder* responder);
    void registerWindow(Window* window);
    void unregisterWindow(Window* window);

  private:
    Application();

    void layoutWindowsForOrientation();
    // The update pass on the main loop's next turn, once.
    void schedulePass();

    ApplicationDelegate* delegate_ = nullptr;
    std::vector<std::shared_ptr<Window>> windows_;
    Window* keyWindow_ = nullptr;
    int badge_ = 0;
    std::function<bool(const std::string&)> openURL_;
    std::function<bool(const std::string&)> canOpenURL_;
    bool idleTimerDisabled_ = false;
    bool shakeToEdit_ = true;
    bool networkActivity_ = false;
    InterfaceOrientation orientation_ = InterfaceOrientation::Portrait;
    bool statusBarHidden_ = false;
    StatusBarStyle statusBarStyle_ = StatusBarStyle::Default;
    ApplicationState state_ = ApplicationState::Inactive;
    int ignoring_ = 0;
    bool updateScheduled_ = false;
    Damage damage_{true, {}};
    bool screenShown_ = true;
    std::function<void()> updateHandler_;
    // Which window each touch went to.
    std::vector<std::pair<int, std::weak_ptr<Window>>> touchWindows_;
    unsigned generation_ = 0;
};

}  // namespace ui

#pragma once
// ui::Window: the root of a view tree on screen. A window delivers the
// touches that the application routes to it to the views under them (a
// touch stays with the view it began in; a scroll view takes over a touch
// that moves far enough to drag it), keeps the first responder, and shows
// its root view controller's view in the application frame, turned for the
// interface orientation.
//
// Windows are held by std::shared_ptr; a visible window is also kept by the
// application. Levels order windows on screen (normal, keyboard, status
// bar, alert).

#include <map>
#include <memory>

#include "platform/ui/Screen.h"
#include "platform/ui/View.h"

namespace ui {

class ViewController;

inline constexpr double WindowLevelNormal = 0;
inline constexpr double WindowLevelKeyboard = 10;
inline constexpr double WindowLevelStatusBar = 1000;
inline constexpr double WindowLevelAlert = 2000;

class Window : public View {
  public:
    explicit Window(const Rect& frame = Screen::mainScreen().bounds());
    ~Window() override;

    void makeKeyAndVisible();
    void makeKeyWindow();
    bool isKeyWindow() const;
    void setHidden(bool hidden) override;

    double windowLevel() const { return level_; }
    void setWindowLevel(double level) { level_ = level; }

    ViewController* rootViewController() const { return root_.get(); }
    // Shows the controller's view (loading it) in the application frame;
    // the controller's appearance calls follow when the window is visible.
    void setRootViewController(std::shared_ptr<ViewController> controller);

    Responder* firstResponder() const { return firstResponder_; }
    // Takes the first responder away without asking it.
    void forceResignFirstResponder();

    // Gives a full-window view (a root or presented controller's view) the
    // application frame of the current interface orientation and turns it.
    void layoutContentView(View& view) const;
    // Full-window views laid out again when the orientation changes (the
    // root controller's view is one; presented controllers add theirs).
    void addContentView(const std::shared_ptr<View>& view);
    void removeContentView(const View* view);
    void relayoutContentViews();

    // A window that passes through touches that hit no subview.
    bool passesTouchesThrough() const { return passThrough_; }
    void setPassesTouchesThrough(bool on) { passThrough_ = on; }

    // Touch delivery (from the application). A touch whose view (or the
    // scroll view dragging it) has left the window since it began, such as
    // a screen taken away under a press, is cancelled there at its next
    // move or its end: neither that view's release nor any view now
    // beneath the finger gets it.
    void deliverTouch(int touchId, TouchPhase phase, Point windowPoint, double timestamp);
    bool hasActiveTouches() const { return !touches_.empty(); }
    // Touches that begin inside `area` (window points) within `seconds` from
    // now reach no view, from their start to their end: the place of a
    // screen just taken away (a call's End Call as the peer hangs up) does
    // not pass a tap aimed at it to what it revealed. A later call replaces
    // the area; touches already under way are not affected.
    void holdOffTouchesBeganIn(const Rect& area, double seconds);
    // Ends every active touch with a cancel (the window goes away, an alert comes up).
    void cancelAllTouches();

    View* hitTest(Point point, const Event* event) override;
    Responder* nextResponder() const override;

  private:
    friend class Responder;
    friend class Application;

    struct ActiveTouch {
        std::shared_ptr<Touch> touch;
        Point start;
        // The scroll view that took the touch over, if any.
        std::weak_ptr<View> dragger;
    };

    TouchSet activeTouchSet() const;
    // Tells the touch's view (or its dragger) that it was cancelled at `p`.
    static void cancelTouch(const ActiveTouch& at, Point p, double timestamp);
    // Whether the view the touch goes to is no longer in this window.
    bool hasLeft(const ActiveTouch& at) const;

    double level_ = WindowLevelNormal;
    std::shared_ptr<ViewController> root_;
    Responder* firstResponder_ = nullptr;
    bool passThrough_ = false;
    std::map<int, ActiveTouch> touches_;
    std::vector<std::weak_ptr<View>> contentViews_;
    // The last tap, for tap counts.
    std::weak_ptr<View> lastTapView_;
    Point lastTapPoint_;
    double lastTapTime_ = -1;
    int lastTapCount_ = 0;
    // Where and until when (a timestamp) beginning touches are held off.
    Rect heldOffArea_;
    double heldOffUntil_ = -1;
};

}  // namespace ui

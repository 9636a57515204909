#pragma once
// ui::WindowHost: shows the application's screen in a desktop window
// (SDL2), 320 x 480 points at scale 1 or 2. The mouse is the finger (a
// press is a touch), the desktop keyboard is the phone's keyboard while it
// is up (Return and Backspace included); F5 shakes the device; F6 and F7
// turn it a quarter to the left and to the right, and the window turns
// with it (ScreenTurn: a landscape phone is a window 480 wide). The window
// minimised or hidden (unmapped) suspends the application
// (ApplicationBackground::suspend: it goes to the background) and nothing
// is drawn until it shows again (Application::setScreenShown tells the
// views); shown again it resumes it and the whole screen is drawn. It
// works under a display server without a screen (Xvfb). Local
// notifications show as a banner at the top (LocalNotification.h).
//
// Running: start() puts a source on the main run loop that handles the
// window's events and redraws the screen when something changed. The loop
// performs it when the display server sends something (a thread of the
// host waits on the X connection), when the screen changed, and every
// frame (16 ms) while animations run, which run in time on the process
// clock. An idle window arms no timer and draws nothing, the keyboard up
// or not: the loop sleeps until the next timer of the application is due.
// Where the window system cannot be waited for (no X11) the window is also
// looked at every 50 ms; so it is for a second after each key pressed
// while the keyboard is up, for an input method that answers over a
// connection of its own.
//
// Drawing: the screen is rendered in memory (as the offscreen host does)
// and copied into the window's own software surface, which the display
// server shares with the process; no GL context is made, so no GL driver
// is loaded. Where only views that draw themselves again changed
// (Application::takeDamage), only their rectangles are rendered and
// copied; a change of geometry, hierarchy, an animation or the window's
// own events have the whole screen drawn. The picture is not kept once it
// is in the window's surface: lastFrame() reads the picture the window
// shows back from it, pixel for pixel; framesDrawn() counts the times the
// window's picture changed.
//
// Threads: the main thread only (SDL's video calls, the view layer); the
// host's own thread only waits on the X connection and wakes the loop.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/Types.h"

namespace ui {

class WindowHost {
  public:
    struct Options {
        double scale = 1;
        std::string title = "Zelvo";
        // Where the window's top left corner goes on the desktop, in its
        // pixels; none leaves it to the window system (a display server
        // without a window manager puts every such window at one place).
        struct Position {
            int x = 0;
            int y = 0;
        };
        std::optional<Position> position;
    };

    explicit WindowHost(Options options);
    WindowHost();
    ~WindowHost();
    WindowHost(const WindowHost&) = delete;
    WindowHost& operator=(const WindowHost&) = delete;

    // False when no window could be opened (no display); error() says why.
    bool isOpen() const;
    const std::string& error() const;

    // Starts and stops handling events on the main run loop.
    void start();
    void stop();
    // One pass: handles the window's pending events, moves animations on and
    // redraws when needed. True when it drew.
    bool processEvents();
    // Draws the screen now.
    void redraw();
    // A copy of what was drawn last, as the window shows it; null before
    // the first picture.
    ImagePtr lastFrame() const;
    // The pictures drawn into the window so far.
    int framesDrawn() const;
    // Called when the window is closed; by default the main run loop stops.
    void setQuitHandler(std::function<void()> handler);
    // The desktop window's id (SDL's), for tests that send it events.
    uint32_t windowID() const;
    // The X11 window, when the window runs on X11 (0 otherwise).
    unsigned long x11Window() const;

  private:
    bool handleEvents();

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ui

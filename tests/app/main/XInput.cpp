/*
 * Opens a connection to one X display, finds a program's window there by its exact size, and feeds
 * it pointer and key events while reading its pixels back. The wanted size is remembered by the
 * search, so tapping, typing, pressing a key and capturing each first check the window and search
 * again if it is gone; a search must therefore come before them. Input calls return once the
 * server has processed the events, not once the program has drawn, which is why settled polls
 * captures until the picture stops changing.
 */
#include "tests/app/main/XInput.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <chrono>

namespace uitest {

namespace {

// A window that went away between two calls is an answer, not the end of
// the test program (Xlib's own handler exits).
int ignoreErrors(Display*, XErrorEvent*) {
    // Returning lets the failed Xlib call report through its own zero or null result, which the
    // callers here test.
    return 0;
}

}  // namespace

XInput::XInput(const std::string& display) {
    // The handler applies to the whole process, not just to this connection.
    XSetErrorHandler(ignoreErrors);
    display_ = XOpenDisplay(display.c_str());
    int event = 0, error = 0, major = 0, minor = 0;
    if (display_ && !XTestQueryExtension(display_, &event, &error, &major, &minor)) {
        XCloseDisplay(display_);
        display_ = nullptr;
    }
}

XInput::~XInput() {
    if (display_) {
        XCloseDisplay(display_);
    }
}

bool XInput::findWindow(int width, int height) {
    if (!display_) {
        return false;
    }
    // Stored before the search, so that refresh can retry even when no window is found yet.
    width_ = width;
    height_ = height;
    Window root = DefaultRootWindow(display_), parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    window_ = 0;
    if (XQueryTree(display_, root, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && !window_; ++i) {
            XWindowAttributes a;
            if (XGetWindowAttributes(display_, children[i], &a) && a.map_state == IsViewable &&
                a.width == width && a.height == height) {
                window_ = children[i];
            }
        }
        XFree(children);
    }
    if (!window_) {
        return false;
    }
    // No window manager gives the focus on this display: the test does,
    // as a click into the window would.
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
    return true;
}

bool XInput::refresh() {
    // A width of zero means findWindow has not yet been given a size to look for.
    if (!display_ || !width_) {
        return false;
    }
    XWindowAttributes a;
    if (window_ && XGetWindowAttributes(display_, window_, &a) && a.map_state == IsViewable) {
        return true;
    }
    return findWindow(width_, height_);
}

void XInput::tap(int x, int y) {
    if (!refresh()) {
        return;
    }
    int rootX = 0, rootY = 0;
    Window child = 0;
    // The fake motion takes root coordinates, so the window's own position has to be added to the
    // point.
    XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), x, y, &rootX, &rootY,
                          &child);
    XTestFakeMotionEvent(display_, -1, rootX, rootY, CurrentTime);
    // The pointer must have arrived before the button goes down, since a button event happens
    // wherever the pointer is.
    XSync(display_, False);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XSync(display_, False);
}

void XInput::pressKeysym(unsigned long keysym) {
    // Both callers run refresh first, so the display is open here. A keysym that no key gives is
    // skipped silently.
    const KeyCode code = XKeysymToKeycode(display_, keysym);
    if (code == 0) {
        return;
    }
    // What the key gives only on its second level (capitals, most
    // punctuation) is typed with Shift held.
    const KeyCode shift = XkbKeycodeToKeysym(display_, code, 0, 0) != keysym
                              ? XKeysymToKeycode(display_, XK_Shift_L)
                              : 0;
    if (shift) {
        XTestFakeKeyEvent(display_, shift, True, CurrentTime);
    }
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    if (shift) {
        XTestFakeKeyEvent(display_, shift, False, CurrentTime);
    }
    XSync(display_, False);
}

void XInput::type(const std::string& text) {
    if (!refresh()) {
        return;
    }
    for (char c : text) {
        pressKeysym(c == ' ' ? XK_space
                             : static_cast<unsigned long>(static_cast<unsigned char>(c)));
    }
}

void XInput::press(const std::string& key) {
    if (refresh()) {
        pressKeysym(XStringToKeysym(key.c_str()));
    }
}

std::vector<uint32_t> XInput::capture() {
    std::vector<uint32_t> out;
    if (!refresh()) {
        return out;
    }
    XSync(display_, False);
    XImage* image = XGetImage(display_, window_, 0, 0, static_cast<unsigned>(width_),
                              static_cast<unsigned>(height_), AllPlanes, ZPixmap);
    if (!image) {
        return out;
    }
    out.reserve(static_cast<size_t>(width_) * height_);
    for (int y = 0; y < height_; ++y) {
        for (int x = 0; x < width_; ++x) {
            // Bits above the 24 colour bits are dropped, so that equal colours compare equal.
            out.push_back(static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFFu);
        }
    }
    XDestroyImage(image);
    return out;
}

bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        ::poll(nullptr, 0, 200);
    }
    // One last look after the deadline, for a condition that came true during the final wait.
    return condition();
}

std::vector<uint32_t> settled(XInput& window, int fromRow) {
    std::vector<uint32_t> last;
    int same = 0;
    if (!eventually([&] {
            auto now = window.capture();
            // Drops the rows above fromRow in a picture 320 wide: fromRow 120 removes 38400
            // pixels. A fromRow past the end leaves nothing, which never counts as settled.
            now.erase(now.begin(),
                      now.begin() + std::min<size_t>(now.size(), size_t(fromRow) * 320));
            // Counts repeats, not pictures: three repeats in a row mean four equal captures, and a
            // changed or unreadable one starts again from zero.
            same = !now.empty() && now == last ? same + 1 : 0;
            last = std::move(now);
            return same >= 3;
        })) {
        return {};
    }
    return last;
}

}  // namespace uitest

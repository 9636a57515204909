// The window host under a display server without a screen (Xvfb). The
// tests start their own server; they are skipped only when Xvfb is not
// installed (scripts/setup installs it).

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/RunLoop.h"
#include "platform/os/RunLoopTimers.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Animator.h"
#include "platform/ui/Application.h"
#include "platform/ui/ApplicationBackground.h"
#include "platform/ui/Button.h"
#include "platform/ui/Device.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/Label.h"
#include "platform/ui/OffscreenHost.h"
#include "platform/ui/TextField.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "platform/ui/sdl/WindowHost.h"
#include "tests/platform/ui/sdl/WindowHostFixture.h"

#include <SDL.h>
#include <X11/Xlib.h>

namespace {

using namespace ui;

class WindowHostTest : public uitest::WindowHostFixture {
  protected:
    void TearDown() override {
        spinner.reset();
        uitest::WindowHostFixture::TearDown();
        os::Clock::resetShared();
    }
    // A screen of one colour with a large spinner turning at (140, 220), on
    // a manual clock, the host started and its first picture drawn.
    void showSpinner() {
        os::Clock::setShared(manual);
        auto root = std::make_shared<View>(Rect(0, 0, 320, 480));
        root->setBackgroundColor(Color::colorWithRed(1, 0, 0));
        spinner = std::make_shared<ActivityIndicatorView>(ActivityIndicatorViewStyle::WhiteLarge);
        spinner->setFrame(Rect(140, 220, 37, 37));
        root->addSubview(spinner);
        showRoot(root);
        spinner->startAnimating();
        host->start();
        ASSERT_TRUE(loop.runUntil([&] { return host->framesDrawn() > 0; }));
        loop.runUntilIdle();
    }
    // One step of the spinner's wheel, and what the window makes of it.
    void turnOnce() {
        manual->advance(std::chrono::milliseconds(84));
        loop.runUntilIdle();
    }
    // Paints a mark straight into the window's surface at (x, y): it stays
    // until the screen's picture there is drawn again.
    void mark(int x, int y) {
        SDL_Surface* surface = SDL_GetWindowSurface(SDL_GetWindowFromID(host->windowID()));
        ASSERT_NE(surface, nullptr);
        SDL_Rect r{x, y, 4, 4};
        ASSERT_EQ(SDL_FillRect(surface, &r, SDL_MapRGB(surface->format, 0, 255, 0)), 0);
    }

    os::RunLoop& loop = os::RunLoop::main();
    std::shared_ptr<os::ManualClock> manual = std::make_shared<os::ManualClock>();
    std::shared_ptr<ActivityIndicatorView> spinner;
};

TEST_F(WindowHostTest, TheXWindowShowsTheScreen) {
    auto root = std::make_shared<View>(Rect(0, 0, 320, 480));
    root->setBackgroundColor(Color::colorWithRed(1, 0, 0));
    auto blue = std::make_shared<View>(Rect(100, 200, 50, 50));
    blue->setBackgroundColor(Color::colorWithRed(0, 0, 1));
    root->addSubview(blue);
    showRoot(root);
    EXPECT_TRUE(host->processEvents());  // something changed: it draws
    for (int i = 0; i < 100 && host->processEvents(); ++i) {
        os::RunLoop::main().runUntilIdle();  // the window's own events (exposure) settle
    }
    EXPECT_FALSE(host->processEvents());  // nothing changed: no drawing
    blue->setBackgroundColor(Color::colorWithRed(0, 0, 1));
    blue->setCenter({125, 225});
    EXPECT_FALSE(host->processEvents());  // no change after all
    blue->setAlpha(0.99);
    os::RunLoop::main().runUntilIdle();
    EXPECT_TRUE(host->processEvents());
    blue->setAlpha(1);
    os::RunLoop::main().runUntilIdle();
    host->processEvents();
    const auto pixels = display->capture(host->x11Window(), 320, 480);
    ASSERT_EQ(pixels.size(), 320u * 480u);
    EXPECT_EQ(pixels[10 * 320 + 10], 0xFF0000u);
    EXPECT_EQ(pixels[225 * 320 + 125], 0x0000FFu);
    // The window shows exactly what was drawn.
    auto frame = host->lastFrame();
    ASSERT_TRUE(frame);
    int differ = 0;
    for (int y = 0; y < 480; y += 3) {
        for (int x = 0; x < 320; x += 3) {
            const auto p = frame->pixelAt(x, y);
            const uint32_t rgb = (uint32_t{p.r} << 16) | (uint32_t{p.g} << 8) | p.b;
            differ += rgb != pixels[static_cast<size_t>(y) * 320 + x];
        }
    }
    EXPECT_EQ(differ, 0);
}

TEST_F(WindowHostTest, TheMouseTouchesAndTheKeyboardTypes) {
    auto root = std::make_shared<View>(Rect(0, 0, 320, 480));
    root->setBackgroundColor(Color::whiteColor());
    auto button = Button::buttonWithType(ButtonType::RoundedRect);
    button->setFrame(Rect(20, 20, 120, 40));
    int taps = 0;
    button->addAction([&](Control&, const Event*) { ++taps; }, ControlEventTouchUpInside);
    root->addSubview(button);
    auto field = std::make_shared<TextField>(Rect(20, 100, 280, 31));
    field->setBorderStyle(TextBorderStyle::RoundedRect);
    root->addSubview(field);
    showRoot(root);
    host->processEvents();
    pushMouse(SDL_MOUSEBUTTONDOWN, 80, 40);
    pushMouse(SDL_MOUSEBUTTONUP, 80, 40);
    host->processEvents();
    EXPECT_EQ(taps, 1);
    pushMouse(SDL_MOUSEBUTTONDOWN, 100, 115);
    pushMouse(SDL_MOUSEBUTTONUP, 100, 115);
    host->processEvents();
    ASSERT_TRUE(field->isFirstResponder());
    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    text.text.windowID = host->windowID();
    std::strcpy(text.text.text, "hi");
    ASSERT_EQ(SDL_PushEvent(&text), 1);
    SDL_Event back{};
    back.type = SDL_KEYDOWN;
    back.key.windowID = host->windowID();
    back.key.keysym.sym = SDLK_BACKSPACE;
    ASSERT_EQ(SDL_PushEvent(&back), 1);
    host->processEvents();
    EXPECT_EQ(field->text(), "h");
}

TEST_F(WindowHostTest, HidingTheWindowSuspendsAndShowingItResumes) {
    auto& app = Application::sharedApplication();
    struct States : ApplicationDelegate {
        std::vector<std::string> calls;
        void applicationDidEnterBackground(Application&) override { calls.push_back("background"); }
        void applicationWillEnterForeground(Application&) override {
            calls.push_back("foreground");
        }
        void applicationDidBecomeActive(Application&) override { calls.push_back("active"); }
    } delegate;
    app.setDelegate(&delegate);
    auto windowEvent = [&](Uint8 event) {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.windowID = host->windowID();
        e.window.event = event;
        ASSERT_EQ(SDL_PushEvent(&e), 1);
        host->processEvents();
    };
    // Shown before the launch: it stays as it is.
    windowEvent(SDL_WINDOWEVENT_SHOWN);
    EXPECT_EQ(app.applicationState(), ApplicationState::Inactive);
    app.finishLaunching();
    int suspends = 0;
    ApplicationBackground::setSuspendHook([&] {
        ++suspends;
        ApplicationBackground::applicationSuspend();
    });
    for (Uint8 away : {SDL_WINDOWEVENT_MINIMIZED, SDL_WINDOWEVENT_HIDDEN}) {
        windowEvent(away);
        EXPECT_EQ(app.applicationState(), ApplicationState::Background);
        windowEvent(away);  // already away
    }
    EXPECT_EQ(suspends, 1);
    windowEvent(SDL_WINDOWEVENT_RESTORED);
    EXPECT_EQ(app.applicationState(), ApplicationState::Active);
    windowEvent(SDL_WINDOWEVENT_HIDDEN);
    windowEvent(SDL_WINDOWEVENT_SHOWN);
    EXPECT_EQ(app.applicationState(), ApplicationState::Active);
    EXPECT_EQ(suspends, 2);
    EXPECT_EQ(delegate.calls,
              (std::vector<std::string>{"active", "background", "foreground", "active",
                                        "background", "foreground", "active"}));

    // The badge reaches the window's title in the background too.
    windowEvent(SDL_WINDOWEVENT_MINIMIZED);
    app.setApplicationIconBadgeNumber(3);
    host->processEvents();
    EXPECT_STREQ(SDL_GetWindowTitle(SDL_GetWindowFromID(host->windowID())), "Zelvo (3)");
    app.setDelegate(nullptr);
}

TEST_F(WindowHostTest, F6TurnsThePhoneAndTheWindowShowsTheTurnedInterfaceUpright) {
    struct Turning : ViewController {
        bool shouldAutorotateToInterfaceOrientation(InterfaceOrientation) const override {
            return true;
        }
    };
    Animator::shared().setMode(Animator::Mode::Immediate);  // the turn at once
    auto vc = std::make_shared<Turning>();
    vc->view()->setBackgroundColor(Color::colorWithRed(0, 0, 1));
    auto bar = Button::buttonWithType(ButtonType::Custom);
    bar->setFrame(Rect(0, 0, 480, 40));
    bar->setAutoresizingMask(ViewAutoresizingFlexibleWidth);
    bar->setBackgroundColor(Color::colorWithRed(1, 0, 0));
    int taps = 0;
    bar->addAction([&](Control&, const Event*) { ++taps; }, ControlEventTouchUpInside);
    vc->view()->addSubview(bar);
    window = std::make_shared<ui::Window>();
    window->setRootViewController(vc);
    window->makeKeyAndVisible();
    Application::sharedApplication().setStatusBarHidden(true);
    host->processEvents();

    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    key.key.windowID = host->windowID();
    key.key.keysym.sym = SDLK_F6;
    ASSERT_EQ(SDL_PushEvent(&key), 1);
    host->processEvents();
    host->redraw();
    EXPECT_EQ(Device::currentDevice().orientation(), DeviceOrientation::LandscapeLeft);
    EXPECT_EQ(Application::sharedApplication().statusBarOrientation(),
              InterfaceOrientation::LandscapeRight);
    int w = 0, h = 0;
    SDL_GetWindowSize(SDL_GetWindowFromID(host->windowID()), &w, &h);
    EXPECT_EQ(w, 480);
    EXPECT_EQ(h, 320);
    // The bar along the top of the turned interface is along the window's top.
    const auto pixels = display->capture(host->x11Window(), 480, 320);
    ASSERT_EQ(pixels.size(), 480u * 320u);
    EXPECT_EQ(pixels[10 * 480 + 20], 0xFF0000u);
    EXPECT_EQ(pixels[10 * 480 + 460], 0xFF0000u);
    EXPECT_EQ(pixels[300 * 480 + 240], 0x0000FFu);
    ASSERT_TRUE(host->lastFrame());
    EXPECT_EQ(host->lastFrame()->pixelWidth(), 480);
    // A click lands where it shows.
    pushMouse(SDL_MOUSEBUTTONDOWN, 440, 20);
    pushMouse(SDL_MOUSEBUTTONUP, 440, 20);
    host->processEvents();
    EXPECT_EQ(taps, 1);
    pushMouse(SDL_MOUSEBUTTONDOWN, 440, 200);
    pushMouse(SDL_MOUSEBUTTONUP, 440, 200);
    host->processEvents();
    EXPECT_EQ(taps, 1);

    // F7 turns it back.
    key.key.keysym.sym = SDLK_F7;
    ASSERT_EQ(SDL_PushEvent(&key), 1);
    host->processEvents();
    host->redraw();
    EXPECT_EQ(Device::currentDevice().orientation(), DeviceOrientation::Portrait);
    SDL_GetWindowSize(SDL_GetWindowFromID(host->windowID()), &w, &h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 480);
}

// The window's surface is drawn into where it lies, whole or one damaged
// rectangle at a time, and shows what the screen's picture shows, pixel for
// pixel.
TEST_F(WindowHostTest, TheWindowShowsTheScreensPictureWholeAndInParts) {
    auto root = std::make_shared<View>(Rect(0, 0, 320, 480));
    root->setBackgroundColor(Color::colorWithRed(0.2, 0.4, 0.9));
    auto label = std::make_shared<Label>(Rect(20, 40, 280, 30));
    label->setText("Somebody with a long name");
    root->addSubview(label);
    auto faded = std::make_shared<View>(Rect(150, 200, 100, 100));
    faded->setBackgroundColor(Color::colorWithRed(1, 0.5, 0));
    faded->setAlpha(0.5);
    root->addSubview(faded);
    showRoot(root);
    auto sameAsScreen = [&] {
        const auto frame = host->lastFrame();
        const auto screen = renderScreenImage(1);
        if (!frame || !screen) {
            return -1;
        }
        int differ = 0;
        for (int y = 0; y < 480; ++y) {
            for (int x = 0; x < 320; ++x) {
                const auto a = frame->pixelAt(x, y), b = screen->pixelAt(x, y);
                differ += a.r != b.r || a.g != b.g || a.b != b.b;
            }
        }
        return differ;
    };
    host->redraw();
    EXPECT_EQ(sameAsScreen(), 0);
    // A part drawn again over what the window shows.
    const int before = host->framesDrawn();
    faded->setBackgroundColor(Color::colorWithRed(0, 0.8, 0.3));
    label->setText("Another name");
    os::RunLoop::main().runUntilIdle();
    EXPECT_TRUE(host->processEvents());
    EXPECT_GT(host->framesDrawn(), before);
    EXPECT_EQ(sameAsScreen(), 0);
}

TEST_F(WindowHostTest, TheWindowIsDrawnWithoutAGLDriver) {
    auto root = std::make_shared<View>(Rect(0, 0, 320, 480));
    root->setBackgroundColor(Color::colorWithRed(0, 1, 0));
    showRoot(root);
    host->processEvents();
    host->redraw();
    const auto pixels = display->capture(host->x11Window(), 320, 480);
    ASSERT_EQ(pixels.size(), 320u * 480u);
    EXPECT_EQ(pixels[240 * 320 + 160], 0x00FF00u);
    SDL_Window* w = SDL_GetWindowFromID(host->windowID());
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(SDL_GetWindowFlags(w) & SDL_WINDOW_OPENGL, 0u);
    // No GL library or driver came into the process for it.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        for (const char* gl : {"_dri.so", "libGLX", "libEGL", "libGL.so"}) {
            EXPECT_EQ(line.find(gl), std::string::npos) << line;
        }
    }
}

// Where no window manager places windows, each opens where it is told:
// two programs side by side rather than one over the other.
TEST_F(WindowHostTest, TheWindowOpensWhereItIsTold) {
    host.reset();
    ui::Application::sharedApplication().reset();
    os::RunLoop::main().runUntilIdle();
    WindowHost::Options options;
    options.position = WindowHost::Options::Position{340, 24};
    host = std::make_unique<WindowHost>(options);
    ASSERT_TRUE(host->isOpen()) << host->error();
    Display* x = XOpenDisplay(display->name().c_str());
    ASSERT_NE(x, nullptr);
    int left = -1, top = -1;
    ::Window child = 0;
    XTranslateCoordinates(x, host->x11Window(), DefaultRootWindow(x), 0, 0, &left, &top, &child);
    XCloseDisplay(x);
    EXPECT_EQ(std::pair(left, top), std::pair(340, 24));
}

// The host's own timers, those armed for less than a second.
size_t shortTimers() {
    size_t n = 0;
    for (const auto& t : os::scheduledTimers(os::RunLoop::main())) {
        n += t.wait < std::chrono::seconds(1) ? 1 : 0;
    }
    return n;
}

TEST_F(WindowHostTest, AStartedWindowSleepsUntilTheWindowSystemOrTheScreenHasSomething) {
    auto root = std::make_shared<View>(Rect(0, 0, 320, 480));
    root->setBackgroundColor(Color::colorWithRed(1, 0, 0));
    auto box = std::make_shared<View>(Rect(100, 200, 50, 50));
    box->setBackgroundColor(Color::colorWithRed(0, 0, 1));
    root->addSubview(box);
    showRoot(root);
    auto& loop = os::RunLoop::main();
    host->start();
    ASSERT_TRUE(loop.runUntil([&] { return host->framesDrawn() > 0; }));
    loop.runUntilIdle();
    // Idle: the host arms no timer; the loop would sleep.
    EXPECT_EQ(shortTimers(), 0u);

    // A change of the screen wakes it.
    int frame = host->framesDrawn();
    box->setBackgroundColor(Color::colorWithRed(0, 1, 0));
    ASSERT_TRUE(loop.runUntil([&] { return host->framesDrawn() != frame; }));
    EXPECT_EQ(display->capture(host->x11Window(), 320, 480)[225 * 320 + 125], 0x00FF00u);
    EXPECT_EQ(shortTimers(), 0u);

    // So does the window system: another client has the window exposed.
    frame = host->framesDrawn();
    Display* other = XOpenDisplay(display->name().c_str());
    ASSERT_NE(other, nullptr);
    XClearArea(other, host->x11Window(), 0, 0, 0, 0, True);
    XFlush(other);
    EXPECT_TRUE(loop.runUntil([&] { return host->framesDrawn() != frame; }));
    XCloseDisplay(other);
    EXPECT_EQ(shortTimers(), 0u);

    // An animation runs frame by frame, and then the host rests again (on
    // a manual clock: each frame is one step of it).
    host->stop();
    auto manual = std::make_shared<os::ManualClock>();
    os::Clock::setShared(manual);
    host->start();
    loop.runUntilIdle();
    frame = host->framesDrawn();
    View::animate(0.2, [&] { box->setAlpha(0.2); });
    loop.runUntilIdle();
    int frames = 0;
    for (int step = 0; step < 20 && Animator::shared().hasRunningAnimations(); ++step) {
        EXPECT_EQ(shortTimers(), 1u);  // the next frame's
        manual->advance(std::chrono::milliseconds(16));
        loop.runUntilIdle();
        frames += host->framesDrawn() != frame ? 1 : 0;
        frame = host->framesDrawn();
    }
    EXPECT_FALSE(Animator::shared().hasRunningAnimations());
    EXPECT_GE(frames, 12);  // 200 ms of 16 ms frames
    EXPECT_EQ(shortTimers(), 0u);
    os::Clock::resetShared();
}

// The colour (0xRRGGBB) of the window's pixel at (x, y), as the window shows it.
uint32_t shownAt(const WindowHost& host, int x, int y) {
    const auto frame = host.lastFrame();
    if (!frame) {
        return 0xDEADBEEF;
    }
    const auto p = frame->pixelAt(x, y);
    return (uint32_t{p.r} << 16) | (uint32_t{p.g} << 8) | p.b;
}

TEST_F(WindowHostTest, ASpinnerHasOnlyItsOwnRectangleDrawnAgainAtItsOwnPace) {
    showSpinner();
    mark(10, 10);    // far from the spinner
    mark(137, 217);  // just beside its top-left corner
    const int before = host->framesDrawn();
    const int step = spinner->step();
    std::vector<uint32_t> wheel;
    for (int x = 141; x < 177; x += 5) {
        wheel.push_back(shownAt(*host, x, 238));
    }
    turnOnce();
    EXPECT_NE(spinner->step(), step);
    EXPECT_EQ(host->framesDrawn(), before + 1);
    // The wheel was drawn again, and only the wheel: the marks stay.
    std::vector<uint32_t> turned;
    for (int x = 141; x < 177; x += 5) {
        turned.push_back(shownAt(*host, x, 238));
    }
    EXPECT_NE(turned, wheel);
    EXPECT_EQ(shownAt(*host, 11, 11), 0x00FF00u);
    EXPECT_EQ(shownAt(*host, 138, 218), 0x00FF00u);
    // No frame between the wheel's steps: the host arms no timer of its own.
    manual->advance(std::chrono::milliseconds(40));
    loop.runUntilIdle();
    EXPECT_EQ(host->framesDrawn(), before + 1);
    EXPECT_EQ(shortTimers(), 1u);  // the wheel's

    // A change of the screen's layout has it all drawn again.
    spinner->setCenter({100, 100});
    loop.runUntilIdle();
    EXPECT_EQ(shownAt(*host, 11, 11), 0xFF0000u);
    EXPECT_EQ(shownAt(*host, 158, 238), 0xFF0000u);
}

TEST_F(WindowHostTest, AWindowUnmappedDrawsNothingAndItsSpinnerRestsUntilItIsMappedAgain) {
    showSpinner();
    Display* other = XOpenDisplay(display->name().c_str());
    ASSERT_NE(other, nullptr);
    XUnmapWindow(other, host->x11Window());
    XFlush(other);
    ASSERT_TRUE(loop.runUntil([] { return !Application::sharedApplication().isScreenShown(); }));
    loop.runUntilIdle();
    const int frames = host->framesDrawn();
    const int step = spinner->step();
    window->subviews().front()->setBackgroundColor(Color::colorWithRed(0, 0, 1));
    for (int i = 0; i < 5; ++i) {
        turnOnce();
    }
    EXPECT_EQ(host->framesDrawn(), frames);          // nothing drawn
    EXPECT_LE(std::abs(spinner->step() - step), 1);  // a step at most, then it rests
    EXPECT_EQ(shortTimers(), 0u);

    // Mapped again: the screen as it is now, and the wheel turns on.
    XMapWindow(other, host->x11Window());
    XFlush(other);
    ASSERT_TRUE(loop.runUntil([&] { return host->framesDrawn() != frames; }));
    XCloseDisplay(other);
    loop.runUntilIdle();
    EXPECT_TRUE(Application::sharedApplication().isScreenShown());
    EXPECT_EQ(shownAt(*host, 10, 10), 0x0000FFu);
    const int shownStep = spinner->step();
    turnOnce();
    EXPECT_NE(spinner->step(), shownStep);
}

TEST_F(WindowHostTest, WithTheKeyboardUpAnIdleWindowArmsNoTimer) {
    os::Clock::setShared(manual);
    auto root = std::make_shared<View>(Rect(0, 0, 320, 480));
    root->setBackgroundColor(Color::whiteColor());
    auto field = std::make_shared<TextField>(Rect(20, 100, 280, 31));
    root->addSubview(field);
    showRoot(root);
    host->start();
    ASSERT_TRUE(field->becomeFirstResponder());
    // The keyboard comes up (frame by frame while it slides in), then waits.
    for (int i = 0; i < 100 && Animator::shared().hasRunningAnimations(); ++i) {
        manual->advance(std::chrono::milliseconds(16));
        loop.runUntilIdle();
    }
    loop.runUntilIdle();
    ASSERT_TRUE(Keyboard::shared().isVisible());
    EXPECT_EQ(shortTimers(), 0u);
    manual->advance(std::chrono::seconds(5));
    EXPECT_EQ(loop.runUntilIdle(), 0u);  // nothing ran

    // A key pressed: the window is looked at a while for an input method's
    // answer, and then no more.
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    key.key.windowID = host->windowID();
    key.key.keysym.sym = SDLK_a;
    ASSERT_EQ(SDL_PushEvent(&key), 1);
    host->processEvents();
    EXPECT_EQ(shortTimers(), 1u);
    for (int i = 0; i < 40 && shortTimers() > 0; ++i) {
        manual->advance(std::chrono::milliseconds(50));
        loop.runUntilIdle();
    }
    EXPECT_EQ(shortTimers(), 0u);
}

}  // namespace

#include "platform/ui/sdl/WindowHost.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/gfx/Image.h"
#include "platform/gfx/ImageContext.h"
#include "platform/os/RunLoop.h"
#include "platform/ui/Animator.h"
#include "platform/ui/Application.h"
#include "platform/ui/ApplicationBackground.h"
#include "platform/ui/Device.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/LocalNotification.h"
#include "platform/ui/OffscreenHost.h"
#include "platform/ui/Pasteboard.h"
#include "platform/ui/Screen.h"
#include "platform/ui/sdl/ScreenTurn.h"

// Last: the window-system headers define macros (None, Bool, ...) that
// clash with names of the view layer.
#include <SDL.h>
#include <SDL_syswm.h>

namespace ui {

namespace {
constexpr int kTouchId = 1;
// A frame while animations run.
const auto kFrameInterval = std::chrono::milliseconds(16);
// Where the window system's events cannot be waited for (no X11
// connection), the window is looked at this often; so it is for a while
// after each key typed into the phone's keyboard (an input method may
// answer it over a connection of its own).
const auto kPollInterval = std::chrono::milliseconds(50);
constexpr int kInputMethodLooks = 20;  // a second of looks after a key

// The screen's picture as the turned phone shows it.
ImagePtr turnedImage(const gfx::Image& image, const ScreenTurn& turn) {
    ImagePtr out;
    image.readPixels([&](const uint8_t* data, int w, int h, int stride) {
        const Size size = turn.windowSize(Size{static_cast<double>(w), static_cast<double>(h)});
        const int ow = static_cast<int>(size.width), oh = static_cast<int>(size.height);
        std::vector<uint8_t> pixels(static_cast<size_t>(ow) * oh * 4);
        turn.copyTurned(data, w, h, stride, pixels.data(), ow * 4);
        // The screen is opaque: premultiplied and plain pixels are the same.
        out = gfx::Image::imageWithPixels(ow, oh, gfx::PixelFormat::BGRA8, pixels.data(),
                                          static_cast<size_t>(ow) * 4, image.scale());
    });
    return out;
}

// Waits on the X connection in a thread of its own and wakes the main
// loop's source when something arrives; then waits until the main thread
// has read what arrived (done()) before it looks again, so a readable
// connection wakes the loop once.
class XConnectionWatch {
  public:
    XConnectionWatch(int fd, std::shared_ptr<os::RunLoopSource> source)
        : fd_(fd), source_(std::move(source)) {
        if (::pipe(stopPipe_) != 0) {
            stopPipe_[0] = stopPipe_[1] = -1;
            return;
        }
        thread_ = std::thread([this] { run(); });
    }
    ~XConnectionWatch() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        read_.notify_all();
        if (stopPipe_[1] >= 0) {
            const char c = 0;
            [[maybe_unused]] const auto n = ::write(stopPipe_[1], &c, 1);
        }
        if (thread_.joinable()) {
            thread_.join();
        }
        for (int fd : stopPipe_) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    XConnectionWatch(const XConnectionWatch&) = delete;
    XConnectionWatch& operator=(const XConnectionWatch&) = delete;

    bool isWatching() const { return thread_.joinable(); }
    // The main thread has read the connection.
    void done() {
        {
            std::lock_guard lock(mutex_);
            pending_ = false;
        }
        read_.notify_all();
    }

  private:
    void run() {
        for (;;) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            if (fds[1].revents != 0 || (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
                return;
            }
            std::unique_lock lock(mutex_);
            pending_ = true;
            source_->signalAndWake();
            read_.wait(lock, [this] { return !pending_ || stopping_; });
            if (stopping_) {
                return;
            }
        }
    }

    int fd_;
    std::shared_ptr<os::RunLoopSource> source_;
    int stopPipe_[2] = {-1, -1};
    std::mutex mutex_;
    std::condition_variable read_;
    bool pending_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

int xConnectionOf(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11 ||
        !info.info.x11.display) {
        return -1;
    }
    return ConnectionNumber(info.info.x11.display);
}

}  // namespace

struct WindowHost::Impl {
    Options options;
    std::string error;
    SDL_Window* window = nullptr;
    // The whole screen is to be drawn (the window's own reasons: shown,
    // exposed, resized, turned, animations); `updated`: the application
    // has parts to draw again (Application::takeDamage).
    bool dirty = true;
    bool updated = false;
    // Shown on the desktop: neither hidden (unmapped) nor minimised.
    bool shown = true;
    bool mouseDown = false;
    bool textInput = false;
    // Looks left for an input method's answer to a key typed.
    int inputMethodLooks = 0;
    // The pictures drawn into the window's surface; the last is not kept,
    // the surface holds it.
    int drawn = 0;
    // While started: the pass over the window, performed when the window
    // system has something, when the screen changed, and while animations
    // run (frameTimer); pollTimer only where the window cannot be waited
    // for, or a while after a key typed.
    std::shared_ptr<os::RunLoopSource> source;
    std::unique_ptr<XConnectionWatch> watch;
    os::TimerHandle frameTimer;
    os::TimerHandle pollTimer;
    bool inPass = false;
    std::function<void()> quit;
    int badge = -1;

    // Asks for a pass on the main loop's next turn.
    void wake() {
        if (source && !inPass) {
            source->signalAndWake();
        }
    }
    // After a pass: a frame timer while animations run, the poll timer
    // where it is needed; nothing at all while the window is idle.
    void armTimers(WindowHost& host, bool animating) {
        if (!source) {
            return;
        }
        if (animating && !frameTimer.isValid()) {
            // Spent once it has fired, so the pass it runs arms the next.
            frameTimer = os::RunLoop::main().makeTimerAfter(kFrameInterval, {}, [this, &host] {
                frameTimer.reset();
                host.processEvents();
            });
        } else if (!animating) {
            frameTimer.reset();
        }
        const bool poll = !(watch && watch->isWatching()) || (textInput && inputMethodLooks > 0);
        if (poll && !pollTimer.isValid()) {
            pollTimer =
                os::RunLoop::main().makeTimerAfter(kPollInterval, kPollInterval, [this, &host] {
                    inputMethodLooks = std::max(0, inputMethodLooks - 1);
                    host.processEvents();
                });
        } else if (!poll) {
            pollTimer.reset();
        }
    }

    // The window shown or not: drawing stops while it is not, and the
    // whole screen is drawn once it is again.
    void setShown(bool on) {
        if (on == shown) {
            return;
        }
        shown = on;
        dirty = dirty || on;
        Application::sharedApplication().setScreenShown(on);
    }

    // Draws the part `rect` of the screen (points) into the window's surface
    // `target`, turned as the phone is; the pixels it covered in `changed`.
    void drawPart(SDL_Surface* target, const Rect& rect, const ScreenTurn& turn,
                  std::vector<SDL_Rect>& changed);
    // Draws the part `points` of the screen straight into the pixels `to`
    // of the window's surface, unturned, with no picture of its own between
    // (a window-sized one is 2.4 MB at scale 2, and was copied once more to
    // be shown); false, drawing nothing, when the surface's pixels are not
    // laid out as the drawing's.
    bool drawInPlace(SDL_Surface* target, const SDL_Rect& to, const Rect& points);
    // Draws what changed: everything, or only the application's damage.
    void drawChanges(bool everything);

    int quarters = 0;  // the turn the window shows

    Point toScreen(int x, int y) const {
        const Point p{x / options.scale, y / options.scale};
        return ScreenTurn::forDevice(Device::currentDevice().orientation())
            .toScreen(p, Screen::mainScreen().bounds().size);
    }
    // Turns the phone a quarter to the left or right.
    void turn(bool left) {
        auto& device = Device::currentDevice();
        const auto o = device.orientation();
        device.setOrientation(left ? ScreenTurn::turnedLeft(o) : ScreenTurn::turnedRight(o));
        dirty = true;
    }
    // The window's size follows the phone's turn.
    void fitTurn(const ScreenTurn& t) {
        if (t.quarters() == quarters) {
            return;
        }
        quarters = t.quarters();
        const Size s = t.windowSize(Screen::mainScreen().bounds().size);
        SDL_SetWindowSize(window, static_cast<int>(s.width * options.scale),
                          static_cast<int>(s.height * options.scale));
    }

    void updateTitle() {
        const int n = Application::sharedApplication().applicationIconBadgeNumber();
        if (n == badge || !window) {
            return;
        }
        badge = n;
        const std::string title =
            n > 0 ? options.title + " (" + std::to_string(n) + ")" : options.title;
        SDL_SetWindowTitle(window, title.c_str());
    }
};

WindowHost::WindowHost() : WindowHost(Options{}) {}

WindowHost::WindowHost(Options options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    LocalNotifications::shared().setPresenter(LocalNotifications::bannerPresenter());
    impl_->options.scale = impl_->options.scale > 1.5 ? 2 : 1;
    Application::sharedApplication().setScreenShown(true);
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    // The screen is drawn in memory already; the window's own surface
    // (shared memory with the display server) takes it as it is. Left to
    // itself SDL would put a GL texture between the two, which buys
    // nothing for one blit a frame and costs a GL driver's memory, threads
    // and start-up (a software one under a display server without a
    // screen). An explicit SDL_FRAMEBUFFER_ACCELERATION in the environment
    // still holds.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        impl_->error = std::string("no display: ") + SDL_GetError();
        return;
    }
    const int w = static_cast<int>(320 * impl_->options.scale);
    const int h = static_cast<int>(480 * impl_->options.scale);
    const auto& at = impl_->options.position;
    impl_->window =
        SDL_CreateWindow(impl_->options.title.c_str(), at ? at->x : int(SDL_WINDOWPOS_UNDEFINED),
                         at ? at->y : int(SDL_WINDOWPOS_UNDEFINED), w, h, SDL_WINDOW_SHOWN);
    if (!impl_->window) {
        impl_->error = std::string("cannot open a window: ") + SDL_GetError();
        return;
    }
    SDL_StopTextInput();
    auto& app = Application::sharedApplication();
    Screen::mainScreen().setScale(impl_->options.scale);
    Animator::shared().setMode(Animator::Mode::Timed);
    app.setUpdateHandler([impl = impl_.get()] {
        impl->updated = true;
        impl->wake();
    });
    Pasteboard::generalPasteboard().setStringHooks(
        [] {
            char* text = SDL_GetClipboardText();
            std::string s = text ? text : "";
            SDL_free(text);
            return s;
        },
        [](const std::string& s) { SDL_SetClipboardText(s.c_str()); });
    impl_->quit = [] { os::RunLoop::main().stop(); };
}

WindowHost::~WindowHost() {
    stop();
    if (impl_->window) {
        Application::sharedApplication().setUpdateHandler(nullptr);
        Application::sharedApplication().setScreenShown(true);
        Pasteboard::generalPasteboard().setStringHooks(nullptr, nullptr);
        Animator::shared().setMode(Animator::Mode::Immediate);
        SDL_DestroyWindow(impl_->window);
    }
    // The video subsystem stays up for the rest of the process: shutting it
    // down unloads the window system's libraries, and a later host starts
    // on the same connection.
}

bool WindowHost::isOpen() const {
    return impl_->window != nullptr;
}
const std::string& WindowHost::error() const {
    return impl_->error;
}
ImagePtr WindowHost::lastFrame() const {
    SDL_Surface* shown =
        impl_->drawn > 0 && impl_->window ? SDL_GetWindowSurface(impl_->window) : nullptr;
    SDL_Surface* copy =
        shown ? SDL_ConvertSurfaceFormat(shown, SDL_PIXELFORMAT_ARGB8888, 0) : nullptr;
    if (!copy) {
        return nullptr;
    }
    // ARGB8888 is B, G, R, A in memory; the screen is opaque.
    ImagePtr image = Image::imageWithPixels(copy->w, copy->h, gfx::PixelFormat::BGRX8,
                                            static_cast<const uint8_t*>(copy->pixels),
                                            static_cast<size_t>(copy->pitch), impl_->options.scale);
    SDL_FreeSurface(copy);
    return image;
}
int WindowHost::framesDrawn() const {
    return impl_->drawn;
}
void WindowHost::setQuitHandler(std::function<void()> handler) {
    impl_->quit = std::move(handler);
}
uint32_t WindowHost::windowID() const {
    return impl_->window ? SDL_GetWindowID(impl_->window) : 0;
}

unsigned long WindowHost::x11Window() const {
    if (!impl_->window) {
        return 0;
    }
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(impl_->window, &info) || info.subsystem != SDL_SYSWM_X11) {
        return 0;
    }
    return static_cast<unsigned long>(info.info.x11.window);
}

void WindowHost::start() {
    if (!impl_->window || impl_->source) {
        return;
    }
    impl_->source = os::RunLoop::main().addSource([this] { processEvents(); });
    if (const int fd = xConnectionOf(impl_->window); fd >= 0) {
        impl_->watch = std::make_unique<XConnectionWatch>(fd, impl_->source);
    }
    impl_->armTimers(*this, false);
    impl_->wake();
}

void WindowHost::stop() {
    impl_->watch.reset();
    impl_->frameTimer.reset();
    impl_->pollTimer.reset();
    if (auto source = std::move(impl_->source)) {
        source->invalidate();
    }
}

bool WindowHost::processEvents() {
    if (!impl_->window) {
        return false;
    }
    impl_->inPass = true;
    const bool drew = handleEvents();
    // Drawing talks to the display server, which may hand over events
    // on the way: they are read now, and another pass comes for them.
    SDL_PumpEvents();
    const bool more = SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) == SDL_TRUE;
    if (impl_->watch) {
        impl_->watch->done();
    }
    impl_->inPass = false;
    if (more || (impl_->shown && (impl_->dirty || impl_->updated))) {
        impl_->wake();
    }
    impl_->armTimers(*this, Animator::shared().hasRunningAnimations());
    return drew;
}

bool WindowHost::handleEvents() {
    auto& app = Application::sharedApplication();
    auto& keyboard = Keyboard::shared();
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
            case SDL_QUIT:
                if (impl_->quit) {
                    impl_->quit();
                }
                break;
            case SDL_WINDOWEVENT:
                if (e.window.windowID != windowID()) {
                    break;
                }
                if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
                    if (impl_->quit) {
                        impl_->quit();
                    }
                } else if (e.window.event == SDL_WINDOWEVENT_MINIMIZED ||
                           e.window.event == SDL_WINDOWEVENT_HIDDEN) {
                    impl_->setShown(false);
                    if (app.applicationState() != ApplicationState::Background) {
                        ApplicationBackground::suspend();
                    }
                } else if (e.window.event == SDL_WINDOWEVENT_RESTORED ||
                           e.window.event == SDL_WINDOWEVENT_SHOWN) {
                    impl_->setShown(true);
                    // Only back from the background: the first showing
                    // comes before the launch.
                    if (app.applicationState() == ApplicationState::Background) {
                        ApplicationBackground::applicationResume();
                    }
                    impl_->dirty = true;
                } else if (e.window.event == SDL_WINDOWEVENT_EXPOSED ||
                           e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                    impl_->dirty = true;
                }
                break;
            case SDL_MOUSEBUTTONDOWN:
                if (e.button.button == SDL_BUTTON_LEFT) {
                    impl_->mouseDown = true;
                    app.sendTouch(kTouchId, TouchPhase::Began,
                                  impl_->toScreen(e.button.x, e.button.y));
                }
                break;
            case SDL_MOUSEMOTION:
                if (impl_->mouseDown) {
                    app.sendTouch(kTouchId, TouchPhase::Moved,
                                  impl_->toScreen(e.motion.x, e.motion.y));
                }
                break;
            case SDL_MOUSEBUTTONUP:
                if (e.button.button == SDL_BUTTON_LEFT && impl_->mouseDown) {
                    impl_->mouseDown = false;
                    app.sendTouch(kTouchId, TouchPhase::Ended,
                                  impl_->toScreen(e.button.x, e.button.y));
                }
                break;
            case SDL_TEXTINPUT:
                keyboard.typeText(e.text.text);
                break;
            case SDL_KEYDOWN:
                impl_->inputMethodLooks = impl_->textInput ? kInputMethodLooks : 0;
                switch (e.key.keysym.sym) {
                    case SDLK_RETURN:
                    case SDLK_KP_ENTER:
                        keyboard.pressReturn();
                        break;
                    case SDLK_BACKSPACE:
                        keyboard.pressBackspace();
                        break;
                    case SDLK_F5:
                        app.sendShake();
                        break;
                    case SDLK_F6:
                    case SDLK_F7:
                        impl_->turn(e.key.keysym.sym == SDLK_F6);
                        break;
                    case SDLK_v:
                        if (e.key.keysym.mod & KMOD_CTRL) {
                            keyboard.typeText(Pasteboard::generalPasteboard().string());
                        }
                        break;
                    default:
                        break;
                }
                break;
            default:
                break;
        }
    }
    // Typed text reaches the phone's keyboard only while it is up.
    if (keyboard.isVisible() != impl_->textInput) {
        impl_->textInput = keyboard.isVisible();
        impl_->inputMethodLooks = 0;
        if (impl_->textInput) {
            SDL_StartTextInput();
        } else {
            SDL_StopTextInput();
        }
    }
    auto& animator = Animator::shared();
    if (animator.hasRunningAnimations()) {
        animator.tick();
        impl_->dirty = true;
    }
    impl_->updateTitle();
    // Nothing is drawn while the window is not shown: what changed is
    // drawn once it is again.
    if (!impl_->shown || (!impl_->dirty && !impl_->updated)) {
        return false;
    }
    impl_->drawChanges(false);
    return true;
}

void WindowHost::redraw() {
    if (impl_->window) {
        impl_->drawChanges(true);
    }
}

void WindowHost::Impl::drawChanges(bool everything) {
    auto& app = Application::sharedApplication();
    app.updateNow();
    const Application::Damage damage = app.takeDamage();
    everything = everything || dirty || damage.all;
    dirty = false;
    updated = false;
    const auto turn = ScreenTurn::forDevice(Device::currentDevice().orientation());
    everything = everything || turn.quarters() != quarters;
    fitTurn(turn);
    SDL_Surface* target = SDL_GetWindowSurface(window);
    if (!target) {
        return;
    }
    std::vector<SDL_Rect> changed;
    if (everything) {
        drawPart(target, Screen::mainScreen().bounds(), turn, changed);
    } else {
        for (const Rect& r : damage.rects) {
            drawPart(target, r, turn, changed);
        }
    }
    if (changed.empty()) {
        return;
    }
    ++drawn;
    SDL_UpdateWindowSurfaceRects(window, changed.data(), static_cast<int>(changed.size()));
}

void WindowHost::Impl::drawPart(SDL_Surface* target, const Rect& rect, const ScreenTurn& turn,
                                std::vector<SDL_Rect>& changed) {
    // On whole pixels, within the screen.
    const double scale = options.scale;
    const Rect screen = Screen::mainScreen().bounds();
    const Rect r = rect.intersection(screen);
    if (r.isEmpty()) {
        return;
    }
    const double x0 = std::floor(r.minX() * scale), y0 = std::floor(r.minY() * scale);
    const double x1 = std::ceil(r.maxX() * scale), y1 = std::ceil(r.maxY() * scale);
    const Rect pixels(x0, y0, x1 - x0, y1 - y0);
    const Rect points(x0 / scale, y0 / scale, pixels.width() / scale, pixels.height() / scale);
    const Rect place = turn.toWindow(
        pixels, Size{std::round(screen.width() * scale), std::round(screen.height() * scale)});
    SDL_Rect to{static_cast<int>(place.x()), static_cast<int>(place.y()),
                static_cast<int>(place.width()), static_cast<int>(place.height())};
    if (turn.quarters() == 0 && drawInPlace(target, to, points)) {
        changed.push_back(to);
        return;
    }
    // The picture lives only until it is in the window's surface: a second
    // window-sized picture (2.4 MB at scale 2) is not kept beside it.
    ImagePtr part = renderScreenImageInRect(scale, points);
    if (part && turn.quarters() != 0) {
        part = turnedImage(*part, turn);
    }
    if (!part) {
        return;
    }
    part->readPixels([&](const uint8_t* data, int w, int h, int stride) {
        SDL_Surface* src = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(data), w, h, 32,
                                                              stride, SDL_PIXELFORMAT_ARGB8888);
        if (src) {
            SDL_BlitSurface(src, nullptr, target, &to);
            SDL_FreeSurface(src);
            changed.push_back(to);
        }
    });
}

bool WindowHost::Impl::drawInPlace(SDL_Surface* target, const SDL_Rect& to, const Rect& points) {
    // Pixels of 32 bits whose bytes lie as the drawing's (blue, green, red,
    // then alpha or nothing), the part within the surface.
    const bool alike =
        target->format->BytesPerPixel == 4 && (target->format->format == SDL_PIXELFORMAT_ARGB8888 ||
                                               target->format->format == SDL_PIXELFORMAT_RGB888);
    if (!alike || target->pitch % 4 != 0 || to.x < 0 || to.y < 0 || to.w <= 0 || to.h <= 0 ||
        to.x + to.w > target->w || to.y + to.h > target->h ||
        (SDL_MUSTLOCK(target) && SDL_LockSurface(target) != 0)) {
        return false;
    }
    {
        uint8_t* at = static_cast<uint8_t*>(target->pixels) +
                      static_cast<ptrdiff_t>(to.y) * target->pitch +
                      static_cast<ptrdiff_t>(to.x) * 4;
        gfx::ImageContext context(at, to.w, to.h, target->pitch, options.scale);
        drawScreenInRect(context.context(), points);
    }
    if (SDL_MUSTLOCK(target)) {
        SDL_UnlockSurface(target);
    }
    return true;
}

}  // namespace ui

#include "platform/ui/StatusBar.h"

#include <cmath>
#include <ctime>

#include "platform/gfx/Text.h"
#include "platform/os/Clock.h"
#include "platform/os/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

namespace ui {

namespace {

class StatusBarView : public View {
  public:
    using View::View;

    void drawRect(GraphicsContext& ctx, const Rect& rect) override {
        const auto& app = Application::sharedApplication();
        const Rect b = bounds();
        const bool black = app.statusBarStyle() != StatusBarStyle::Default;
        if (black) {
            ctx.setFillColor(Color::colorWithWhite(
                0, app.statusBarStyle() == StatusBarStyle::BlackTranslucent ? 0.5 : 1));
            ctx.fillRect(b);
        } else {
            ctx.drawLinearGradient(
                gfx::Gradient({Color::colorWithWhite(0.87), Color::colorWithWhite(0.67)}), {0, 0},
                {0, b.height()},
                gfx::GradientDrawsBeforeStartLocation | gfx::GradientDrawsAfterEndLocation);
        }
        const Color ink = black ? Color::whiteColor() : Color::colorWithWhite(0.1);
        ctx.setFillColor(ink);
        const Font font = Font::boldSystemFontOfSize(12);
        const std::time_t t = std::chrono::system_clock::to_time_t(os::Clock::shared().wallNow());
        std::tm tm{};
        localtime_r(&t, &tm);
        char text[16];
        std::strftime(text, sizeof text, "%H:%M", &tm);
        const Size s = gfx::sizeWithFont(text, font);
        gfx::drawAtPoint(
            ctx, text,
            {std::round((b.width() - s.width) / 2), std::round((b.height() - s.height) / 2)}, font);
        gfx::drawAtPoint(ctx, "Zelvo", {6, std::round((b.height() - s.height) / 2)}, font);
        if (app.isNetworkActivityIndicatorVisible()) {
            for (int i = 0; i < 3; ++i) {
                ctx.fillEllipseInRect(Rect(50 + i * 5, b.height() / 2 - 1.5, 3, 3));
            }
        }
        // The battery.
        const Rect battery(b.width() - 30, 6, 22, 9);
        ctx.setStrokeColor(ink);
        ctx.setLineWidth(1);
        ctx.strokeRect(battery.insetBy(0.5, 0.5));
        ctx.fillRect(Rect(battery.maxX(), 8.5, 2, 4));
        ctx.fillRect(battery.insetBy(2, 2));
    }
};

}  // namespace

struct StatusBar::Impl {
    std::shared_ptr<Window> window;
    std::shared_ptr<StatusBarView> view;
    os::TimerHandle timer;  // redraws the clock when its minute changes
};

namespace {

// The wait until the wall clock's next minute, a little past it.
os::Duration untilNextMinute() {
    const auto now = os::Clock::shared().wallNow().time_since_epoch();
    const auto minute = std::chrono::duration_cast<os::Duration>(std::chrono::minutes(1));
    const auto into = std::chrono::duration_cast<os::Duration>(now) % minute;
    return minute - into + std::chrono::milliseconds(20);
}

}  // namespace

void StatusBar::armClock(Impl& impl) {
    impl.timer = os::RunLoop::main().makeTimerAfter(untilNextMinute(), {}, [&impl] {
        if (impl.view) {
            impl.view->setNeedsDisplay();
        }
        armClock(impl);
    });
}

StatusBar& StatusBar::shared() {
    static StatusBar* s = new StatusBar();
    return *s;
}

StatusBar::StatusBar() : impl_(std::make_unique<Impl>()) {}

Window* StatusBar::window() const {
    return impl_->window.get();
}

void StatusBar::update() {
    auto& app = Application::sharedApplication();
    bool anyWindow = false;
    for (auto& w : app.windows()) {
        anyWindow = anyWindow || w->windowLevel() == WindowLevelNormal;
    }
    const bool show = anyWindow && !app.isStatusBarHidden();
    if (!show) {
        // Hidden, its clock is not looked at: nothing wakes the program for it.
        impl_->timer.reset();
        if (impl_->window) {
            impl_->window->setHidden(true);
        }
        return;
    }
    if (!impl_->window) {
        impl_->window = std::make_shared<Window>();
        impl_->window->setWindowLevel(WindowLevelStatusBar);
        impl_->window->setPassesTouchesThrough(true);
        impl_->view = std::make_shared<StatusBarView>(Rect(0, 0, 320, 20));
        impl_->window->addSubview(impl_->view);
    }
    if (!impl_->timer.isValid()) {
        armClock(*impl_);
    }
    const Rect f = app.statusBarFrame();
    const auto o = app.statusBarOrientation();
    const double angle = o == InterfaceOrientation::LandscapeRight       ? M_PI / 2
                         : o == InterfaceOrientation::LandscapeLeft      ? -M_PI / 2
                         : o == InterfaceOrientation::PortraitUpsideDown ? M_PI
                                                                         : 0;
    impl_->view->setTransform(AffineTransform::makeRotation(angle));
    impl_->view->setBounds(Rect(0, 0, isLandscape(o) ? f.height() : f.width(), 20));
    impl_->view->setCenter(f.center());
    impl_->view->setNeedsDisplay();
    impl_->window->setHidden(false);
}

void StatusBar::reset() {
    impl_->timer.reset();
    if (impl_->window) {
        impl_->window->setHidden(true);
    }
    impl_->view.reset();
    impl_->window.reset();
}

}  // namespace ui

#include "platform/ui/LocalNotification.h"

#include <chrono>

#include "platform/os/RunLoop.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"

namespace ui {

namespace {

constexpr double kBannerHeight = 64;

// The banner: the notice's text over a dark band, tapped to open.
class Banner : public Window {
  public:
    explicit Banner(LocalNotification notification)
        : Window(Rect(0, 0, Screen::mainScreen().bounds().size.width, kBannerHeight)),
          notification_(std::move(notification)) {
        setWindowLevel(WindowLevelStatusBar + 1);
        setBackgroundColor(Color::colorWithRed(0.1, 0.1, 0.12, 0.92));
        const double width = bounds().size.width;
        auto body = std::make_shared<Label>(Rect(12, 8, width - 24, 32));
        body->setText(notification_.alertBody);
        body->setNumberOfLines(2);
        body->setFont(gfx::Font::boldSystemFontOfSize(14));
        body->setTextColor(Color::whiteColor());
        body->setBackgroundColor(Color::clearColor());
        addSubview(body);
        if (notification_.hasAction && !notification_.alertAction.empty()) {
            auto action = std::make_shared<Label>(Rect(12, 42, width - 24, 16));
            action->setText("slide to " + notification_.alertAction);
            action->setFont(gfx::Font::systemFontOfSize(12));
            action->setTextColor(Color::colorWithRed(0.75, 0.75, 0.8));
            action->setBackgroundColor(Color::clearColor());
            addSubview(action);
        }
        setAccessibilityLabel(notification_.alertBody);
    }
    void touchesEnded(const TouchSet&, const Event&) override;

    const LocalNotification notification_;
    os::TimerHandle timer;
};

std::shared_ptr<Banner>& banner() {
    static std::shared_ptr<Banner> shown;
    return shown;
}

void dismissBanner() {
    if (auto shown = std::move(banner())) {
        shown->setHidden(true);
    }
}

void Banner::touchesEnded(const TouchSet&, const Event&) {
    const LocalNotification notification = notification_;
    os::RunLoop::main().performSoon(dismissBanner);
    LocalNotifications::shared().open(notification);
}

}  // namespace

LocalNotifications& LocalNotifications::shared() {
    static LocalNotifications center;
    return center;
}

void LocalNotifications::presentLocalNotificationNow(const LocalNotification& notification) {
    presented_.push_back(notification);
    if (presenter_) {
        presenter_(notification);
    }
}

void LocalNotifications::open(const LocalNotification& notification) {
    if (open_) {
        open_(notification);
    }
}

void LocalNotifications::reset() {
    presented_.clear();
    presenter_ = nullptr;
    open_ = nullptr;
    dismissBanner();
}

LocalNotifications::Handler LocalNotifications::bannerPresenter() {
    return [](const LocalNotification& notification) {
        dismissBanner();
        auto shown = std::make_shared<Banner>(notification);
        shown->timer = os::RunLoop::main().makeTimerAfter(
            std::chrono::duration_cast<os::Duration>(std::chrono::duration<double>(kBannerSeconds)),
            os::Duration::zero(), [] { os::RunLoop::main().performSoon(dismissBanner); });
        banner() = shown;
        shown->setHidden(false);
    };
}

Window* LocalNotifications::currentBanner() {
    return banner().get();
}

}  // namespace ui

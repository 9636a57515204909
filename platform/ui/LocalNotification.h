#pragma once
// ui::LocalNotification: a notice the application raises for its user
// while it is in the background (an incoming call, a call on hold): a body,
// the title of the action that opens the application, a sound and user
// information the application reads back when it is opened from the notice.
//
// ui::LocalNotifications keeps every notice presented (tests read them),
// hands each to the presenter the host installs (the window host shows it
// as a banner over the screen for kBannerSeconds; a tap on the banner opens
// it), and tells the open handler (the program's application delegate)
// when the user opens one. Main thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/Value.h"

namespace ui {

class Window;

struct LocalNotification {
    std::string alertBody;
    std::string alertAction;
    bool hasAction = true;
    // A sound file's path, or empty for none.
    std::string soundName;
    os::Dictionary userInfo;
};

class LocalNotifications {
  public:
    static constexpr double kBannerSeconds = 4.0;
    using Handler = std::function<void(const LocalNotification&)>;

    static LocalNotifications& shared();

    void presentLocalNotificationNow(const LocalNotification& notification);
    const std::vector<LocalNotification>& presented() const { return presented_; }

    void setPresenter(Handler presenter) { presenter_ = std::move(presenter); }
    void setOpenHandler(Handler handler) { open_ = std::move(handler); }
    // The user opened the notice.
    void open(const LocalNotification& notification);

    // Forgets the notices, the presenter and the handler (tests).
    void reset();

    // The presenter of the window host: a banner window at the top of the
    // screen, above the status bar, gone after kBannerSeconds on the
    // process clock or when tapped (which opens the notice).
    static Handler bannerPresenter();
    // The banner shown now, if any.
    static Window* currentBanner();

  private:
    LocalNotifications() = default;
    std::vector<LocalNotification> presented_;
    Handler presenter_;
    Handler open_;
};

}  // namespace ui

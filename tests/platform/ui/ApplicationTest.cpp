#include <gtest/gtest.h>

#include <thread>

#include "platform/os/Files.h"
#include "platform/os/NotificationCenter.h"
#include "platform/os/RunLoopTimers.h"
#include "platform/ui/Application.h"
#include "platform/ui/ApplicationBackground.h"
#include "platform/ui/Device.h"
#include "platform/ui/NetworkActivity.h"
#include "platform/ui/Pasteboard.h"
#include "platform/ui/StatusBar.h"
#include "platform/ui/SystemSound.h"
#include "platform/ui/VideoRenderView.h"
#include "tests/platform/ui/UiFixture.h"

namespace {

using namespace ui;
using uitest::UiFixture;

class ApplicationTest : public UiFixture {};

TEST_F(ApplicationTest, OpensUrlsThroughTheInstalledHandler) {
    auto& app = Application::sharedApplication();
    EXPECT_FALSE(app.openURL("http://example.org/"));  // no handler yet
    std::vector<std::string> opened;
    app.setOpenURLHandler([&](const std::string& url) {
        opened.push_back(url);
        return url.rfind("http", 0) == 0;
    });
    EXPECT_TRUE(app.openURL("http://example.org/"));
    EXPECT_FALSE(app.openURL("xx-zmsgr:sendim?ann"));
    EXPECT_FALSE(app.openURL(""));
    EXPECT_EQ(opened, (std::vector<std::string>{"http://example.org/", "xx-zmsgr:sendim?ann"}));
    app.setApplicationIconBadgeNumber(5);
    EXPECT_EQ(app.applicationIconBadgeNumber(), 5);
}

TEST_F(ApplicationTest, StateChangesPostThePlatformsNotifications) {
    auto& app = Application::sharedApplication();
    std::vector<std::string> names;
    auto token = os::NotificationCenter::defaultCenter().addObserver(
        "", &app, [&](const os::Notification& n) { names.push_back(n.name); });
    struct Delegate : ApplicationDelegate {
        int launched = 0, terminating = 0;
        void applicationDidFinishLaunching(Application&) override { ++launched; }
        void applicationWillTerminate(Application&) override { ++terminating; }
    } delegate;
    app.setDelegate(&delegate);
    app.finishLaunching();
    app.changeState(ApplicationState::Background);
    app.changeState(ApplicationState::Active);
    app.terminate();
    EXPECT_EQ(delegate.launched, 1);
    EXPECT_EQ(delegate.terminating, 1);
    EXPECT_EQ(
        names,
        (std::vector<std::string>{
            ApplicationDidFinishLaunchingNotification, ApplicationDidBecomeActiveNotification,
            ApplicationWillResignActiveNotification, ApplicationDidEnterBackgroundNotification,
            ApplicationWillEnterForegroundNotification, ApplicationDidBecomeActiveNotification,
            ApplicationWillTerminateNotification}));
    app.setDelegate(nullptr);
}

TEST_F(ApplicationTest, TheKeepAliveHandlerRunsOnlyInTheBackground) {
    auto& app = Application::sharedApplication();
    int runs = 0;
    EXPECT_FALSE(ApplicationBackground::setKeepAliveTimeout(
        599, [&] { ++runs; }));  // under the platform's least
    EXPECT_FALSE(ApplicationBackground::setKeepAliveTimeout(600, nullptr));
    EXPECT_EQ(ApplicationBackground::keepAliveTimeout(), 0);
    app.finishLaunching();
    ASSERT_TRUE(ApplicationBackground::setKeepAliveTimeout(600, [&] { ++runs; }));
    advance(std::chrono::seconds(1200));
    EXPECT_EQ(runs, 0);  // active

    ApplicationBackground::applicationSuspend();
    EXPECT_EQ(app.applicationState(), ApplicationState::Background);
    advance(std::chrono::seconds(599));
    EXPECT_EQ(runs, 0);
    advance(std::chrono::seconds(1));
    EXPECT_EQ(runs, 1);
    advance(std::chrono::seconds(600));
    EXPECT_EQ(runs, 2);

    ApplicationBackground::applicationResume();
    EXPECT_EQ(app.applicationState(), ApplicationState::Active);
    advance(std::chrono::seconds(1200));
    EXPECT_EQ(runs, 2);
    ApplicationBackground::applicationSuspend();
    ApplicationBackground::clearKeepAliveTimeout();
    advance(std::chrono::seconds(1200));
    EXPECT_EQ(runs, 2);
}

TEST_F(ApplicationTest, TheSuspendHookStandsBeforeThePlatformsSuspend) {
    auto& app = Application::sharedApplication();
    app.finishLaunching();
    int hooked = 0;
    ApplicationBackground::setSuspendHook([&] {
        ++hooked;
        ApplicationBackground::applicationSuspend();
    });
    ApplicationBackground::suspend();
    EXPECT_EQ(hooked, 1);
    EXPECT_EQ(app.applicationState(), ApplicationState::Background);
    ApplicationBackground::applicationResume();
    ApplicationBackground::setSuspendHook(nullptr);
    ApplicationBackground::suspend();
    EXPECT_EQ(hooked, 1);
    EXPECT_EQ(app.applicationState(), ApplicationState::Background);
}

class Rotating : public ViewController {
  public:
    std::vector<std::string> calls;
    bool shouldAutorotateToInterfaceOrientation(InterfaceOrientation o) const override {
        return o != InterfaceOrientation::PortraitUpsideDown;
    }
    void willRotateToInterfaceOrientation(InterfaceOrientation o, double) override {
        calls.push_back("will " + std::to_string(static_cast<int>(o)));
    }
    void didRotateFromInterfaceOrientation(InterfaceOrientation o) override {
        calls.push_back("did from " + std::to_string(static_cast<int>(o)));
    }
};

TEST_F(ApplicationTest, TurningTheDeviceTurnsTheInterfaceWhenAllowed) {
    auto vc = std::make_shared<Rotating>();
    showController(vc);
    auto& device = Device::currentDevice();
    EXPECT_EQ(device.systemName(), "Linux");
    device.setOrientation(DeviceOrientation::PortraitUpsideDown);  // refused
    EXPECT_EQ(Application::sharedApplication().statusBarOrientation(),
              InterfaceOrientation::Portrait);
    device.setOrientation(DeviceOrientation::LandscapeLeft);
    EXPECT_EQ(Application::sharedApplication().statusBarOrientation(),
              InterfaceOrientation::LandscapeRight);
    EXPECT_EQ(vc->calls, (std::vector<std::string>{"will 3", "did from 1"}));
    // The root view is 480 wide, turned to fill the screen beside the status bar.
    EXPECT_EQ(vc->view()->bounds().size, (Size{480, 300}));
    EXPECT_EQ(Application::sharedApplication().statusBarFrame(), Rect(300, 0, 20, 480));
    EXPECT_EQ(vc->view()->convertRectToView(vc->view()->bounds(), nullptr).integral(),
              Rect(0, 0, 300, 480));
}

TEST_F(ApplicationTest, PasteboardAndSystemSounds) {
    auto& pb = Pasteboard::generalPasteboard();
    pb.setString("Ann: hello");
    EXPECT_EQ(pb.string(), "Ann: hello");
    EXPECT_EQ(pb.changeCount(), 1);
    EXPECT_FALSE(SystemSound::vibrate());  // no sound layer installed
    const std::string path = os::joinPath(root, "ring.wav");
    ASSERT_TRUE(os::writeFileAtomically(path, "RIFF"));
    const SystemSoundID id = SystemSound::createSystemSoundID(path);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(SystemSound::createSystemSoundID(os::joinPath(root, "missing.wav")), 0u);
    std::vector<std::pair<SystemSoundID, std::string>> played;
    SystemSound::setPlayer(
        [&](SystemSoundID s, const std::string& p) { played.emplace_back(s, p); });
    EXPECT_TRUE(SystemSound::playSystemSound(id));
    EXPECT_TRUE(SystemSound::vibrate());
    EXPECT_FALSE(SystemSound::playSystemSound(id + 100));
    SystemSound::setPlayer(nullptr);
    SystemSound::disposeSystemSoundID(id);
    ASSERT_EQ(played.size(), 2u);
    EXPECT_EQ(played[0], std::make_pair(id, path));
    EXPECT_EQ(played[1].first, SystemSoundIDVibrate);
}

TEST_F(ApplicationTest, VideoViewShowsFramesFromAnotherThread) {
    auto video = std::make_shared<VideoRenderView>(Rect(0, 0, 40, 40));
    video->setContentMode(ContentMode::ScaleToFill);
    showView(video);
    std::thread sender([v = video] {
        std::vector<uint8_t> red(4 * 4 * 4);
        for (size_t i = 0; i < red.size(); i += 4) {
            red[i] = 255;
            red[i + 3] = 255;
        }
        for (int i = 0; i < 3; ++i) {
            v->submitFrame(4, 4, gfx::PixelFormat::RGBA8, red.data(), 16);
        }
    });
    sender.join();
    EXPECT_EQ(video->framesShown(), 0u);  // shown on the main loop
    pump();
    EXPECT_GE(video->framesShown(), 1u);
    EXPECT_EQ(host->renderView(*video)->pixelAt(20, 20), (gfx::Pixel{255, 0, 0, 255}));
}

TEST_F(ApplicationTest, TheNetworkActivityIndicatorShowsWhileAnyOfItsUsersLoads) {
    auto& app = Application::sharedApplication();
    auto first = std::make_unique<NetworkActivity>();
    EXPECT_TRUE(app.isNetworkActivityIndicatorVisible());  // on the main thread: at once
    // A second user on another thread starts and ends while the first loads.
    std::thread other([] { NetworkActivity second; });
    other.join();
    pump();
    EXPECT_TRUE(app.isNetworkActivityIndicatorVisible());
    EXPECT_EQ(NetworkActivity::users(), 1);

    // The first ends while another thread's user still loads.
    std::unique_ptr<NetworkActivity> held;
    std::thread taker([&held] { held = std::make_unique<NetworkActivity>(); });
    taker.join();
    first.reset();
    pump();
    EXPECT_TRUE(app.isNetworkActivityIndicatorVisible());
    std::thread ender([&held] { held.reset(); });
    ender.join();
    pump();
    EXPECT_FALSE(app.isNetworkActivityIndicatorVisible());
}

// The status bar's clock is looked at each minute only while the bar shows:
// a program with the bar hidden is not woken for it.
TEST_F(ApplicationTest, TheStatusBarsClockWakesTheProgramOnlyWhileTheBarShows) {
    auto& app = Application::sharedApplication();
    const auto minuteTimers = [] {
        size_t n = 0;
        for (const auto& t : os::scheduledTimers(os::RunLoop::main())) {
            n += t.wait <= std::chrono::seconds(61) ? 1 : 0;
        }
        return n;
    };
    showView(std::make_shared<View>(Rect(0, 0, 320, 460)));
    pump();
    ASSERT_TRUE(StatusBar::shared().window());
    EXPECT_EQ(minuteTimers(), 1u);  // the clock's next minute
    app.setStatusBarHidden(true);
    pump();
    EXPECT_EQ(minuteTimers(), 0u);
    advance(std::chrono::minutes(3));
    EXPECT_EQ(minuteTimers(), 0u);
    app.setStatusBarHidden(false);
    pump();
    EXPECT_EQ(minuteTimers(), 1u);
    EXPECT_FALSE(StatusBar::shared().window()->isHidden());
}

}  // namespace

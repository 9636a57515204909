// Local notifications: every notice recorded, the window host's banner
// shown over the screen, opened by a tap and gone after its time.

#include "platform/ui/LocalNotification.h"

#include <gtest/gtest.h>

#include "platform/ui/Window.h"
#include "tests/platform/ui/UiFixture.h"

namespace {

class LocalNotificationTest : public uitest::UiFixture {
  protected:
    void SetUp() override {
        UiFixture::SetUp();
        ui::LocalNotifications::shared().reset();
    }
    void TearDown() override {
        ui::LocalNotifications::shared().reset();
        UiFixture::TearDown();
    }
    static ui::LocalNotification notice(const std::string& body) {
        ui::LocalNotification n;
        n.alertBody = body;
        n.alertAction = "Accept";
        n.userInfo.set("IncomingCall", "bob");
        return n;
    }
};

TEST_F(LocalNotificationTest, NoticesAreRecordedWithoutAPresenter) {
    auto& center = ui::LocalNotifications::shared();
    center.presentLocalNotificationNow(notice("one"));
    center.presentLocalNotificationNow(notice("two"));
    ASSERT_EQ(center.presented().size(), 2u);
    EXPECT_EQ(center.presented()[1].alertBody, "two");
    EXPECT_EQ(center.presented()[0].userInfo.stringFor("IncomingCall"), "bob");
    EXPECT_EQ(ui::LocalNotifications::currentBanner(), nullptr);
}

TEST_F(LocalNotificationTest, TheBannerOpensTheNoticeWhenTapped) {
    auto& center = ui::LocalNotifications::shared();
    center.setPresenter(ui::LocalNotifications::bannerPresenter());
    std::vector<std::string> opened;
    center.setOpenHandler([&](const ui::LocalNotification& n) {
        opened.push_back(n.userInfo.stringFor("IncomingCall"));
    });
    center.presentLocalNotificationNow(notice("bob is calling you..."));
    ui::Window* banner = ui::LocalNotifications::currentBanner();
    ASSERT_NE(banner, nullptr);
    EXPECT_FALSE(banner->isHidden());
    host->update();
    EXPECT_NE(host->findViewWithAccessibilityLabel("bob is calling you..."), nullptr);
    host->tap(ui::Point(160, 30));
    pump();
    EXPECT_EQ(opened, std::vector<std::string>{"bob"});
    EXPECT_EQ(ui::LocalNotifications::currentBanner(), nullptr);
}

TEST_F(LocalNotificationTest, AnUnopenedBannerGoesAfterItsTimeAndANewOneReplacesIt) {
    auto& center = ui::LocalNotifications::shared();
    center.setPresenter(ui::LocalNotifications::bannerPresenter());
    center.presentLocalNotificationNow(notice("first"));
    advance(std::chrono::seconds(2));
    center.presentLocalNotificationNow(notice("second"));
    ASSERT_NE(ui::LocalNotifications::currentBanner(), nullptr);
    EXPECT_EQ(ui::LocalNotifications::currentBanner()->accessibilityLabel(), "second");
    advance(std::chrono::milliseconds(3900));
    ASSERT_NE(ui::LocalNotifications::currentBanner(), nullptr);
    advance(std::chrono::milliseconds(100));
    EXPECT_EQ(ui::LocalNotifications::currentBanner(), nullptr);
}

}  // namespace

// The sign-in screen against the network stand-in: the right password
// signs in and switches to the main interface, a wrong one shows the
// credential manager's failure and lets the user try again; the stored
// token, the invisible choice and the refused IDs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "app/model/controllers/KLContactController.h"
#include "app/settings/KLAccountSettingsViewController.h"
#include "app/shell/KLAppPreferences.h"
#include "app/shell/KLCredentialManagerZelvo.h"
#include "platform/gfx/Image.h"
#include "platform/os/Reachability.h"
#include "platform/ui/Button.h"
#include "tests/app/settings/SettingsFixture.h"

namespace settingstest {
namespace {

class KLAccountSettingsTest : public SettingsFixture {
  protected:
    std::shared_ptr<KLAccountSettingsViewController> showScreen() {
        auto screen = std::make_shared<KLAccountSettingsViewController>();
        showController(screen);
        pump();
        host->update();
        return screen;
    }
    void typeCredentials(KLAccountSettingsViewController& screen, const std::string& id,
                         const std::string& password) {
        screen.usernameField()->setText(id);
        screen.passwordField()->setText(password);
    }
    std::vector<std::string> requestsOf(const char* name) const {
        std::vector<std::string> out;
        for (const auto& r : standIn->requestsTo(std::string("/config/") + name)) {
            out.push_back(r.query);
        }
        return out;
    }
};

TEST_F(KLAccountSettingsTest, TheRightPasswordSignsInAndSwitchesToTheMainInterface) {
    bool initial = false;
    auto token = os::NotificationCenter::defaultCenter().addObserver(
        kKLAccountSettingsCompletedInitial, nullptr,
        [&](const os::Notification&) { initial = true; });
    auto screen = showScreen();
    EXPECT_EQ(screen->usernameField()->text(), "");
    EXPECT_EQ(screen->passwordField()->text(), "");
    typeCredentials(*screen, "Ali!ce@Zelvo.com", alice.password);
    ASSERT_TRUE(host->tapView(*screen->signInButton()));
    EXPECT_FALSE(screen->signInButton()->isEnabled()) << "no second tap while signing in";
    ASSERT_TRUE(pumpUntil([&] { return initial; }));
    EXPECT_EQ(settings->calls, std::vector<std::string>{"switchToMainUI"});
    EXPECT_TRUE(screen->signInButton()->isEnabled());
    auto manager = KLCredentialManagerZelvo::defaultManager();
    EXPECT_EQ(manager->userName(), "alice") << "the ID was normalised";
    EXPECT_TRUE(manager->haveCredentials());
    auto preferences = KLAppPreferences::sharedPreferences();
    EXPECT_EQ(preferences->lastUserName(), "alice");
    EXPECT_EQ(preferences->presenceState(), 1);
    EXPECT_TRUE(alerts.empty());
}

TEST_F(KLAccountSettingsTest, AWrongPasswordShowsTheFailureAndLetsTheUserTryAgain) {
    auto screen = showScreen();
    typeCredentials(*screen, "alice", "not the password");
    screen->saveSettings();
    ASSERT_TRUE(pumpUntil([&] { return !alerts.empty(); }));
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].substr(0, alerts[0].find('|')), "Sign-In Problem");
    ASSERT_TRUE(pumpUntil([&] { return screen->signInButton()->isEnabled(); }));
    EXPECT_TRUE(screen->passwordField()->isFirstResponder());
    EXPECT_EQ(screen->passwordField()->text(), "not the password") << "the fields stay";
    EXPECT_TRUE(settings->calls.empty());
    EXPECT_FALSE(KLCredentialManagerZelvo::defaultManager()->haveCredentials());
}

TEST_F(KLAccountSettingsTest, StoredCredentialsSignInWithTheTokenUntilTheFieldsChange) {
    storeCredentials(alice);
    auto screen = showScreen();
    EXPECT_EQ(screen->usernameField()->text(), "alice");
    EXPECT_EQ(screen->passwordField()->text(), kKLAccountSettingsStoredPasswordMarker);
    screen->saveSettings();
    ASSERT_TRUE(pumpUntil([&] { return !settings->calls.empty(); }));
    EXPECT_TRUE(requestsOf("pwtoken_get").empty()) << "no password was sent";
    EXPECT_EQ(requestsOf("pwtoken_login").size(), 1u);
}

TEST_F(KLAccountSettingsTest, InvisibleIsStoredAndShownAtTheNextStart) {
    auto screen = showScreen();
    EXPECT_FALSE(screen->signInAsInvisible());
    EXPECT_EQ(screen->signInAsInvisibleCheckbox()->accessibilityValue(), "Unchecked");
    screen->handleCheckbox();
    EXPECT_EQ(screen->signInAsInvisibleCheckbox()->accessibilityValue(), "Checked");
    typeCredentials(*screen, "alice", alice.password);
    screen->saveSettings();
    ASSERT_TRUE(pumpUntil([&] { return !settings->calls.empty(); }));
    auto preferences = KLAppPreferences::sharedPreferences();
    EXPECT_EQ(preferences->presenceState(), 6);
    EXPECT_TRUE(preferences->signInInvisible());
    EXPECT_TRUE(KLAccountSettingsViewController().signInAsInvisible());
}

TEST_F(KLAccountSettingsTest, TheInvisibleCheckboxsTitleStandsOutFromTheBackground) {
    ASSERT_NO_FATAL_FAILURE(copyImagesIntoBundle({"sign_in_bg.png"}));
    auto screen = showScreen();
    const auto background = ui::Image::imageNamed("sign_in_bg.png");
    ASSERT_TRUE(background);
    // Where the checkbox ends up once the screen has opened: the controls
    // stand at y 219, the checkbox's middle 24 points into it.
    ui::Button& box = *screen->signInAsInvisibleCheckbox();
    const double y = 219 + box.frame().y() + 24;
    const double scale = background->scale();
    const gfx::Pixel under = background->pixelAt(int(160 * scale), int(y * scale));
    // Relative luminance (sRGB), as legibility measures count it.
    const auto luminance = [](double r, double g, double b) {
        const auto linear = [](double c) {
            return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
    };
    const double br = under.r / 255.0, bg = under.g / 255.0, bb = under.b / 255.0;
    const ui::Color title = box.titleColorForState(ui::ControlStateNormal);
    const double a = title.alpha();
    const double text = luminance(title.red() * a + br * (1 - a), title.green() * a + bg * (1 - a),
                                  title.blue() * a + bb * (1 - a));
    const double ground = luminance(br, bg, bb);
    const double contrast = (std::max(text, ground) + 0.05) / (std::min(text, ground) + 0.05);
    EXPECT_GE(contrast, 3.0) << "the title on its background";
}

TEST_F(KLAccountSettingsTest, NothingIsSentForAnEmptyOrInvalidIDOrPassword) {
    auto screen = showScreen();
    struct Case {
        const char* id;
        const char* password;
    };
    for (const Case& c : {Case{"", "pw"}, Case{"!!!", "pw"}, Case{"alice", ""}}) {
        typeCredentials(*screen, c.id, c.password);
        screen->saveSettings();
        pump();
        EXPECT_TRUE(screen->usernameField()->isFirstResponder()) << c.id;
    }
    EXPECT_TRUE(requestsOf("pwtoken_get").empty());
    EXPECT_TRUE(screen->signInButton()->isEnabled());
}

TEST_F(KLAccountSettingsTest, WithoutANetworkTheScreenSaysSoAndSendsNothing) {
    os::Reachability::setProbe([](const std::string&) { return 0u; });
    auto screen = showScreen();
    pump();
    EXPECT_EQ(topAlert().substr(0, topAlert().find('|')), "No Internet Connection")
        << "after the opening animation";
    ASSERT_TRUE(tapAlertButton("Continue"));
    typeCredentials(*screen, "alice", alice.password);
    screen->saveSettings();
    pump();
    EXPECT_EQ(topAlert().substr(0, topAlert().find('|')), "No Internet Connection");
    EXPECT_TRUE(requestsOf("pwtoken_get").empty());
}

}  // namespace
}  // namespace settingstest

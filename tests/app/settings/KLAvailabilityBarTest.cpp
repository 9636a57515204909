// The availability bar and the settings tab's availability against the
// network stand-in: a status message typed in the bar, and an availability
// chosen in the settings tab, reach the stand-in and are seen by a second
// user's backend; the bar's modes, its editor and the link field's rules.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/contacts/KLNavigationController.h"
#include "app/model/KLStatusMessage.h"
#include "app/model/controllers/KLChatController.h"
#include "app/model/controllers/KLContactController.h"
#include "app/settings/KLAvailabilityBarController.h"
#include "app/settings/KLSettingsTabNavigationController.h"
#include "app/settings/KLSettingsTabTableViewController.h"
#include "app/shell/KLAppPreferences.h"
#include "app/webservices/ZMIdentity.h"
#include "platform/gfx/Text.h"
#include "platform/os/NotificationCenter.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableViewCell.h"
#include "tests/app/settings/SettingsFixture.h"

namespace settingstest {
namespace {

class KLAvailabilityBarTest : public SettingsFixture {
  protected:
    // alice and bob are buddies; bob's backend and the shared one (alice) are signed in.
    void signInBuddies() {
        auto a = peer("alice");
        auto b = peer("bob");
        for (auto [x, y] : {std::pair{a.get(), b.get()}, std::pair{b.get(), a.get()}}) {
            x->service->addBuddy(ZMIdentity::identityWithUid(y->user, kZMCloudZelvo),
                                 ZMIdentity::identityWithUid(x->user, kZMCloudZelvo), "Friends",
                                 "hi", std::nullopt);
            settle(*x->service);
            y->service->acceptBuddyAuthorization(
                ZMIdentity::identityWithUid(x->user, kZMCloudZelvo),
                ZMIdentity::identityWithUid(y->user, kZMCloudZelvo), "");
            settle(*y->service);
        }
        bob = signIn("bob");
        alice = signInShared("alice");
        KLAppPreferences::sharedPreferences()->setPresenceState(1);
    }
    // A screen in a navigation controller showing a bar handed to the controller.
    void showBar() {
        screen = std::make_shared<ui::ViewController>();
        screen->navigationItem().setRightBarButtonItem(
            std::make_shared<ui::BarButtonItem>("Edit", ui::BarButtonItemStyle::Plain, nullptr));
        showController(std::make_shared<KLNavigationController>(screen));
        bar = KLAvailabilityBarController::makeBar(ui::Rect(0, 0, 320, 33));
        screen->view()->addSubview(bar);
        bars = KLAvailabilityBarController::sharedController();
        bars->hostDidAppear(screen.get(), bar);
        host->update();
    }
    void TearDown() override {
        alice.reset();
        bob.reset();
        SettingsFixture::TearDown();
    }
    void seenByBob() {
        settle(*alice->messengerService());
        poll(*bob);
    }

    std::shared_ptr<KLBackendIMZelvo> alice;
    std::shared_ptr<KLBackendIMZelvo> bob;
    std::shared_ptr<ui::ViewController> screen;
    std::shared_ptr<KLAvailabilityBar> bar;
    std::shared_ptr<KLAvailabilityBarController> bars;
};

TEST_F(KLAvailabilityBarTest, AStatusTypedInTheBarIsSeenByABuddysBackend) {
    signInBuddies();
    showBar();
    EXPECT_EQ(bars->mode(), 3) << "connected, no status yet: the prompt";
    ASSERT_TRUE(host->tapView(*bar));
    ASSERT_EQ(bars->mode(), 6);
    ASSERT_TRUE(bar->input());
    EXPECT_TRUE(bar->input()->isFirstResponder());
    EXPECT_EQ(screen->navigationItem().rightBarButtonItem()->title(), "")
        << "Done replaced the host's button";
    bar->input()->setText("Out for lunch");
    bars->setStatusMessage();
    EXPECT_EQ(bars->mode(), 4);
    EXPECT_EQ(screen->navigationItem().rightBarButtonItem()->title(), "Edit");
    EXPECT_EQ(bar->label().text(), "Out for lunch");

    seenByBob();
    auto status = KLContactController::sharedController()->statusMessageForIdentity(zim("alice"));
    ASSERT_TRUE(status) << "bob's backend got alice's presence";
    EXPECT_EQ(status->text(), "Out for lunch");
}

TEST_F(KLAvailabilityBarTest, AnAvailabilityChosenInTheSettingsTabIsSeenByABuddysBackend) {
    signInBuddies();
    showBar();
    auto tab = std::make_shared<KLSettingsTabNavigationController>();
    showController(tab);
    auto& table = tab->settingsTable();
    EXPECT_EQ(table.presenceState(), 0);
    table.tableViewDidSelectRowAtIndexPath(table.tableView(), ui::IndexPath(1, 1));
    EXPECT_EQ(KLAppPreferences::sharedPreferences()->presenceState(), 3);
    EXPECT_EQ(table.presenceState(), 1);
    host->update();
    auto* busy = table.tableView().cellForRowAtIndexPath(ui::IndexPath(1, 1));
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->accessoryType(), ui::TableViewCellAccessoryType::Checkmark);
    seenByBob();
    EXPECT_EQ(KLContactController::sharedController()->availabilityForIdentity(zim("alice")), 3);

    table.tableViewDidSelectRowAtIndexPath(table.tableView(), ui::IndexPath(1, 2));
    EXPECT_EQ(bars->mode(), 4) << "invisible: the bar shows it";
    bars->availabilityBarTapped();
    EXPECT_EQ(bars->mode(), 4) << "no editor while invisible";
}

TEST_F(KLAvailabilityBarTest, CancelAndACallLeaveTheStoredStatusAlone) {
    signInBuddies();
    showBar();
    KLChatController::sharedController()->setSelfStatusMessage(KLStatusMessage("Reading"));
    EXPECT_EQ(bars->mode(), 4);
    bars->availabilityBarTapped();
    ASSERT_EQ(bars->mode(), 6);
    EXPECT_EQ(bar->input()->text(), "Reading");
    bar->input()->setText("Something else");
    bars->cancelSetStatusMessage();
    EXPECT_EQ(bars->mode(), 4);
    EXPECT_EQ(KLChatController::sharedController()->selfStatusMessage()->text(), "Reading");

    bars->availabilityBarTapped();
    os::NotificationCenter::defaultCenter().post(kKLMediaControllerDelegateDidStartCalling);
    EXPECT_EQ(bars->mode(), 4) << "a call closes the editor as Cancel does";
}

TEST_F(KLAvailabilityBarTest, TheLinkFieldKeepsItsPrefixAndFiltersTheStoredLinks) {
    signInBuddies();
    showBar();
    bars->availabilityBarTapped();
    ui::TextField* link = bars->urlInput();
    ASSERT_TRUE(link);
    link->becomeFirstResponder();
    EXPECT_EQ(link->text(), "http://");
    const size_t stored = bars->matchingURLs().size();
    struct Case {
        os::Range range;
        const char* replacement;
        bool accepted;
    };
    const Case cases[] = {
        {{0, 7}, "", false},      // removing the prefix
        {{0, 1}, "x", false},     // breaking it
        {{7, 0}, "ZZZZZ", true},  // a filter no stored link holds
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bars->textFieldShouldChangeCharactersInRange(*link, c.range, c.replacement),
                  c.accepted)
            << c.replacement;
    }
    EXPECT_TRUE(bars->matchingURLs().empty());
    EXPECT_FALSE(bars->textFieldShouldClear(*link));
    EXPECT_EQ(link->text(), "http://");
    EXPECT_EQ(bars->matchingURLs().size(), stored);

    link->setText("https://example.org/menu");
    bar->input()->setText("");
    bars->setStatusMessage();
    auto status = KLChatController::sharedController()->selfStatusMessage();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->url(), "https://example.org/menu") << "a link alone is the text as well";
}

TEST_F(KLAvailabilityBarTest, TheBarsTitlesAndTheLoginSequence) {
    const std::pair<int, const char*> titles[] = {
        {1, "Available"},    {2, "Idle"},          {3, "Busy"},
        {4, "Mobile"},       {5, "Not Connected"}, {6, "Invisible to Everyone"},
        {0, "Not Connected"}};
    for (const auto& [availability, title] : titles) {
        EXPECT_EQ(KLAvailabilityBar::titleForAvailability(availability), title);
    }
    showBar();
    EXPECT_EQ(bars->mode(), 0);
    EXPECT_EQ(bar->label().text(), "Connecting\u2026");
    EXPECT_TRUE(bar->activityIndicator());
    signInBuddies();
    EXPECT_EQ(bars->mode(), 2) << "the availability title after the login";
    advance(std::chrono::milliseconds(1800));
    pump();
    EXPECT_EQ(bars->mode(), 3);
    EXPECT_FALSE(bar->activityIndicator());
}

TEST_F(KLAvailabilityBarTest, ASessionTakenUpAgainLeavesNoSpinnerTurningUnderTheStatusField) {
    showBar();
    EXPECT_EQ(bars->mode(), 0);
    ASSERT_TRUE(bar->activityIndicator());
    EXPECT_TRUE(bar->activityIndicator()->isAnimating());
    // A saved session is taken up without a sign-in: the own status comes
    // while the bar still has the look it was made with.
    os::NotificationCenter::defaultCenter().post(kSelfStatusDidChangeNotification, nullptr);
    pump();
    host->update();
    EXPECT_EQ(bars->mode(), 3);
    EXPECT_FALSE(bar->activityIndicator()) << "a spinner under the field, turning for nobody";
}

TEST_F(KLAvailabilityBarTest, TheSettingsRowsShowTheirWholeNamesInOneFont) {
    auto tab = std::make_shared<KLSettingsTabNavigationController>();
    showController(tab);
    auto& settingsTable = tab->settingsTable();
    auto& table = settingsTable.tableView();
    std::vector<std::string> cut;
    std::set<double> sizes;
    for (const int section : {kKLSettingsSectionOptions, kKLSettingsSectionAbout}) {
        for (int row = 0; row < table.numberOfRowsInSection(section); ++row) {
            const ui::IndexPath ip(section, row);
            table.scrollToRowAtIndexPath(ip, ui::TableViewScrollPosition::Middle, false);
            host->update();
            auto* cell = table.cellForRowAtIndexPath(ip);
            ASSERT_NE(cell, nullptr) << section << "/" << row;
            cell->layoutIfNeeded();
            const ui::Label& label = cell->textLabel();
            const double width = label.bounds().width();
            // The size the label draws its text at: its own, or the one it
            // shrinks to when it may.
            double size = label.font().pointSize();
            if (label.adjustsFontSizeToFitWidth()) {
                size = gfx::fittingFontSize(label.text(), label.font(), label.minimumFontSize(),
                                            width);
            }
            if (gfx::sizeWithFont(label.text(), label.font().fontWithSize(size)).width > width) {
                cut.push_back(label.text());
            }
            sizes.insert(label.font().pointSize());
        }
    }
    EXPECT_TRUE(cut.empty()) << cut.front() << " is cut";
    EXPECT_EQ(sizes.size(), 1u) << "the rows' names in " << sizes.size() << " sizes";
}

TEST_F(KLAvailabilityBarTest, TheAvailabilityDotsStandInsideTheirGroup) {
    ASSERT_NO_FATAL_FAILURE(copyImagesIntoBundle(kAvailabilityDots));
    auto tab = std::make_shared<KLSettingsTabNavigationController>();
    showController(tab);
    EXPECT_EQ(iconsOnTheBorder(tab->settingsTable().tableView(), kKLSettingsSectionAvailability),
              std::vector<std::string>{});
}

TEST_F(KLAvailabilityBarTest, TheSettingsSwitchesStoreTheirPreferences) {
    auto tab = std::make_shared<KLSettingsTabNavigationController>();
    showController(tab);
    auto& table = tab->settingsTable();
    auto preferences = KLAppPreferences::sharedPreferences();
    table.switchValueChangeAbout(kKLSettingsDebugLogsTag, true);
    EXPECT_EQ(preferences->ZMSDKLogLevel(), 0);
    table.switchValueChangeAbout(kKLSettingsDebugLogsTag, false);
    EXPECT_EQ(preferences->ZMSDKLogLevel(), 2);
    EXPECT_EQ(settings->calls, (std::vector<std::string>{"log level 0", "log level 6"}));
    table.switchValueChangeOptions(kKLSettingsShakeToJoltTag, false);
    EXPECT_FALSE(preferences->shakeToJolt());
    EXPECT_TRUE(ui::Application::sharedApplication().applicationSupportsShakeToEdit());
    table.switchValueChangeOptions(kKLSettingsOfflineContactsTag, false);
    EXPECT_FALSE(preferences->displayOfflineContacts());
    EXPECT_EQ(table.sortLabelTextForIndexPath(ui::IndexPath(2, 2)), "First, Last");
    preferences->setContactsSortOrdering(1);
    EXPECT_EQ(table.sortLabelTextForIndexPath(ui::IndexPath(2, 2)), "Last, First");
    EXPECT_EQ(table.sortLabelTextForIndexPath(ui::IndexPath(2, 1)), "");
}

}  // namespace
}  // namespace settingstest

// My status against the network stand-in: a picture chosen is uploaded and
// shown as the user's image, "None" removes it (no placeholder stored) and
// tells the messenger; the thumbnails offered and the availability saved.

#include <gtest/gtest.h>

#include "app/contacts/KLNavigationController.h"
#include "app/model/KLContact.h"
#include "app/model/controllers/KLContactController.h"
#include "app/model/store/KLDataCacheImages.h"
#include "app/settings/KLMyStatusTableViewController.h"
#include "app/settings/KLSettingsMyDetailsTableViewCell.h"
#include "app/settings/KLSettingsTabTableViewController.h"
#include "app/shell/KLAppPreferences.h"
#include "platform/gfx/ImageContext.h"
#include "platform/gfx/Text.h"
#include "tests/app/settings/SettingsFixture.h"

namespace settingstest {
namespace {

ui::ImagePtr picture(int width, int height) {
    gfx::ImageContext context(ui::Size(width, height), 1, true);
    context.context().setFillColor(ui::Color::rgb255(200, 40, 40));
    context.context().fillRect(ui::Rect(0, 0, width, height));
    return context.makeImage();
}

class KLMyStatusTest : public SettingsFixture {
  protected:
    // Signs alice in and lets the downloads of her own images end.
    void signInAlice() {
        signInShared("alice");
        (void)backend()->myCustomImage();
        (void)backend()->myAvatarImage();
        settleImages();
    }
    void settleImages() {
        auto& queue = backend()->displayImageService()->queue();
        ASSERT_TRUE(pumpUntil([&] { return queue.operationCount() == 0; }));
        pump();
    }
    std::shared_ptr<KLMyStatusTableViewController> openForm(bool presence) {
        auto form = KLMyStatusTableViewController::sharedController();
        form->setShowPresenceSection(presence);
        navigation = std::make_shared<KLNavigationController>(form);
        showController(navigation);
        return form;
    }
    void closeForm() {
        windows.clear();
        navigation.reset();
        pump();
    }
    size_t requestsStartingWith(const std::string& method, const std::string& prefix) const {
        size_t n = 0;
        for (const auto& r : standIn->requests()) {
            n += r.method == method && r.path.rfind(prefix, 0) == 0;
        }
        return n;
    }
    ui::ImagePtr storedImageOfAlice(bool* cached) const {
        return KLDataCacheImages::defaultCache()->displayImageForIdentity(zim("alice"), cached,
                                                                          nullptr);
    }

    std::shared_ptr<KLNavigationController> navigation;
};

TEST_F(KLMyStatusTest, APictureIsChosenShownAndRemoved) {
    signInAlice();
    auto form = openForm(false);
    EXPECT_EQ(form->imageSelectorTitles().back(), "None");
    EXPECT_EQ(form->tableViewNumberOfRowsInSection(form->tableView(), 0), 2) << "no camera";

    form->tableViewDidSelectRowAtIndexPath(form->tableView(), ui::IndexPath(0, 1));
    ASSERT_EQ(settings->calls, std::vector<std::string>{"picker library"});
    settings->pick(picture(300, 150));
    EXPECT_EQ(form->imageSelectorTitles().front(), "Current");
    EXPECT_EQ(form->displayImageSelectionCell().selectionView().selectedIndex(), 0u);
    EXPECT_EQ(form->newDisplayImage()->size(), ui::Size(96, 48)) << "scaled to fit 96 x 96";
    const size_t preferencesSent = requestsStartingWith("PUT", "/v1/preferences");
    form->saveForm();
    ASSERT_TRUE(pumpUntil([&] {
        return requestsStartingWith("POST", "/v1/displayImage/custom/") == 1 &&
               requestsStartingWith("PUT", "/v1/preferences") == preferencesSent + 1;
    }));
    EXPECT_EQ(KLAppPreferences::sharedPreferences()->displayImageState(), 2);
    bool cached = false;
    auto shown = storedImageOfAlice(&cached);
    ASSERT_TRUE(shown) << "the picture is the user's display image";
    EXPECT_EQ(shown->size(), ui::Size(96, 48));
    form.reset();
    closeForm();

    settleImages();
    form = openForm(false);
    ASSERT_EQ(form->imageSelectorTitles().front(), "Current");
    EXPECT_EQ(form->imageSelectorImages().front()->size(), ui::Size(96, 48));
    auto& row = form->displayImageSelectionCell().selectionView();
    EXPECT_EQ(row.selectedIndex(), 0u);
    row.buttons().back()->sendActionsForControlEvents(ui::ControlEventTouchUpInside);
    EXPECT_EQ(row.selectedIndex(), row.buttons().size() - 1);
    form->saveForm();
    ASSERT_TRUE(pumpUntil(
        [&] { return requestsStartingWith("PUT", "/v1/preferences") == preferencesSent + 2; }));
    EXPECT_EQ(KLAppPreferences::sharedPreferences()->displayImageState(), 0);
    EXPECT_FALSE(storedImageOfAlice(&cached)) << "no placeholder is stored";
    EXPECT_TRUE(cached) << "the store knows the user has no image";
    EXPECT_FALSE(KLContactController::sharedController()->iconForContact(
        *KLContactController::sharedController()->contactWithIdentity(zim("alice"))));
}

TEST_F(KLMyStatusTest, TheAvailabilitySectionIsAppliedOnlyByDone) {
    signInShared("alice");
    KLAppPreferences::sharedPreferences()->setPresenceState(1);
    auto form = openForm(true);
    ASSERT_EQ(form->numberOfSectionsInTableView(form->tableView()), 2);
    form->tableViewDidSelectRowAtIndexPath(form->tableView(), ui::IndexPath(1, 1));
    EXPECT_EQ(form->presenceState(), 1);
    EXPECT_EQ(KLAppPreferences::sharedPreferences()->presenceState(), 1) << "not before Done";
    const size_t before = requestsStartingWith("PUT", "/v1/presence");
    form->saveForm();
    EXPECT_EQ(KLAppPreferences::sharedPreferences()->presenceState(), 3);
    EXPECT_TRUE(pumpUntil([&] { return requestsStartingWith("PUT", "/v1/presence") > before; }));
}

TEST_F(KLMyStatusTest, TheAvailabilityDotsStandInsideTheirGroup) {
    ASSERT_NO_FATAL_FAILURE(copyImagesIntoBundle(kAvailabilityDots));
    signInShared("alice");
    auto form = openForm(true);
    EXPECT_EQ(iconsOnTheBorder(form->tableView(), 1), std::vector<std::string>{});
}

TEST_F(KLMyStatusTest, ThePictureOptionsTextsFitBesideTheirIcons) {
    ASSERT_NO_FATAL_FAILURE(
        copyImagesIntoBundle({"options_choose_photo.png", "options_take_photo_camera.png"}));
    signInShared("alice");
    auto form = openForm(true);
    pump();
    int options = 0;
    for (int row = 1; row < form->tableView().numberOfRowsInSection(0); ++row) {
        ui::TableViewCell* cell = form->tableView().cellForRowAtIndexPath(ui::IndexPath(0, row));
        ASSERT_NE(cell, nullptr) << row;
        cell->layoutIfNeeded();
        const ui::Label& label = cell->textLabel();
        ASSERT_FALSE(label.text().empty()) << row;
        EXPECT_LE(gfx::sizeWithFont(label.text(), label.font()).width, label.bounds().width())
            << label.text();
        EXPECT_GE(label.frame().minX(), cell->imageView().frame().maxX()) << label.text();
        ++options;
    }
    EXPECT_GE(options, 1);
}

TEST_F(KLMyStatusTest, TheSettingsTabShowsTheUsersEntry) {
    signInShared("alice");
    KLSettingsTabTableViewController tab;
    auto cell = std::dynamic_pointer_cast<KLSettingsMyDetailsTableViewCell>(
        tab.tableViewCellForRowAtIndexPath(tab.tableView(), ui::IndexPath(0, 0)));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->textLabel().text(), "alice");
    EXPECT_EQ(cell->detailTextLabel().text(), "") << "the name is the ID: no detail line";
}

}  // namespace
}  // namespace settingstest

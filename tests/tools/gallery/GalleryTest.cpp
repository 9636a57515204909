#include <gtest/gtest.h>

#include <set>

#include "platform/os/Files.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableView.h"
#include "tests/support/OsFixture.h"
#include "tools/gallery/Gallery.h"

namespace {

class GalleryTest : public testsupport::OsFixture {
  protected:
    void SetUp() override {
        OsFixture::SetUp();
        host = std::make_unique<ui::OffscreenHost>(1);
        gallery = std::make_unique<gallery::Gallery>();
        gallery->show();
        pump();
    }
    void TearDown() override {
        gallery.reset();
        host.reset();
        OsFixture::TearDown();
    }
    std::unique_ptr<ui::OffscreenHost> host;
    std::unique_ptr<gallery::Gallery> gallery;
};

TEST_F(GalleryTest, WritesAPictureOfEveryScreen) {
    std::vector<std::string> written;
    const std::string dir = os::joinPath(root, "shots");
    ASSERT_TRUE(gallery->writeScreenshots(*host, dir, &written));
    ASSERT_EQ(written.size(), gallery->screenNames().size() + 1);
    EXPECT_EQ(written.front(), os::joinPath(dir, "00-list.png"));
    EXPECT_EQ(written[7], os::joinPath(dir, "07-action-sheet.png"));
    for (const auto& path : written) {
        auto image = ui::Image::imageWithContentsOfFile(path);
        ASSERT_TRUE(image) << path;
        EXPECT_EQ(image->size(), (ui::Size{320, 480})) << path;
    }
    EXPECT_EQ(gallery->navigationController().viewControllers().size(), 1u);  // back on the list
    // Screens are opened by name: two of one name would show the first twice.
    const auto names = gallery->screenNames();
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
}

TEST_F(GalleryTest, TheListOpensScreensAndShowsWhatTheAlertSaid) {
    ASSERT_TRUE(host->tapViewWithAccessibilityLabel("Controls, Opens a screen"));
    pump();
    EXPECT_EQ(gallery->navigationController().topViewController()->title(), "Controls");
    ASSERT_TRUE(host->tapViewWithAccessibilityLabel("Rounded Button"));
    auto* status = dynamic_cast<ui::Label*>(host->findViewWithAccessibilityLabel("Status"));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(), "Rounded button tapped");
    ASSERT_TRUE(host->tapViewWithAccessibilityLabel("Gallery"));  // the back button
    pump();
    ASSERT_TRUE(host->tapViewWithAccessibilityLabel("Alert, Two buttons"));
    pump();
    ASSERT_TRUE(host->tapViewWithAccessibilityLabel("OK"));
    pump();
    EXPECT_NE(host->findViewWithAccessibilityLabel("Alert, Tapped OK (1)"), nullptr);
}

}  // namespace

/*
 * Opens the photo viewer and the document viewer on a navigation controller and checks what they
 * show, save or copy. Each viewer is pushed without animation above an empty root controller, and
 * the tests then press its buttons by their accessibility labels, as a user would. Files for the
 * document viewer, and the picture among them, are written to the fixture's temporary folder
 * first, because the viewer is given only a title and a path.
 */
#include <gtest/gtest.h>

#include "app/chat/KLChatDocViewController.h"
#include "app/chat/KLChatMediaPlayerViewController.h"
#include "app/chat/KLSavedPhotosAlbum.h"
#include "platform/gfx/ImageContext.h"
#include "platform/os/Files.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Pasteboard.h"
#include "platform/ui/TextView.h"
#include "tests/app/chat/ChatFixture.h"

namespace {

using chattest::ChatFixture;

// One plain colour throughout, so two such pictures differ only in size.
ui::ImagePtr picture(double w, double h) {
    gfx::ImageContext ic({w, h});
    ic.context().setFillColor(ui::Color::colorWithRed(0.2, 0.5, 0.8));
    ic.context().fillRect(ui::Rect(0, 0, w, h));
    return ic.makeImage();
}

class ViewersTest : public ChatFixture {
  protected:
    void SetUp() override {
        ChatFixture::SetUp();
        root = std::make_shared<ui::ViewController>();
        nav = std::make_shared<ui::NavigationController>(root);
        showController(nav);
    }
    std::shared_ptr<KLChatMediaPlayerViewController> openPhoto(bool received) {
        auto viewer = std::make_shared<KLChatMediaPlayerViewController>();
        // Photo and background get different sizes on purpose: the save test knows the photo by
        // its 64 x 48.
        viewer->setDisplayedImage(picture(64, 48));
        viewer->setBackgroundImage(picture(320, 416));
        viewer->setStartPoint({100, 120});
        viewer->setShouldAllowSaving(received);
        viewer->setTitle("Image.jpg");
        nav->pushViewController(viewer, false);
        host->update();
        // Lets the opening come to rest, so that the tests find the final frame and opacity.
        pump();
        return viewer;
    }
    std::string file(const std::string& name, const std::string& content) {
        const std::string path = os::joinPath(root_dir(), name);
        // EXPECT and not ASSERT, as a helper that returns a value can't use ASSERT. After a failed
        // write the path is still returned.
        EXPECT_TRUE(os::writeFileAtomically(path, content));
        return path;
    }
    // The fixture's temporary folder (read when asked: it is made in SetUp).
    std::string root_dir() const { return testsupport::OsFixture::root; }
    void TearDown() override {
        nav.reset();
        root.reset();
        ChatFixture::TearDown();
    }

    std::shared_ptr<ui::ViewController> root;
    std::shared_ptr<ui::NavigationController> nav;
};

TEST_F(ViewersTest, APhotoGrowsFromTheTapToTheScreenAndZooms) {
    auto viewer = openPhoto(true);
    ui::View& v = *viewer->view();
    EXPECT_EQ(viewer->scrollView()->frame(), v.bounds());
    EXPECT_DOUBLE_EQ(viewer->occlusionView()->alpha(), 0.9);
    EXPECT_EQ(v.layer().contents(), viewer->backgroundImage());
    EXPECT_EQ(viewer->viewForZoomingInScrollView(*viewer->scrollView()), viewer->imageView());
    EXPECT_DOUBLE_EQ(viewer->scrollView()->minimumZoomScale(), 0.5);
    EXPECT_DOUBLE_EQ(viewer->scrollView()->maximumZoomScale(), 2.5);
    EXPECT_EQ(viewer->imageView()->contentMode(), ui::ContentMode::ScaleAspectFit);

    ASSERT_TRUE(host->tapViewWithAccessibilityLabel("Done"));
    pump();
    // The viewer was the only controller pushed, so closing it must bring back the root.
    EXPECT_EQ(nav->topViewController(), root.get());
}

TEST_F(ViewersTest, OnlyAReceivedPhotoCanBeSavedAndOnlyOnce) {
    auto sent = openPhoto(false);
    EXPECT_EQ(sent->navigationItem().leftBarButtonItem(), nullptr);
    nav->popViewControllerAnimated(false);
    pump();

    auto received = openPhoto(true);
    auto save = received->navigationItem().leftBarButtonItem();
    ASSERT_NE(save, nullptr);
    // Saving takes two taps: the button in the bar, then the choice by name.
    ASSERT_TRUE(host->tapViewWithAccessibilityLabel("Save"));
    ASSERT_TRUE(host->tapViewWithAccessibilityLabel("Save Image"));
    pump();
    ASSERT_FALSE(received->savedPath().empty());
    // Tests for a prefix: rfind with position 0 can match only at the very start, so 0 means the
    // path begins with the album's folder.
    EXPECT_EQ(received->savedPath().rfind(KLSavedPhotosAlbum::directory(), 0), 0u);
    auto written = ui::Image::imageWithContentsOfFile(received->savedPath());
    ASSERT_TRUE(written);
    EXPECT_EQ(written->size(), (ui::Size{64, 48}));
    EXPECT_FALSE(save->isEnabled());
}

TEST_F(ViewersTest, DocumentsAreShownAsPicturesOrTextNeverRun) {
    ASSERT_TRUE(picture(20, 10)->writePNG(os::joinPath(root_dir(), "a picture.png")));
    struct Case {
        std::string path;
        KLChatDocViewController::Shown shown;
    };
    // The page has to come out as text, with its tags and script left as characters. The content
    // of tool.bin is given with its length, 7, since a plain literal would end at the first zero
    // byte, after 4. It is also split after \x7f, because the E that follows is a hex digit and
    // would be read into the escape. An empty path shows nothing.
    const Case cases[] = {
        {os::joinPath(root_dir(), "a picture.png"), KLChatDocViewController::Shown::Image},
        {file("notes.txt", "Shopping:\n- milk\n- bread\n"), KLChatDocViewController::Shown::Text},
        {file("page.html", "<html><script>alert(1)</script><b>hi</b></html>"),
         KLChatDocViewController::Shown::Text},
        {file("tool.bin", std::string("\x7f"
                                      "ELF\0\0\x01",
                                      7)),
         KLChatDocViewController::Shown::Description},
        {"", KLChatDocViewController::Shown::Nothing},
    };
    for (const Case& c : cases) {
        auto viewer = std::make_shared<KLChatDocViewController>("Document", c.path);
        nav->pushViewController(viewer, false);
        host->update();
        EXPECT_EQ(viewer->shown(), c.shown) << c.path;
        EXPECT_EQ(viewer->title(), "Document");
        if (c.shown == KLChatDocViewController::Shown::Text) {
            auto* text = dynamic_cast<ui::TextView*>(viewer->contentView());
            ASSERT_NE(text, nullptr);
            EXPECT_FALSE(text->isEditable());
            // Compared with the whole file, so markup that had been interpreted or dropped would
            // fail here.
            EXPECT_EQ(text->text(), *os::readFile(c.path));
        }
        if (c.shown == KLChatDocViewController::Shown::Description) {
            ASSERT_TRUE(host->tapViewWithAccessibilityLabel("Copy File Location"));
            EXPECT_EQ(ui::Pasteboard::generalPasteboard().string(), c.path);
        }
        // Taken off before the next round, so a label tapped there can't belong to this viewer.
        nav->popViewControllerAnimated(false);
        pump();
    }
}

}  // namespace

/*
 * Opens the insertion keyboard above a chat input bar and checks what its pages put into the bar's
 * text, which page is shown and how links are presented. The fixture builds a screen with the bar,
 * and openKeyboard shows the keyboard and waits until its page is live. After an insertion and a
 * pump the bar drops the keyboard, so a test that goes on has to open it again. The last two tests
 * use no keyboard and check icon addresses and link rows directly.
 */
#include <gtest/gtest.h>

#include "app/chat/KLChatInputBar.h"
#include "app/chat/KLImageGridViewController.h"
#include "app/chat/KLKeyboardInsertModuleEmoticons.h"
#include "app/chat/KLKeyboardInsertModulePhotos.h"
#include "app/chat/KLKeyboardInsertModuleURLs.h"
#include "app/chat/KLKeyboardInsertion.h"
#include "app/model/KLEmoticonsParser.h"
#include "app/shell/KLAppPreferences.h"
#include "tests/app/chat/ChatFixture.h"

namespace {

using chattest::ChatFixture;

// Puts the bar at the bottom of a screen 416 points high and gives it a keyboard area from 200 to
// 416.
class InsertKeyboardTest : public ChatFixture {
  protected:
    // The base fixture comes first, since showView relies on it. The keyboard is installed before
    // a bar exists that could ask for one.
    void SetUp() override {
        ChatFixture::SetUp();
        KLKeyboardInsertion::install();
        screen = std::make_shared<ui::View>(ui::Rect(0, 0, 320, 416));
        bar = std::make_shared<KLChatInputBar>(ui::Rect(0, 416 - KLChatInputBar::defaultHeight(),
                                                        320, KLChatInputBar::defaultHeight()));
        screen->addSubview(bar);
        showView(screen);
        bar->setKeyboardRect(ui::Rect(0, 200, 320, 216));
    }
    void TearDown() override {
        // The factory is static and would outlast this test, so it is cleared. Bar and screen are
        // released before the base fixture is taken down.
        KLChatInputBar::setInsertKeyboardFactory(nullptr);
        bar.reset();
        screen.reset();
        ChatFixture::TearDown();
    }
    // Shows the keyboard without animation and returns it. The reference is good only while the
    // bar keeps that keyboard, so it must not be used after an insertion has been pumped.
    KLKeyboardInsertion& openKeyboard() {
        bar->showInsertionKeyboardWithAnimation(false);
        auto* keyboard = dynamic_cast<KLKeyboardInsertion*>(bar->insertKeyboard());
        EXPECT_NE(keyboard, nullptr);
        advance(std::chrono::milliseconds(150));  // the page is told it is on screen
        host->update();
        return *keyboard;
    }
    void useSMS() {
        // Both networks are made active before the text message one is selected from them.
        bar->setActiveNetworks(KLChatInputBar::kNetworkZelvo | KLChatInputBar::kNetworkSMS);
        bar->setSelectedNetwork(KLChatInputBar::kNetworkSMS);
    }

    std::shared_ptr<ui::View> screen;
    std::shared_ptr<KLChatInputBar> bar;
};

TEST_F(InsertKeyboardTest, InsertionsGetABlankOnEitherSide) {
    struct Case {
        std::string text;
        size_t location;
        std::string expected;
    } cases[] = {
        {"", KLKeyboardInsertion::kNotFound, ":) "},
        {"hi", KLKeyboardInsertion::kNotFound, "hi :) "},
        {"hi", 2, "hi :) "},
        {"hi", 0, ":) hi"},
        {"hi there", 3, "hi :) there"},
        {"hi", 99, "hi :) "},  // a point past the end counts as the end
    };
    // A blank is added only where one is missing. In "hi there" at 3 the character before is
    // already a blank, so just the trailing one is added, giving "hi :) there".
    for (const Case& c : cases) {
        bar->setText(c.text);
        auto& keyboard = openKeyboard();
        // Set after opening, so that this is the point insertText works from.
        keyboard.setSavedInsertLocation(c.location);
        keyboard.insertText(":)");
        EXPECT_EQ(bar->text(), c.expected) << c.text << " at " << c.location;
        pump();
        EXPECT_EQ(bar->insertKeyboard(), nullptr);  // the system keyboard is back
        bar->hideInsertionKeyboardWithAnimation(false);
    }
}

// The limit is 140 characters, tried from three starting lengths: one where everything fits, one
// where the trailing blank has to go, and one where nothing fits.
TEST_F(InsertKeyboardTest, TheTextMessageLimitDropsTheTrailingBlankOrTheInsertion) {
    useSMS();
    const std::string near(136, 'a');
    bar->setText(near);
    auto& keyboard = openKeyboard();
    keyboard.insertText(":)");  // 136 + blank + 2 = 139, with the trailing blank 140
    EXPECT_EQ(bar->text(), near + " :) ");
    pump();
    // 137 + blank + 2 is exactly 140; the trailing blank would make 141.
    bar->setText(std::string(137, 'a'));
    auto& again = openKeyboard();
    again.insertText(":)");  // fits only without the trailing blank
    EXPECT_EQ(bar->text(), std::string(137, 'a') + " :)");
    pump();
    // Even without blanks 139 + 2 would be 141, so the text must stay as it was rather than be
    // cut.
    bar->setText(std::string(139, 'a'));
    auto& full = openKeyboard();
    full.insertText(":)");
    EXPECT_EQ(bar->text(), std::string(139, 'a'));
}

TEST_F(InsertKeyboardTest, TappingAnEmoticonInsertsItsShortcut) {
    auto& keyboard = openKeyboard();
    auto* page = dynamic_cast<KLKeyboardInsertModuleEmoticons*>(keyboard.currentKeyboardModule());
    ASSERT_NE(page, nullptr);
    ASSERT_FALSE(page->emoticons().empty());
    auto* table = page->imageGridViewController().tableView();
    ASSERT_NE(table, nullptr);
    ui::View* firstImage = nullptr;
    // Takes the first image of the first grid row on screen, skipping cells of other types. It has
    // to belong to the emoticon at index 0, whose first shortcut is expected below.
    for (auto* cell : table->visibleCells()) {
        if (auto* grid = dynamic_cast<KLImageGridViewCell*>(cell)) {
            firstImage = grid->imageViews().front().get();
            break;
        }
    }
    ASSERT_NE(firstImage, nullptr);
    ASSERT_TRUE(host->tapView(*firstImage));
    const auto shortcuts = KLEmoticonsParser::sharedParser().shortcutsForLargeEmoticonAtIndex(0);
    ASSERT_FALSE(shortcuts.empty());
    // The bar was empty, so there is no blank in front, only the one behind.
    EXPECT_EQ(bar->text(), shortcuts.front() + " ");
}

TEST_F(InsertKeyboardTest, ThePageLastChosenIsRememberedPerUser) {
    auto& keyboard = openKeyboard();
    EXPECT_EQ(keyboard.segmentedControl().selectedSegmentIndex(), 0);
    ASSERT_TRUE(host->tapView(*keyboard.segmentedControl().buttonAtIndex(2)));
    EXPECT_NE(dynamic_cast<KLKeyboardInsertModulePhotos*>(keyboard.currentKeyboardModule()),
              nullptr);
    bar->hideInsertionKeyboardWithAnimation(false);
    auto& next = openKeyboard();
    EXPECT_EQ(next.segmentedControl().selectedSegmentIndex(), 2);
    // The earlier keyboard had shown two pages. One page here means this keyboard made only the
    // remembered one.
    EXPECT_EQ(next.insertModules().size(), 1u);  // pages are made when first chosen
}

TEST_F(InsertKeyboardTest, MediaGoesOnlyByTheMessengerNetwork) {
    useSMS();
    // Stored before opening, so the keyboard starts on the photo page without a tap.
    KLAppPreferences::sharedPreferences()->setInteger(
        2, KLChatInputBar::kInsertionSelectionPreference);
    auto& keyboard = openKeyboard();
    auto* page = dynamic_cast<KLKeyboardInsertModulePhotos*>(keyboard.currentKeyboardModule());
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->isCameraAvailable());
    // With text messages selected, the request has to end in an alert.
    page->collectFromSource(KLMediaSource::PhotoLibrary);
    ASSERT_TRUE(page->alert());
    EXPECT_EQ(page->alert()->title(), "Can't Send Media");
}

TEST_F(InsertKeyboardTest, SiteIconsComeOverHTTPSAndNeverFromPrivateHosts) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://www.example.org/trip?x=1", "https://www.example.org/favicon.ico"},
        {"https://news.example.com", "https://news.example.com/favicon.ico"},
        {"http://192.168.1.1/admin", ""},
        {"http://10.0.0.7/", ""},
        {"http://172.20.3.4/", ""},
        {"http://127.0.0.1:8080/", ""},
        {"http://169.254.1.1/", ""},
        {"http://[::1]/", ""},
        {"http://[fd00::1]/", ""},
        {"http://localhost/", ""},
        {"http://printer/", ""},
        {"http://nas.local/", ""},
        {"mailto:ann@example.org", ""},
    };
    for (const auto& [url, expected] : cases) {
        EXPECT_EQ(KLKeyboardInsertModuleURLs::favIconURLForURL(url), expected) << url;
    }
}

TEST_F(InsertKeyboardTest, LinkRowsShowDomainAndPath) {
    // One cell takes both links in turn, as a reused row would, so the second must clear the first
    // one's path. The query counts as part of the path.
    KLKeyboardInsertModuleURLsTableCell cell;
    cell.setURL("http://www.example.org/trip/photos?id=4");
    EXPECT_EQ(cell.siteDomain().text(), "www.example.org");
    EXPECT_EQ(cell.sitePath().text(), "/trip/photos?id=4");
    cell.setURL("https://example.org");
    EXPECT_EQ(cell.sitePath().text(), "");
}

}  // namespace

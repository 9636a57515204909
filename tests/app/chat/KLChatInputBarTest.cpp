/*
 * Drives a chat input bar inside a 320 by 416 view, by typing, key presses and taps from the host
 * and by direct calls. The fixture is also the bar's delegate, so a Return that the bar accepts
 * ends in performSend, which records the text with its network and empties the bar. The cases
 * follow the bar's height, the 140-byte text message limit, the choice of network, the swap
 * between system and insert keyboard, and the turn to landscape. The insert keyboard factory is
 * static state shared by all bars, so it is cleared after each test.
 */
#include <gtest/gtest.h>

#include "app/chat/KLChatInputBar.h"
#include "app/shell/KLAppPreferences.h"
#include "platform/ui/Keyboard.h"
#include "tests/app/chat/ChatFixture.h"

namespace {

using chattest::ChatFixture;

// A stand-in for the insert keyboard: records what the bar tells it.
class RecordingInsertKeyboard : public KLChatInsertKeyboard {
  public:
    using KLChatInsertKeyboard::KLChatInsertKeyboard;
    void setTextInput(KLChatInputBar* bar) override { this->bar = bar; }
    void setSavedInsertLocation(size_t location) override { this->location = location; }
    void selectPage(int index) override { page = index; }
    // Not owned: it is compared by address with the bar under test.
    KLChatInputBar* bar = nullptr;
    size_t location = 0;
    // Starts at -1, so that a page 0 chosen by the bar can be told from no choice at all.
    int page = -1;
};

class InputBarTest : public ChatFixture, public KLChatInputBarDelegate {
  protected:
    void SetUp() override {
        ChatFixture::SetUp();
        screen = std::make_shared<ui::View>(ui::Rect(0, 0, 320, 416));
        // Places the bar against the bottom edge: with a default height of 64 its top is at 416 -
        // 64 = 352.
        bar = std::make_shared<KLChatInputBar>(ui::Rect(0, 416 - KLChatInputBar::defaultHeight(),
                                                        320, KLChatInputBar::defaultHeight()));
        bar->setDelegate(this);
        screen->addSubview(bar);
        showView(screen);
    }
    void TearDown() override {
        // The factory outlives the bar, and the lambda a test installs captures that test's locals
        // by reference, so it has to go before the next test.
        KLChatInputBar::setInsertKeyboardFactory(nullptr);
        bar.reset();
        screen.reset();
        ChatFixture::TearDown();
    }
    void useSMS() {
        // Text messages are made an active network first, then selected.
        bar->setActiveNetworks(KLChatInputBar::kNetworkZelvo | KLChatInputBar::kNetworkSMS);
        bar->setSelectedNetwork(KLChatInputBar::kNetworkSMS);
    }
    void type(const std::string& text) {
        // A failed assertion here returns from this helper only: nothing is typed, but the calling
        // test goes on.
        ASSERT_TRUE(bar->becomeFirstResponder());
        host->typeText(text);
    }

    void performSend(KLChatInputBar& b) override {
        // The text is read before it is cleared. The clearing is done here by the delegate, so an
        // empty bar after Return shows that this method ran.
        sent.push_back({b.text(), b.selectedNetwork()});
        b.setText("");
    }
    void addSmsNumber() override { ++numberRequests; }

    std::shared_ptr<ui::View> screen;
    std::shared_ptr<KLChatInputBar> bar;
    std::vector<std::pair<std::string, unsigned>> sent;
    int numberRequests = 0;
};

// The entry is taller than the bar by 36 points while the bar can still grow (100 for 64). At the
// cap of 200 the entry is 214 and scrolls instead.
TEST_F(InputBarTest, TheBarGrowsWithItsTextUpTo200PointsAndKeepsItsBottom) {
    EXPECT_EQ(bar->frame(), ui::Rect(0, 352, 320, 64));
    EXPECT_EQ(bar->textInput().frame(), ui::Rect(40, 3, 235, 100));
    type("one");
    EXPECT_EQ(bar->frame().height(), 64);
    // One hundred characters need more than one line but stay short of the cap, which gives a
    // height strictly between 64 and 200.
    host->typeText(std::string(100, 'x'));
    const double grown = bar->frame().height();
    EXPECT_GT(grown, 64);
    EXPECT_LT(grown, 200);
    EXPECT_EQ(bar->frame().maxY(), 416);
    EXPECT_EQ(bar->textInput().frame().height(), grown + 36);
    EXPECT_FALSE(bar->textInput().isScrollEnabled());
    host->typeText(std::string(2000, 'y'));
    // Growth moves the top and not the bottom: 416 - 200 = 216.
    EXPECT_EQ(bar->frame(), ui::Rect(0, 216, 320, 200));
    EXPECT_EQ(bar->textInput().frame().height(), 214);
    EXPECT_TRUE(bar->textInput().isScrollEnabled());
    bar->setText("");
    EXPECT_EQ(bar->frame(), ui::Rect(0, 352, 320, 64));
}

// The Return key acts as Send. The line feed it stands for must not end up in the text handed to
// the delegate.
TEST_F(InputBarTest, ReturnSendsTheTextWithoutItsLineFeed) {
    type("hello there");
    host->pressReturn();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, "hello there");
    EXPECT_EQ(sent[0].second, KLChatInputBar::kNetworkZelvo);
    EXPECT_EQ(bar->text(), "");
}

TEST_F(InputBarTest, APasteWithLineFeedsIsInsertedAndNotSent) {
    // The three lines go in with a single typeText call, so the bar has to tell a line feed inside
    // a longer insertion from the Return key.
    type("first line\nsecond line\nthird");
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(bar->text(), "first line\nsecond line\nthird");
}

// The counter holds what is left of 140 bytes: 138 letters leave 2, the two-byte letter leaves 0,
// and one more letter would make 141 and is refused.
TEST_F(InputBarTest, TheTextMessageLimitCountsUtf8Bytes) {
    useSMS();
    EXPECT_FALSE(bar->smsTextCounter().isHidden());
    EXPECT_EQ(bar->smsTextCounter().count(), 140);
    type(std::string(138, 'a'));
    EXPECT_EQ(bar->smsTextCounter().count(), 2);
    host->typeText("\xC3\xA9");  // é: two bytes, fits exactly
    EXPECT_EQ(bar->smsTextCounter().count(), 0);
    host->typeText("b");  // one more byte: refused
    EXPECT_EQ(bar->text().size(), 140u);
    EXPECT_TRUE(bar->canSetTextToString(std::string(139, 'a')));  // shortening works
    EXPECT_FALSE(bar->canSetTextToString(std::string(141, 'a')));
    // Removes the whole accented letter, both bytes, so the count goes from 0 back to 2.
    host->pressBackspace();
    EXPECT_EQ(bar->smsTextCounter().count(), 2);
    // At the limit the Send key still sends.
    host->typeText("\xC3\xA9");
    host->pressReturn();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].second, KLChatInputBar::kNetworkSMS);
    // A change that cannot be worked out is refused.
    EXPECT_FALSE(bar->textViewShouldChangeTextInRange(bar->textInput(), {500, 1}, ""));
    EXPECT_FALSE(
        bar->textFieldShouldChangeCharactersInRange(bar->horizontalTextInput(), {3, 0}, "x"));
    // Any other network has no limit.
    bar->setSelectedNetwork(KLChatInputBar::kNetworkZelvo);
    EXPECT_TRUE(bar->canSetTextToString(std::string(500, 'a')));
    EXPECT_TRUE(bar->smsTextCounter().isHidden());
}

// The limit stops typing, not switching: 150 bytes typed on the other network stay whole when text
// messages are selected, and the counter shows 140 - 150 = -10. Return then does nothing until ten
// characters are deleted.
TEST_F(InputBarTest, ATextOverTheLimitIsNotSentAsATextMessage) {
    bar->setActiveNetworks(KLChatInputBar::kNetworkZelvo | KLChatInputBar::kNetworkSMS);
    type(std::string(150, 'z'));
    bar->setSelectedNetwork(KLChatInputBar::kNetworkSMS);
    EXPECT_EQ(bar->smsTextCounter().count(), -10);
    EXPECT_EQ(bar->smsTextCounter().currentBackground(),
              bar->smsTextCounter().criticalBackground());
    host->pressReturn();
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(bar->text().size(), 150u);
    for (int i = 0; i < 10; ++i) {
        host->pressBackspace();
    }
    host->pressReturn();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first.size(), 140u);
}

TEST_F(InputBarTest, TheCounterBackgroundFollowsTheCount) {
    KLChatInputBarSMSCounter& counter = bar->smsTextCounter();
    // The counts sit on both sides of each change: 21 is still safe, 20 to 1 is a warning, and 0
    // or less is critical.
    const std::pair<int, const ui::ImagePtr*> cases[] = {
        {140, &counter.safeBackground()},   {21, &counter.safeBackground()},
        {20, &counter.warningBackground()}, {1, &counter.warningBackground()},
        {0, &counter.criticalBackground()}, {-5, &counter.criticalBackground()},
    };
    for (const auto& [count, background] : cases) {
        counter.setCount(count);
        // Two missing images would compare equal, so the expected one must exist first.
        ASSERT_TRUE(*background) << count;
        EXPECT_EQ(counter.currentBackground(), *background) << count;
    }
}

TEST_F(InputBarTest, TheNetworkSelectorSwitchesOrAsksForANumber) {
    // One network and no text messages offered: disabled.
    bar->setupForActiveNetworks();
    EXPECT_FALSE(bar->networkButton().isEnabled());
    EXPECT_EQ(bar->networkButton().imageForState(ui::ControlStateNormal),
              ui::Image::imageNamed("chat_bar_zim.png"));
    // A buddy without a mobile number: enabled, and pressing asks for a number.
    bar->setAlwaysShowSMSNetwork(true);
    bar->setupForActiveNetworks();
    EXPECT_TRUE(bar->networkButton().isEnabled());
    EXPECT_EQ(bar->networkButton().imageForState(ui::ControlStateNormal),
              ui::Image::imageNamed("chat_bar_zim_swapped.png"));
    // With no number to switch to, the press reaches addSmsNumber on the delegate and leaves the
    // selection where it was.
    ASSERT_TRUE(host->tapView(bar->networkButton()));
    EXPECT_EQ(numberRequests, 1);
    EXPECT_EQ(bar->selectedNetwork(), KLChatInputBar::kNetworkZelvo);
    // Both networks: pressing switches back and forth.
    bar->setActiveNetworks(KLChatInputBar::kNetworkZelvo | KLChatInputBar::kNetworkSMS);
    bar->changeSelectedNetwork();
    EXPECT_EQ(bar->selectedNetwork(), KLChatInputBar::kNetworkSMS);
    EXPECT_EQ(bar->networkButton().accessibilityValue(), "SMS");
    bar->changeSelectedNetwork();
    EXPECT_EQ(bar->selectedNetwork(), KLChatInputBar::kNetworkZelvo);
}

TEST_F(InputBarTest, TheInsertButtonSwapsKeyboards) {
    // Without an insert keyboard to show, the button does nothing.
    ASSERT_TRUE(host->tapView(bar->insertButton()));
    EXPECT_FALSE(bar->isInserting());

    std::shared_ptr<RecordingInsertKeyboard> made;
    // Keeps a second reference to the keyboard the bar receives, so that the test can read what
    // was recorded on it.
    KLChatInputBar::setInsertKeyboardFactory([&](const ui::Rect& frame) {
        made = std::make_shared<RecordingInsertKeyboard>(frame);
        return made;
    });
    type("abc");
    std::optional<ui::Rect> announced;
    auto token = os::NotificationCenter::defaultCenter().addObserver(
        ui::KeyboardWillShowNotification, nullptr, [&](const os::Notification& n) {
            if (const os::Value* v = n.userInfo.get(ui::KeyboardFrameEndUserInfoKey)) {
                announced = ui::rectFromValue(*v);
            }
        });
    // (The system keyboard covers the bar here; the screen lifts it above.)
    bar->insertButton().sendActionsForControlEvents(ui::ControlEventTouchUpInside);
    ASSERT_TRUE(made);
    EXPECT_TRUE(bar->isInserting());
    EXPECT_EQ(made->bar, bar.get());
    // The caret stands after the three letters of "abc".
    EXPECT_EQ(made->location, 3u);
    EXPECT_EQ(made->superview(), screen.get());
    EXPECT_EQ(made->frame(), ui::Rect(0, 416 - 216, 320, 216));
    ASSERT_TRUE(announced);
    EXPECT_EQ(announced->height(), 216);
    EXPECT_EQ(bar->insertButton().imageForState(ui::ControlStateNormal),
              ui::Image::imageNamed("chat_bar_keyboard.png"));
    bar->showInsertionKeyboardWithAnimation(false);  // one exists: nothing changes
    EXPECT_EQ(bar->insertKeyboard(), made.get());
    bar->showSendPhoto();
    EXPECT_EQ(made->page, 2);

    // Back to typing: the system keyboard returns and the insert keyboard goes.
    bar->insertButton().sendActionsForControlEvents(ui::ControlEventTouchUpInside);
    EXPECT_FALSE(bar->isInserting());
    // The bar stops inserting at once, but its keyboard is only checked for removal after the
    // queued work has run.
    pump();
    EXPECT_EQ(bar->insertKeyboard(), nullptr);
    bar->hideInsertionKeyboardWithAnimation(false);  // none: nothing changes
    EXPECT_EQ(bar->insertButton().imageForState(ui::ControlStateNormal),
              ui::Image::imageNamed("chat_bar_insert.png"));
}

TEST_F(InputBarTest, RotatingCarriesTheTextBetweenTheEntries) {
    type("half written");
    // The result is the change in height, new minus old: 39 - 64 = -25 going wide and 64 - 39 = 25
    // coming back.
    EXPECT_DOUBLE_EQ(bar->didRotateToWidth(480), 39 - 64);
    EXPECT_FALSE(bar->horizontalTextInput().isHidden());
    EXPECT_TRUE(bar->textInput().isHidden());
    EXPECT_EQ(bar->text(), "half written");
    EXPECT_TRUE(bar->horizontalTextInput().isFirstResponder());
    EXPECT_EQ(bar->frame().height(), 39);
    EXPECT_EQ(bar->keyboardRect(), ui::Rect(0, 0, 480, 162));
    // Return has to send from the landscape entry as well, which reports to the bar through a
    // different delegate method.
    host->pressReturn();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, "half written");
    EXPECT_DOUBLE_EQ(bar->didRotateToWidth(320), 64 - 39);
    EXPECT_TRUE(bar->textInput().isFirstResponder());
    EXPECT_EQ(bar->frame().height(), 64);
}

}  // namespace

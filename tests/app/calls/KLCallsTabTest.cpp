// The calls tab: number entry on the dial pad under touches (keys, the
// long press on 0, the clear button's repeat and its end), which numbers
// the Call button passes on, the features feed taking the dial pad away,
// and a number picked from the address book called 1.5 s later.

#include <gtest/gtest.h>

#include <sstream>

#include "app/calls/KLCallHistoryController.h"
#include "app/calls/KLCallHistoryViewController.h"
#include "app/calls/KLCallsNavigationController.h"
#include "app/calls/KLDialpadViewController.h"
#include "app/mediakit/KLFeaturesManager.h"
#include "app/mediakit/ZMediaAccount.h"
#include "platform/addressbook/AddressBook.h"
#include "platform/addressbook/PeoplePickerNavigationController.h"
#include "platform/gfx/Image.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Button.h"
#include "platform/ui/TextField.h"
#include "tests/app/calls/CallsFixture.h"

namespace {

using callstest::CallsFixture;

class KLCallsTabTest : public CallsFixture {
  protected:
    void TearDown() override {
        tab.reset();
        dialpad.reset();
        pump();
        KLCallHistoryController::dispose();
        KLFeaturesManager::dispose();
        CallsFixture::TearDown();
    }

    void showDialpad() {
        dialpad = std::make_shared<KLDialpadViewController>();
        services->window->addSubview(dialpad->view());
        host->update();
        advance(std::chrono::milliseconds(300));  // the keypad's tone player
    }
    void showTab() {
        tab =
            std::make_shared<KLCallsNavigationController>(std::make_shared<KLCallViewController>());
        services->window->addSubview(tab->view());
        host->update();
        pump();
    }
    // The modal screen over the tab.
    ui::ViewController* modal() {
        return tab->modalViewController() ? tab->modalViewController()
                                          : tab->callViewController().modalViewController();
    }
    ui::Point clearButton() { return host->screenPointOfView(*dialpad->clearButton()); }
    // Moves the clock on in steps of 10 ms, as a held finger would see it.
    void hold(int ms) {
        for (int t = 0; t < ms; t += 10) {
            advance(std::chrono::milliseconds(10));
        }
    }
    // Steps separated by blanks: a key ("0"-"9", "*", "#"), "L0" (0 held
    // for a second), "C" (a tap on clear), "H<ms>" (clear held, let go on
    // it), "S<ms>" (clear held, the finger slid off for 100 ms and lifted
    // there), each followed by half a second of nothing.
    void enter(const std::string& steps) {
        std::istringstream in(steps);
        for (std::string step; in >> step;) {
            if (step == "L0") {
                host->touchDown(
                    host->screenPointOfView(*dialpad->keypadViewController()->buttonForKey(11)));
                hold(1000);
                host->touchUp(
                    host->screenPointOfView(*dialpad->keypadViewController()->buttonForKey(11)));
            } else if (step == "C") {
                tap(*dialpad->clearButton());
            } else if (step[0] == 'H' || step[0] == 'S') {
                host->touchDown(clearButton());
                hold(std::stoi(step.substr(1)));
                ui::Point at = clearButton();
                if (step[0] == 'S') {
                    at = ui::Point(40, 200);
                    host->touchMove(at);
                    hold(100);
                }
                host->touchUp(at);
            } else {
                const std::string keys = "123456789*0#";
                const size_t key = keys.find(step);
                ASSERT_NE(key, std::string::npos) << step;
                tap(*dialpad->keypadViewController()->buttonForKey(static_cast<int32_t>(key) + 1));
            }
            hold(500);
        }
    }

    std::shared_ptr<KLDialpadViewController> dialpad;
    std::shared_ptr<KLCallsNavigationController> tab;
};

// The number is drawn as the field's text (in its own colour, centred in
// the field), not as a disabled field's; "Clear" keeps room to its edges.
TEST_F(KLCallsTabTest, TheNumberIsDrawnAsTextAndClearHasRoomInItsButton) {
    showDialpad();
    const ui::TextField& field = *dialpad->phoneNumberField();
    EXPECT_TRUE(field.isEnabled());
    EXPECT_FALSE(field.isUserInteractionEnabled());
    EXPECT_EQ(field.contentVerticalAlignment(), ui::ControlContentVerticalAlignment::Center);
    ui::Button& clear = *dialpad->clearButton();
    const ui::Size title = clear.titleLabel().sizeThatFits(clear.bounds().size);
    EXPECT_LE(title.width + 2 * 6, clear.bounds().width());
    EXPECT_LE(field.frame().maxX() + 4, clear.frame().minX());
}

TEST_F(KLCallsTabTest, NumberEntry) {
    const struct {
        const char* name;
        const char* steps;
        const char* number;
    } cases[] = {
        {"keys add their characters", "4 0 8 * #", "+1408*#"},
        {"holding 0 on an empty number gives +", "C C L0 4", "+4"},
        {"holding 0 after digits turns that 0 into +", "5 L0", "+15+"},
        {"a tap on clear deletes one", "7 7 C", "+17"},
        {"clear on an empty number", "C C C", ""},
        // Down: one at once; 100, 200 and 300 ms: three more; let go at 350.
        {"holding clear repeats at ten a second", "9 9 9 9 9 9 H350", "+199"},
        // Down: one; 100 ms: one; slid off at 150, still held: 200 ms: one;
        // lifted off the button at 250: no more.
        {"sliding off and lifting stops the repeat", "9 9 9 9 9 9 S150", "+1999"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        showDialpad();
        ASSERT_EQ(dialpad->phoneNumber(), "+1");
        enter(c.steps);
        EXPECT_EQ(dialpad->phoneNumber(), c.number);
        EXPECT_EQ(dialpad->phoneNumberField()->text(), c.number);
        EXPECT_FALSE(dialpad->clearButtonPressed());
        dialpad->view()->removeFromSuperview();
    }
}

TEST_F(KLCallsTabTest, TheCallButtonPassesOnOnlyANumberAndStartsAgain) {
    const struct {
        const char* number;
        const char* placed;  // null: nothing
    } cases[] = {
        {"", nullptr},
        {"+", nullptr},
        {"*", nullptr},
        {"#", nullptr},
        {"+1", "pstn +1"},
        {"*86", "pstn *86"},
        {"+14085551212", "pstn +14085551212"},
    };
    showDialpad();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        services->placed.clear();
        dialpad->setPhoneNumber(c.number);
        tap(*dialpad->callButton());
        EXPECT_EQ(services->placed,
                  c.placed ? std::vector<std::string>{c.placed} : std::vector<std::string>{});
        EXPECT_EQ(dialpad->phoneNumber(), c.placed ? "+1" : c.number);
    }

    // The balance follows the voice account; none yet reads "-.--".
    EXPECT_EQ(dialpad->balanceButton()->currentTitle(), "-.--");

    // The messenger session's end starts the number again too.
    dialpad->setPhoneNumber("+4420");
    os::NotificationCenter::defaultCenter().post("connectorIMZelvoDisconnected", nullptr);
    EXPECT_EQ(dialpad->phoneNumberField()->text(), "+1");
}

TEST_F(KLCallsTabTest, TheBalanceFollowsTheVoiceAccount) {
    services->account = std::make_shared<ZMediaAccount>(nullptr);
    showDialpad();
    EXPECT_EQ(dialpad->balanceButton()->currentTitle(), "-.--");
    services->account->updateWithAccountInformation(
        "<accountinfo><account>Active</account><farline><balance><currency>$</currency>"
        "<amount>3.2</amount></balance></farline></accountinfo>");
    EXPECT_EQ(dialpad->balanceButton()->currentTitle(), "$3.20");
    services->account->invalidate();
    EXPECT_EQ(dialpad->balanceButton()->currentTitle(), "-.--");
}

TEST_F(KLCallsTabTest, WithoutPhoneCallsTheHistoryFlipsInAndTheButtonsGo) {
    showTab();
    EXPECT_EQ(tab->tabBarItem().image(), ui::Image::imageNamed("toolbar_call.png"));
    KLCallViewController& screen = tab->callViewController();
    ASSERT_TRUE(screen.supportDialPad());
    ASSERT_EQ(screen.currentViewController(), screen.dialpadViewController().get());
    ASSERT_NE(screen.navigationItem().rightBarButtonItem(), nullptr);
    ASSERT_EQ(screen.navigationItem().leftBarButtonItem(), screen.flipButton());
    EXPECT_EQ(screen.flipButton()->title(), "Recents");

    // The flip button goes to the history and back.
    screen.flipView();
    pump();
    EXPECT_EQ(screen.currentViewController(), screen.historyViewController().get());
    EXPECT_EQ(screen.flipButton()->title(), "Keypad");
    screen.flipView();
    pump();
    ASSERT_EQ(screen.currentViewController(), screen.dialpadViewController().get());
    const std::weak_ptr<KLDialpadViewController> dialpadGone = screen.dialpadViewController();

    KLFeaturesManager::sharedManager()->setFeatures(0);
    pump();
    EXPECT_FALSE(screen.supportDialPad());
    EXPECT_EQ(screen.currentViewController(), screen.historyViewController().get());
    EXPECT_TRUE(screen.historyViewController()->view()->superview() == screen.view().get());
    EXPECT_EQ(screen.navigationItem().rightBarButtonItem(), nullptr);
    EXPECT_EQ(screen.navigationItem().leftBarButtonItem(), nullptr);
    EXPECT_TRUE(dialpadGone.expired()) << "the dial pad is let go";
    EXPECT_EQ(tab->tabBarItem().image(), ui::Image::imageNamed("calls-default.png"));

    // Phone calls back: the buttons come back, the history stays.
    KLFeaturesManager::sharedManager()->setFeatures(1);
    pump();
    EXPECT_NE(screen.navigationItem().rightBarButtonItem(), nullptr);
    EXPECT_EQ(screen.currentViewController(), screen.historyViewController().get());
    EXPECT_EQ(screen.flipButton()->title(), "Keypad");
}

TEST_F(KLCallsTabTest, ANumberPickedFromTheAddressBookIsCalledNormalisedASecondAndAHalfLater) {
    {
        auto book = os::AddressBook::create();
        os::ABRecord nobody;
        nobody.firstName = "Nobody";
        book->addRecord(nobody);
        os::ABRecord ann;
        ann.firstName = "Ann";
        ann.lastName = "Lee";
        ann.phones.add("(408) 555-1212", os::kABPersonPhoneMobileLabel);
        ann.phones.add("+44 20 7946 0000", os::kABWorkLabel);
        book->addRecord(ann);
        ASSERT_TRUE(book->save());
    }
    showTab();
    KLCallViewController& screen = tab->callViewController();
    screen.showContacts();
    pump();
    auto* picker = dynamic_cast<os::PeoplePickerNavigationController*>(modal());
    ASSERT_NE(picker, nullptr);
    ASSERT_EQ(picker->people().size(), 1u) << "people without numbers are not listed";
    EXPECT_EQ(os::PeoplePickerNavigationController::displayNameOfPerson(picker->people()[0]),
              "Ann Lee");

    // The person's row, then the first of the numbers listed.
    host->update();
    ASSERT_TRUE(host->tapViewWithAccessibilityLabel("Ann Lee"));
    pump();
    host->update();
    ASSERT_TRUE(host->tapViewWithAccessibilityLabel("mobile, (408) 555-1212"));
    pump();
    EXPECT_EQ(modal(), nullptr) << "the picker is dismissed";
    advance(std::chrono::milliseconds(1499));
    EXPECT_TRUE(services->placed.empty());
    advance(std::chrono::milliseconds(1));
    EXPECT_EQ(services->placed, std::vector<std::string>{"pstn +14085551212"});

    // Cancel calls nothing.
    services->placed.clear();
    screen.showContacts();
    pump();
    picker = dynamic_cast<os::PeoplePickerNavigationController*>(modal());
    ASSERT_NE(picker, nullptr);
    picker->cancel();
    pump();
    advance(std::chrono::seconds(2));
    EXPECT_EQ(modal(), nullptr);
    EXPECT_TRUE(services->placed.empty());
}

}  // namespace

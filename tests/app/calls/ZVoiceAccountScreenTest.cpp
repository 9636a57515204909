// The voice account screen over the media controller's user account,
// whose settings come from the network stand-in's voice web services: the
// sections with and without Farline calling, choices dispatched by the
// section's id, call forwarding turned on and off (an existing number
// selected rather than added twice), and a failed change that shows the
// alert and puts back what the account holds.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/calls/EditableTableViewCell.h"
#include "app/calls/ZVoiceAccountTableViewController.h"
#include "app/mediakit/KLFeaturesManager.h"
#include "app/mediakit/ZMediaAccount.h"
#include "app/mediakit/ZMediaConfigurationLoaders.h"
#include "platform/os/Bundle.h"
#include "platform/os/Files.h"
#include "platform/ui/Application.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TableView.h"
#include "tests/app/calls/CallsFixture.h"
#include "tests/support/FakeSdk.h"
#include "tests/support/MessengerStandIn.h"
#include "tests/support/VoiceStandIn.h"

namespace {

using Section = ZVoiceAccountTableSection;

constexpr const char* kFirst = "voice-alice@zelvo.test";
constexpr const char* kSecond = "alice@zelvo.test";

class ZVoiceAccountScreenTest : public callstest::CallsFixture {
  protected:
    void SetUp() override {
        CallsFixture::SetUp();
        standIn = std::make_unique<testsupport::MessengerStandIn>();
        alice = standIn->addAccount("alice", "secret");
        voice = std::make_unique<testsupport::VoiceStandIn>(*standIn, root + "/voice");
        ASSERT_TRUE(voice->started());
        ASSERT_TRUE(voice->setBalance("alice", 1250));
        ASSERT_TRUE(voice->chooseVoicemailAddress("alice", kFirst));
        const std::string bundle = root + "/bundle";
        ASSERT_TRUE(os::ensureDirectory(bundle));
        ASSERT_TRUE(os::writeFileAtomically(bundle + "/URLs.strings",
                                            "\"webvoice.zelvo.com\" = \"" + standIn->host() +
                                                "\";\n\"VoiceServiceDomain\" = \"127.0.0.1\";\n"));
        os::Bundle::setMainResourcePath(bundle);
        // Pages are recorded in `opened` instead of being shown, and the true result reports them
        // as opened.
        ui::Application::sharedApplication().setOpenURLHandler([this](const std::string& url) {
            opened.push_back(url);
            return true;
        });
        ASSERT_NO_FATAL_FAILURE(startSdk());
        account = media->userAccount();
        // Signed in to voice with the messenger's session: the account
        // reads both settings.
        ZMediaLoginCredentials session;
        session.zCookie = alice.z;
        session.tCookie = alice.t;
        session.crumbHash = "hash";
        media->setLoginCredentials(session);
        fakesdk::report_authentication(sdk, 0);
        settle();
        // The balance comes in with the account information, apart from the voicemail and
        // forwarding settings that the two loaders fetch.
        account->updateWithAccountInformation(voice->accountInformation("alice"));
        ASSERT_TRUE(idle());
        // Two addresses are a precondition of the row numbers used below: rows 0 and 1 are
        // addresses, row 2 is "Add New...".
        ASSERT_EQ(account->voicemailInfo().size(), 2u);
    }
    void TearDown() override {
        // SetUp can stop at a failed assertion before the account is set, and idle() would then go
        // through a null pointer. The same holds for the check on standIn below.
        if (account) {
            EXPECT_TRUE(idle());
        }
        // The navigation controller is built on the screen and the screen shows the account, so
        // they are let go from the outside in.
        navigation.reset();
        screen.reset();
        account.reset();
        // The voice routes are served on the messenger stand-in's server: it
        // stops before their store goes, so that no late request meets it.
        if (standIn) {
            standIn->http().stop();
        }
        voice.reset();
        standIn.reset();
        // The feature flags and the bundle path are shared by the whole process; left as they are,
        // they would carry over into the next test.
        KLFeaturesManager::dispose();
        os::Bundle::setMainResourcePath("");
        CallsFixture::TearDown();
    }
    // The account's exchanges with the voice services are over.
    [[nodiscard]] bool idle() {
        // Both loaders have to be at rest, as a test may touch either setting. The result is false
        // if they don't come to rest, so callers assert it.
        return pumpUntil([&] {
            return !account->voicemailLoader().isLoading() &&
                   !account->callForwardingLoader().isLoading();
        });
    }
    // The screen as the settings tab pushes it, with Farline calling as
    // the features feed says.
    void open(bool farline) {
        // -1 has every feature bit set, and the complement clears the phone calls bit alone, so
        // the two kinds of screen differ in that one feature.
        KLFeaturesManager::sharedManager()->setFeatures(farline ? -1 : ~kKLFeaturePhoneCalls);
        screen = std::make_shared<ZVoiceAccountTableViewController>(ui::TableViewStyle::Grouped);
        navigation = std::make_shared<ui::NavigationController>(screen);
        // The fixture's own main view leaves the window first, so that it doesn't lie over the
        // screen and take its taps.
        services->main->removeFromSuperview();
        services->window->setRootViewController(navigation);
        host->update();
        pump();
    }
    // The place in the table of the section of that id.
    int indexOf(int sectionId) {
        for (size_t i = 0; i < screen->sections().size(); ++i) {
            if (screen->sections()[i].sectionId == sectionId) {
                return static_cast<int>(i);
            }
        }
        ADD_FAILURE() << "no section " << sectionId;
        // A function that returns a value can't use a fatal assertion, so the failure is recorded
        // above and 0 only lets the caller go on.
        return 0;
    }
    ui::TableViewCell* cell(int sectionId, int row) {
        const ui::IndexPath ip(indexOf(sectionId), row);
        // A table hands out cells just for rows in view, so the row is scrolled in and the host
        // laid out before the cell is asked for. The result may still be null and callers check
        // it.
        screen->tableView().scrollToRowAtIndexPath(ip, ui::TableViewScrollPosition::Middle, false);
        host->update();
        return screen->tableView().cellForRowAtIndexPath(ip);
    }
    // What the section's cells show: the text, " *" for a check mark.
    std::vector<std::string> shown(int sectionId) {
        // Brackets mark a cell with an editable field. They tell forwarding's "[Add New...]",
        // which takes typing, from voicemail's plain "Add New..." row, which opens a page.
        std::vector<std::string> out;
        const int rows = screen->tableView().numberOfRowsInSection(indexOf(sectionId));
        for (int r = 0; r < rows; ++r) {
            ui::TableViewCell* c = cell(sectionId, r);
            if (c == nullptr) {
                out.push_back("(none)");
            } else if (auto* field = dynamic_cast<AddNewTableViewCell*>(c)) {
                out.push_back("[" + field->editableText() + "]");
            } else {
                const bool checked =
                    c->accessoryType() == ui::TableViewCellAccessoryType::Checkmark;
                out.push_back(c->textLabel().text() + (checked ? " *" : ""));
            }
        }
        return out;
    }
    // Returns once the request caused by the tap is over, so the caller can compare server and
    // screen at once. Being void, it can use fatal assertions, which callers pass on with
    // ASSERT_NO_FATAL_FAILURE.
    void choose(int sectionId, int row) {
        ui::TableViewCell* c = cell(sectionId, row);
        ASSERT_NE(c, nullptr);
        ASSERT_NO_FATAL_FAILURE(tap(*c));
        ASSERT_TRUE(idle());
    }
    // Types `text` into the add-new cell of call forwarding and ends with
    // the return key.
    void addNumber(const std::string& text) {
        // The add-new cell is the last row, so its index moves with the numbers listed: 1 with
        // none, 2 with one, 3 with two.
        const int last =
            static_cast<int>(screen->sectionWithId(Section::kCallForwarding)->rows.size()) - 1;
        auto* addNew = dynamic_cast<AddNewTableViewCell*>(cell(Section::kCallForwarding, last));
        ASSERT_NE(addNew, nullptr);
        // A row left highlighted by an earlier choice is let go.
        const ui::IndexPath highlighted(indexOf(Section::kVoicemail), 0);
        // Selecting a voicemail row by hand sets up the check below that starting to edit clears
        // the table's selection.
        screen->tableView().selectRowAtIndexPath(highlighted, false,
                                                 ui::TableViewScrollPosition::None);
        ASSERT_TRUE(host->tapView(addNew->textField()));
        ASSERT_TRUE(addNew->textField().isFirstResponder());
        EXPECT_FALSE(screen->tableView().indexPathForSelectedRow());
        EXPECT_EQ(addNew->editableText(), "") << "the field clears itself";

        host->typeText(text);
        host->pressReturn();
        pump();
        ASSERT_TRUE(idle());
    }
    // Reads what the server holds, not the account's copy, so a change that never got there is
    // noticed. It is empty while forwarding is off.
    std::optional<std::string> forwarding() { return voice->forwardingNumber("alice"); }

    std::unique_ptr<testsupport::MessengerStandIn> standIn;
    // Built over *standIn and declared after it, so that it is also destroyed before it.
    std::unique_ptr<testsupport::VoiceStandIn> voice;
    testsupport::MessengerStandIn::Account alice;
    std::shared_ptr<ZMediaAccount> account;
    std::shared_ptr<ZVoiceAccountTableViewController> screen;
    std::shared_ptr<ui::NavigationController> navigation;
    std::vector<std::string> opened;
};

TEST_F(ZVoiceAccountScreenTest, TheSectionsFollowFarlineCallingAsTheScreenIsMade) {
    // The pass with Farline calling has to come first: it expects forwarding to be off, and the
    // other pass turns it on at the server.
    for (bool farline : {true, false}) {
        SCOPED_TRACE(farline ? "Farline calling" : "no Farline calling");
        ASSERT_NO_FATAL_FAILURE(open(farline));
        std::vector<std::string> headers;
        for (int i = 0; i < screen->tableView().numberOfSections(); ++i) {
            headers.push_back(screen->tableViewTitleForHeaderInSection(screen->tableView(), i));
        }
        EXPECT_EQ(shown(Section::kVoicemail),
                  (std::vector<std::string>{std::string(kFirst) + " *", kSecond, "Add New..."}));
        if (farline) {
            EXPECT_EQ(headers, (std::vector<std::string>{"Farline Balance",
                                                         "Voicemail To:", "Forward Calls:"}));
            // The balance is set in cents: 1250 is shown as "$12.50".
            EXPECT_EQ(shown(Section::kFarlineBalance),
                      (std::vector<std::string>{"$12.50", "Purchase Credit"}));
            EXPECT_EQ(shown(Section::kCallForwarding),
                      (std::vector<std::string>{"Do not forward Calls *", "[Add New...]"}));
        } else {
            EXPECT_EQ(headers, (std::vector<std::string>{"Voicemail To:"}));
            // Forwarding and the balance change nothing the screen shows.
            ASSERT_TRUE(voice->setForwarding("alice", true, "+14085551212"));
            account->refreshSettings();
            ASSERT_TRUE(idle());
            // Proves that the account did take in the new forwarding, so the single section below
            // isn't just the result of old data.
            ASSERT_TRUE(account->forwardIncomingCalls());
            account->updateWithAccountInformation(voice->accountInformation("alice"));
            EXPECT_EQ(screen->tableView().numberOfSections(), 1);
            EXPECT_EQ(
                shown(Section::kVoicemail),
                (std::vector<std::string>{std::string(kFirst) + " *", kSecond, "Add New..."}));
        }
    }
}

// Rows are told apart by their section's id, wherever the section stands.
TEST_F(ZVoiceAccountScreenTest, AChoiceRunsTheBranchOfItsSectionsId) {
    const std::string purchase = ZVoiceAccountTableViewController::purchaseCreditPageURL();
    const std::string addEmail = ZVoiceAccountTableViewController::addEmailPageURL();
    EXPECT_EQ(purchase, "https://" + standIn->host() + "/phone_calls.php");
    EXPECT_EQ(addEmail, "https://login.zelvo.com/config/set_profile?.emailOnly=1&.done=" +
                            std::string("https%3A%2F%2F127.0.0.1%3A") +
                            standIn->host().substr(standIn->host().rfind(':') + 1));
    struct Case {
        bool farline;
        int sectionId;
        int row;
        const char* chosenAddress;  // the server's voicemail address afterwards
        std::vector<std::string> opened;
    };
    // The same position means different things in the two layouts. With Farline calling, section 0
    // is the balance and voicemail is section 1; without it, voicemail is section 0. Choosing by
    // position would open the purchase page where an address was meant, or the reverse.
    const Case cases[] = {
        {false, Section::kVoicemail, 1, kSecond, {}},
        {false, Section::kVoicemail, 2, kFirst, {addEmail}},
        {true, Section::kVoicemail, 1, kSecond, {}},
        {true, Section::kVoicemail, 2, kFirst, {addEmail}},
        {true, Section::kFarlineBalance, 0, kFirst, {}},
        {true, Section::kFarlineBalance, 1, kFirst, {purchase}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.farline) + " " + std::to_string(c.sectionId) + " " +
                     std::to_string(c.row));
        // An earlier case may have chosen the second address, so each case puts the first one back
        // at the server and has the account read it again before the screen is made.
        ASSERT_TRUE(voice->chooseVoicemailAddress("alice", kFirst));
        account->refreshSettings();
        ASSERT_TRUE(idle());
        ASSERT_NO_FATAL_FAILURE(open(c.farline));
        opened.clear();
        ASSERT_NO_FATAL_FAILURE(choose(c.sectionId, c.row));
        EXPECT_EQ(voice->voicemailAddress("alice"), c.chosenAddress);
        EXPECT_EQ(opened, c.opened);
        // No case touches forwarding, so a number here would mean that a tap ran another section's
        // branch.
        EXPECT_EQ(forwarding(), std::nullopt);
        EXPECT_FALSE(screen->tableView().indexPathForSelectedRow()) << "the row is let go";
        // One side is made a std::string so that the text is compared; two const char pointers
        // would compare addresses.
        if (std::string(c.chosenAddress) == kSecond) {
            EXPECT_EQ(
                shown(Section::kVoicemail),
                (std::vector<std::string>{kFirst, std::string(kSecond) + " *", "Add New..."}));
        }
    }
}

TEST_F(ZVoiceAccountScreenTest, ForwardingGoesOnWithANewOrAListedNumberAndOff) {
    ASSERT_NO_FATAL_FAILURE(open(true));
    ASSERT_NO_FATAL_FAILURE(addNumber("+14085551212"));
    EXPECT_EQ(forwarding(), "+14085551212");
    EXPECT_EQ(shown(Section::kCallForwarding),
              (std::vector<std::string>{"Do not forward Calls", "+14085551212 *", "[Add New...]"}));

    ASSERT_NO_FATAL_FAILURE(addNumber("+14085550000"));
    EXPECT_EQ(forwarding(), "+14085550000");
    EXPECT_EQ(shown(Section::kCallForwarding),
              (std::vector<std::string>{"Do not forward Calls", "+14085551212", "+14085550000 *",
                                        "[Add New...]"}));

    // A number already listed, typed or chosen, is selected where it stands.
    ASSERT_NO_FATAL_FAILURE(addNumber("+14085551212"));
    EXPECT_EQ(forwarding(), "+14085551212");
    EXPECT_EQ(shown(Section::kCallForwarding),
              (std::vector<std::string>{"Do not forward Calls", "+14085551212 *", "+14085550000",
                                        "[Add New...]"}));
    // Row 0 is "Do not forward Calls", so row 2 is the second number. The check mark moves while
    // the order of the numbers stays.
    ASSERT_NO_FATAL_FAILURE(choose(Section::kCallForwarding, 2));
    EXPECT_EQ(forwarding(), "+14085550000");
    EXPECT_EQ(shown(Section::kCallForwarding),
              (std::vector<std::string>{"Do not forward Calls", "+14085551212", "+14085550000 *",
                                        "[Add New...]"}));

    // Off: the numbers go, "Do not forward Calls" is checked.
    ASSERT_NO_FATAL_FAILURE(choose(Section::kCallForwarding, 0));
    EXPECT_EQ(forwarding(), std::nullopt);
    EXPECT_EQ(shown(Section::kCallForwarding),
              (std::vector<std::string>{"Do not forward Calls *", "[Add New...]"}));

    // An empty field sends nothing; the next reload shows "Add New..." again.
    const size_t before = standIn->requests().size();
    // Blanks alone count as empty. The request count taken before shows that nothing reached the
    // server, which the unchanged rows alone couldn't prove.
    ASSERT_NO_FATAL_FAILURE(addNumber("  "));
    EXPECT_EQ(standIn->requests().size(), before);
    screen->tableView().reloadData();
    EXPECT_EQ(shown(Section::kCallForwarding),
              (std::vector<std::string>{"Do not forward Calls *", "[Add New...]"}));
}

TEST_F(ZVoiceAccountScreenTest, AFailedChangeShowsTheAlertAndPutsBackTheCheckMark) {
    ASSERT_NO_FATAL_FAILURE(open(true));
    ASSERT_NO_FATAL_FAILURE(addNumber("+14085551212"));
    const std::vector<std::string> forwardingBefore = {"Do not forward Calls", "+14085551212 *",
                                                       "[Add New...]"};
    const std::vector<std::string> voicemailBefore = {std::string(kFirst) + " *", kSecond,
                                                      "Add New..."};
    ASSERT_EQ(shown(Section::kCallForwarding), forwardingBefore);

    struct Case {
        const char* what;
        // Run in the case's turn, not when the table is built, so that a scripted reply is put in
        // place right before the request meant to receive it.
        std::function<void()> change;
    };
    const Case cases[] = {
        // The service refuses a number that is not "+" and 8 to 15 digits.
        {"a number refused", [&] { addNumber("12"); }},
        {"forwarding off not saved",
         [&] {
             // The HTTP status is 200 and only the result of -2 in the body tells of the failure,
             // so the status can't be taken as proof that the change was saved. The voicemail case
             // below fails by status instead, with a 500.
             standIn->script(
                 "/callforward/api.php",
                 {testsupport::MessengerStandIn::Reply{
                     200, "<response result=\"-2\"><crumb>c</crumb></response>", "text/xml"}});
             choose(Section::kCallForwarding, 0);
         }},
        {"a voicemail address not saved",
         [&] {
             standIn->script("/go/voicelogs/api/xml",
                             {testsupport::MessengerStandIn::Reply{500, "down", "text/plain"}});
             choose(Section::kVoicemail, 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(c.change());
        host->update();
        // Both sections are compared after each failure, so a rollback that disturbs the other
        // setting is caught too.
        EXPECT_EQ(shown(Section::kCallForwarding), forwardingBefore);
        EXPECT_EQ(shown(Section::kVoicemail), voicemailBefore);
        EXPECT_FALSE(screen->tableView().indexPathForSelectedRow());
        EXPECT_EQ(forwarding(), "+14085551212");
        EXPECT_EQ(voice->voicemailAddress("alice"), kFirst);
        // The alert is dismissed in each case; left up, it would cover the table and could be
        // mistaken for the next case's alert.
        ui::View* dismiss = host->findViewWithAccessibilityLabel("Continue");
        ASSERT_NE(dismiss, nullptr) << "the alert";
        ASSERT_NO_FATAL_FAILURE(tap(*dismiss));
    }
}

}  // namespace

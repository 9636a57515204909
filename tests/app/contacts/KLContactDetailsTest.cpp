/*
 * Opens the details screen for stored contacts and checks which rows it offers and where each tap
 * leads. What a contact can do follows from its identities, the capabilities of its messenger
 * client, the device model and the feature bits, so each test sets these before the step that
 * reads them. Taps end in the recording services, in a new empty chat of the shared chat
 * controller, or in a form or alert on the screen itself. Rows are addressed by section type
 * because a section's position depends on the contact.
 */
#include <gtest/gtest.h>

#include "app/contacts/KLAlertTableViewCell.h"
#include "app/contacts/KLContactDetailsViewController.h"
#include "app/contacts/KLFavoritableTableViewCell.h"
#include "app/contacts/KLNavigationController.h"
#include "app/model/KLIdentityAIM.h"
#include "app/model/KLIdentityEmail.h"
#include "app/model/KLIdentityTelephone.h"
#include "app/model/KLIdentityZIM.h"
#include "app/model/UIDevice+KLAdditions.h"
#include "app/model/controllers/KLChatController.h"
#include "app/model/controllers/KLConnectorSMS.h"
#include "app/model/controllers/KLContactController.h"
#include "app/model/store/KLCoreDataManager.h"
#include "platform/os/NotificationCenter.h"
#include "platform/ui/Device.h"
#include "tests/app/contacts/ContactsFixture.h"

namespace {

using contactstest::ContactsFixture;
using contactstest::phone;
using Details = KLContactDetailsViewController;

// Separate bits, so a client that takes both kinds of call is set with kVoice | kVideo, which is
// 0x410000.
constexpr int32_t kVoice = 0x10000;
constexpr int32_t kVideo = 0x400000;
// A client that takes no call (jolts only).
constexpr int32_t kNoCalls = 0x1;

// The favourite mark is set on this object alone. A test that needs it in the store must also pass
// the identity to updateIdentity.
std::shared_ptr<KLIdentityEmail> mail(const char* address, const char* label, bool favourite) {
    auto identity = KLIdentityEmail::identityWithIdentifier(address);
    identity->setLabel(label);
    identity->setIsFavorite(favourite);
    return identity;
}

// Shows a contact in display mode and reaches its rows by section type. The helpers turn a type
// into a section number by its place in the screen's list of types.
class KLContactDetailsTest : public ContactsFixture {
  protected:
    std::shared_ptr<Details> show(const std::shared_ptr<KLContact>& contact) {
        auto details = std::make_shared<Details>();
        details->setMode(Details::kModeDisplay);
        details->setCurrentContact(contact);
        // Kept in the fixture so that a test can ask whether a modal screen, such as the number
        // form, is up.
        nav = std::make_shared<KLNavigationController>(details);
        showController(nav);
        pump();
        return details;
    }
    // The cells of a section of the details' table.
    std::vector<ui::TableViewCell*> cells(Details& details, int type) {
        const auto& types = details.tableSectionTypeIdentifiers();
        const auto it = std::find(types.begin(), types.end(), type);
        std::vector<ui::TableViewCell*> out;
        // A type the screen does not list gives no cells, so an empty result means either a
        // missing section or one without rows.
        if (it == types.end()) {
            return out;
        }
        const int section = static_cast<int>(it - types.begin());
        auto& table = *details.mainTableView();
        for (int r = 0; r < table.numberOfRowsInSection(section); ++r) {
            // Each row is scrolled to and laid out before its cell is asked for, so rows below the
            // visible part of the table have a cell as well.
            table.scrollToRowAtIndexPath(ui::IndexPath(section, r),
                                         ui::TableViewScrollPosition::None, false);
            table.layoutIfNeeded();
            out.push_back(table.cellForRowAtIndexPath(ui::IndexPath(section, r)));
        }
        return out;
    }
    // The type must be among the screen's sections: there is no check here, and a type not found
    // would give the number one past the last section.
    void select(Details& details, int type, int row) {
        const auto& types = details.tableSectionTypeIdentifiers();
        const int section =
            static_cast<int>(std::find(types.begin(), types.end(), type) - types.begin());
        auto& table = *details.mainTableView();
        // The row is selected first and the handler then called by hand, so it runs with a
        // selected row as it would after a tap. The check that the selection later goes away
        // depends on this.
        table.selectRowAtIndexPath(ui::IndexPath(section, row), false,
                                   ui::TableViewScrollPosition::None);
        details.tableViewDidSelectRowAtIndexPath(table, ui::IndexPath(section, row));
    }
    std::shared_ptr<KLNavigationController> nav;
};

TEST_F(KLContactDetailsTest, ABuddyWithAMobileNumberOffersMessagesAndCalls) {
    auto zim = KLIdentityZIM::identityWithIdentifier("ann");
    auto contact = addPerson("Ann", "Lee", {zim, phone("555 0100", "mobile")});
    // Set before the screen is shown, so the call rows are already there when it first builds its
    // table.
    controller()->messengerCache()->setClientCapability(kVoice | kVideo, zim);
    auto details = show(contact);
    EXPECT_EQ(details->title(), "Details");
    EXPECT_EQ(details->tableSectionTypeIdentifiers(),
              (std::vector<int>{Details::kSectionActions, Details::kSectionCalls,
                                Details::kSectionIMAccounts, Details::kSectionPhoneNumbers}));
    // Row numbers count within a section, which is why Send IM and Voice Call are both 0. The
    // contact has no e-mail address, and -1 marks that missing row.
    EXPECT_EQ(details->sendIMRowIndex(), 0);
    EXPECT_EQ(details->sendSMSRowIndex(), 1);
    EXPECT_EQ(details->sendEmailRowIndex(), -1);
    EXPECT_EQ(details->callVoiceRowIndex(), 0);
    // The video row also depends on the device: with bit 2 of its features it follows the voice
    // row at 1, otherwise it is absent even though the client takes video.
    const bool video = UIDeviceKLAdditions::deviceFeatures() & 2;
    EXPECT_EQ(details->callVideoRowIndex(), video ? 1 : -1);

    auto actions = cells(*details, Details::kSectionActions);
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0]->textLabel().text(), "Send IM");
    EXPECT_EQ(actions[1]->textLabel().text(), "Send SMS");
    EXPECT_TRUE(dynamic_cast<KLAlertTableViewCell*>(actions[0]));
    EXPECT_EQ(cells(*details, Details::kSectionCalls)[0]->textLabel().text(), "Voice Call");
    auto* im =
        dynamic_cast<KLFavoritableTableViewCell*>(cells(*details, Details::kSectionIMAccounts)[0]);
    ASSERT_TRUE(im);
    EXPECT_EQ(im->label(), "Zelvo!");
    EXPECT_EQ(im->value(), "ann");
    auto* number = dynamic_cast<KLFavoritableTableViewCell*>(
        cells(*details, Details::kSectionPhoneNumbers)[0]);
    ASSERT_TRUE(number);
    EXPECT_EQ(number->label(), "mobile");
    EXPECT_EQ(number->value(), KLIdentityTelephone::prettyFormattedNumber("555 0100"));
    // The header shows the contact.
    ASSERT_TRUE(details->headerDisplayViewController());
    EXPECT_EQ(details->headerDisplayViewController()->headerView()->nameText(), "Ann Lee");
    EXPECT_EQ(details->mainTableView()->tableHeaderView(),
              details->headerDisplayViewController()->view());

    // Send IM and the account row go through the messenger's connector.
    select(*details, Details::kSectionActions, 0);
    select(*details, Details::kSectionIMAccounts, 0);
    EXPECT_EQ(services->performed,
              (std::vector<std::string>{"kKLCapabilitySendInstantMessage ann",
                                        "kKLCapabilitySendInstantMessage ann"}));
    // A mobile number: Send SMS opens the text-message chat from the user's own number.
    select(*details, Details::kSectionActions, 1);
    auto chats = KLChatController::sharedController();
    // The new chat has no messages yet and is therefore found among the empty ones.
    ASSERT_EQ(chats->emptyChats().size(), 1u);
    EXPECT_TRUE(chats->emptyChats().front()->localIdentity()->isEqual(
        *KLConnectorSMS::sharedConnector()->me()));
    // Calls are recorded by the fake in their own list, apart from the performed capabilities.
    select(*details, Details::kSectionCalls, 0);
    EXPECT_EQ(services->calls, std::vector<std::string>{"voice ann"});
    // The tapped rows go back to unselected a moment later.
    advance(std::chrono::milliseconds(250));
    EXPECT_FALSE(details->mainTableView()->indexPathForSelectedRow());
}

TEST_F(KLContactDetailsTest, ACardShownWhilePresenceArrivesGetsItsCallRows) {
    auto zim = KLIdentityZIM::identityWithIdentifier("ann");
    auto contact = addPerson("Ann", "Lee", {zim});
    // The store of the clients' capabilities, for this test alone.
    struct CapabilityStore {
        CapabilityStore() { KLCoreDataManager::sharedManager().setUserName("me"); }
        // Runs at the end of the test body, before TearDown, and also when a failed ASSERT leaves
        // the test early.
        ~CapabilityStore() { KLCoreDataManager::sharedManager().dispose(); }
    } store;
    // Known, without calls (an unknown client is taken to take them all).
    controller()->messengerCache()->setClientCapability(kNoCalls, zim);
    auto details = show(contact);
    EXPECT_EQ(details->callVoiceRowIndex(), -1) << "no call offered";
    EXPECT_TRUE(cells(*details, Details::kSectionCalls).empty());

    // The new capability is followed by a presence notification posted by hand, and pumping lets
    // the open screen rebuild its rows. The same screen object is used throughout, so the change
    // cannot come from opening it again.
    controller()->messengerCache()->setClientCapability(kVoice, zim);
    os::NotificationCenter::defaultCenter().post(KLContactPresenceValuesChangedNotification);
    pump();
    EXPECT_EQ(details->callVoiceRowIndex(), 0);
    auto calls = cells(*details, Details::kSectionCalls);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]->textLabel().text(), "Voice Call");

    // The way back is tested too: a row that has appeared must go away once the client stops
    // taking calls.
    controller()->messengerCache()->setClientCapability(kNoCalls, zim);
    os::NotificationCenter::defaultCenter().post(KLContactPresenceValuesChangedNotification);
    pump();
    EXPECT_EQ(details->callVoiceRowIndex(), -1) << "its client takes no call again";
    EXPECT_TRUE(cells(*details, Details::kSectionCalls).empty());
}

// Mixes two messenger accounts, three phone numbers and two e-mail addresses to see that each
// section gets its own identities and labels.
TEST_F(KLContactDetailsTest, SeveralIdentitiesWithTheirLabelsAndFavourites) {
    auto zim = KLIdentityZIM::identityWithIdentifier("cy");
    auto aim = KLIdentityAIM::identityWithIdentifier("cyaim");
    auto favourite = mail("cy@example.org", "", true);
    auto contact =
        addPerson("Cy", nullptr,
                  {zim, aim, phone("555 0101", "home"), phone("555 0102", "work"),
                   phone("555 0103", "car"), favourite, mail("cy@work.example", "other", false)});
    // Favourites are chosen in the identity editor, which stores them.
    ASSERT_TRUE(controller()->updateIdentity(favourite));
    auto details = show(contact);
    // E-mail comes third, after Send IM at 0 and Send SMS at 1, although none of the numbers is
    // labelled mobile.
    EXPECT_EQ(details->sendEmailRowIndex(), 2);
    // Sorts the labels so that the checks do not depend on the order of the identities. It may be
    // used only for sections whose cells are favouritable ones, since the cast result is used
    // directly.
    auto labels = [&](int type) {
        std::vector<std::string> out;
        for (auto* cell : cells(*details, type)) {
            out.push_back(dynamic_cast<KLFavoritableTableViewCell*>(cell)->label());
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ(labels(Details::kSectionIMAccounts), (std::vector<std::string>{"AIM", "Zelvo!"}));
    EXPECT_EQ(labels(Details::kSectionPhoneNumbers),
              (std::vector<std::string>{"car", "home", "work"}));
    // The favourite was created with an empty label and is shown as "home".
    EXPECT_EQ(labels(Details::kSectionEmailAddresses), (std::vector<std::string>{"home", "other"}));
    for (auto* cell : cells(*details, Details::kSectionEmailAddresses)) {
        auto* row = dynamic_cast<KLFavoritableTableViewCell*>(cell);
        // Both the indicator and its state must be on for the favourite and off for the other
        // address, so a mark shown on every row would fail.
        EXPECT_EQ(row->displaysFavoritedIndicator(), row->value() == "cy@example.org");
        EXPECT_EQ(row->isFavorited(), row->value() == "cy@example.org");
    }
    // The AIM account does nothing; e-mail goes through its connector.
    const auto ims = details->identitiesForTableSectionTypeIdentifier(Details::kSectionIMAccounts);
    // Both accounts are tried because their order is not fixed here. A single record, the one for
    // "cy", proves that the other account left none.
    for (size_t i = 0; i < ims.size(); ++i) {
        details->performDefaultCapabilityForIdentityInSectionIdentifier(Details::kSectionIMAccounts,
                                                                        i);
    }
    EXPECT_EQ(services->performed, std::vector<std::string>{"kKLCapabilitySendInstantMessage cy"});
    select(*details, Details::kSectionActions, 2);
    // One record came from the messenger account above and one from this tap.
    EXPECT_EQ(services->performed.size(), 2u);
    // Searching backwards from position 0 tests whether the text starts with the capability. The
    // address after it is left open, as the contact has two.
    EXPECT_EQ(services->performed.back().rfind("kKLCapabilitySendEmail", 0), 0u);
}

// In both kinds of row an empty label reads "home", while the others pass through unchanged,
// including "club", which is listed for e-mail alone.
TEST_F(KLContactDetailsTest, PhoneAndEmailLabels) {
    for (const auto& [label, shown] :
         std::vector<std::pair<std::string, std::string>>{{"mobile", "mobile"},
                                                          {"home", "home"},
                                                          {"", "home"},
                                                          {"work", "work"},
                                                          {"home fax", "home fax"},
                                                          {"pager", "pager"},
                                                          {"car", "car"}}) {
        EXPECT_EQ(Details::phoneRowLabel(label), shown) << label;
    }
    for (const auto& [label, shown] :
         std::vector<std::pair<std::string, std::string>>{{"home", "home"},
                                                          {"", "home"},
                                                          {"work", "work"},
                                                          {"other", "other"},
                                                          {"club", "club"}}) {
        EXPECT_EQ(Details::emailRowLabel(label), shown) << label;
    }
}

TEST_F(KLContactDetailsTest, TheUsersOwnDetails) {
    auto me = KLIdentityZIM::identityWithIdentifier("bob");
    // The screen compares the contact with this identity to tell that it shows the user, so it is
    // set before the screen opens.
    services->me = me;
    // The user's client takes voice calls, so the empty sections checked below cannot be put down
    // to a missing capability.
    controller()->messengerCache()->setClientCapability(kVoice, me);
    auto details = show(addPerson("Bob", nullptr, {me}));
    EXPECT_TRUE(details->isMe());
    EXPECT_EQ(details->title(), "My Details");
    auto& table = *details->mainTableView();
    EXPECT_EQ(table.numberOfRowsInSection(0), 0);
    EXPECT_EQ(table.numberOfRowsInSection(1), 0);
    // The account row is still there and can be tapped, but it must not start a conversation with
    // oneself.
    select(*details, Details::kSectionIMAccounts, 0);
    EXPECT_TRUE(services->performed.empty());
}

TEST_F(KLContactDetailsTest, AddSMSAddsAValidMobileNumberAndOpensItsChat) {
    auto zim = KLIdentityZIM::identityWithIdentifier("dee");
    auto details = show(addPerson("Dee", nullptr, {zim}));
    // The Send SMS row is offered although the contact has no phone number; tapping it then asks
    // for one.
    ASSERT_EQ(details->sendSMSRowIndex(), 1);
    select(*details, Details::kSectionActions, 1);
    pump();
    auto form = details->addSMSForm();
    ASSERT_TRUE(form);
    EXPECT_TRUE(nav->modalViewController());
    EXPECT_EQ(form->title(), "Add SMS");
    EXPECT_EQ(form->placeholder(), "SMS Number");
    EXPECT_TRUE(form->phoneNumber());

    // Not a number: the form stays and says so; nothing is stored.
    details->stringFormSaveValue(*form, "call me");
    ASSERT_TRUE(details->alertView());
    EXPECT_EQ(details->alertView()->title(), "Invalid SMS Number");
    // The very same form must still be open, not a new one put up in its place.
    EXPECT_EQ(details->addSMSForm(), form);
    EXPECT_TRUE(controller()->coalescedContactWithIdentity(zim)->phoneNumbers().empty());

    details->stringFormSaveValue(*form, "555 0199");
    pump();
    EXPECT_FALSE(details->addSMSForm());
    EXPECT_FALSE(nav->modalViewController());
    // Read back through the controller instead of the screen, which shows that the number reached
    // the address book. It must count as mobile without anyone having given it a label.
    const auto numbers = controller()->coalescedContactWithIdentity(zim)->phoneNumbers();
    ASSERT_EQ(numbers.size(), 1u);
    EXPECT_TRUE(numbers[0]->isMobile());
    auto chats = KLChatController::sharedController();
    ASSERT_EQ(chats->emptyChats().size(), 1u);
    EXPECT_TRUE(chats->emptyChats().front()->localIdentity()->isEqual(
        *KLConnectorSMS::sharedConnector()->me()));
    // The screen merges the contact again when it next appears.
    details->viewWillAppear(false);
    EXPECT_EQ(details->currentContact()->phoneNumbers().size(), 1u);
}

TEST_F(KLContactDetailsTest, ADeviceWithoutTelephonyFallsBackToTextMessages) {
    // The model is changed before the screen is shown, so everything the screen does happens on a
    // device without telephony.
    ui::Device::currentDevice().setModel("iPod touch");
    auto details =
        show(addPerson("Eve", nullptr, {phone("555 0110", "work"), phone("555 0111", "mobile")}));
    const auto numbers =
        details->identitiesForTableSectionTypeIdentifier(Details::kSectionPhoneNumbers);
    ASSERT_EQ(numbers.size(), 2u);
    // The two numbers may come in either order. If the mobile one is first, work is 1 and 1 - work
    // is 0; this works because there are exactly two.
    const size_t work = numbers[0]->isMobile() ? 1 : 0;
    details->performDefaultCapabilityForIdentityInSectionIdentifier(Details::kSectionPhoneNumbers,
                                                                    work);
    ASSERT_TRUE(details->alertView());
    EXPECT_EQ(details->alertView()->title(), "Phone calls not supported");
    EXPECT_EQ(details->alertView()->message(), "This device is not capable of making phone calls.");
    details->performDefaultCapabilityForIdentityInSectionIdentifier(Details::kSectionPhoneNumbers,
                                                                    1 - work);
    // The mobile number opens a text-message chat where the work number only raised an alert, and
    // neither was passed to a connector.
    EXPECT_EQ(KLChatController::sharedController()->emptyChats().size(), 1u);
    EXPECT_TRUE(services->performed.empty());
    // With paid outbound calling the number goes to its connector.
    services->featureBits = 1;
    details->performDefaultCapabilityForIdentityInSectionIdentifier(Details::kSectionPhoneNumbers,
                                                                    work);
    ASSERT_EQ(services->performed.size(), 1u);
    // Only the start of the record is compared, so the test does not depend on how the number is
    // written in its raw ID.
    EXPECT_EQ(services->performed[0].rfind("kKLCapabilityCallTelephone", 0), 0u);
}

}  // namespace

// The program started headless against the network stand-in: buddies
// asked and accepted, the buddy list after a restart, a conversation's
// messages sent by a second user's client, the empty places' notes and the
// add-contact screen opened from a conversation.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "app/chat/KLChatViewController.h"
#include "app/chat/KLChatsNavigationController.h"
#include "app/chat/KLChatsTableViewController.h"
#include "app/chat/KLInstantMessageEnvelopeView.h"
#include "app/chat/KLInstantMessageView.h"
#include "app/contacts/KLAddContactNavigationController.h"
#include "app/contacts/KLContactDetailsViewController.h"
#include "app/contacts/KLContactsNavigationController.h"
#include "app/contacts/KLContactsTableViewController.h"
#include "app/contacts/KLNavigationController.h"
#include "app/model/KLAvailability.h"
#include "app/model/KLIdentityContact.h"
#include "app/model/KLInstantMessage.h"
#include "app/model/KLStatusMessage.h"
#include "app/model/UIDevice+KLAdditions.h"
#include "app/model/controllers/KLChatController.h"
#include "app/model/controllers/KLContactController.h"
#include "app/model/controllers/KLGroup.h"
#include "app/model/controllers/KLGroupController.h"
#include "app/shell/KLZMSGURLHandler.h"
#include "app/webservices/ZMMessage.h"
#include "app/webservices/ZMPresence.h"
#include "platform/ui/Animator.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableView.h"
#include "tests/app/main/ZelvoProgramFixture.h"

namespace {

TEST_F(ZelvoProgramTest, ABuddyRequestIsAskedAndAcceptedBuddiesSeeEachOthersPresence) {
    ASSERT_NO_FATAL_FAILURE(startSignedIn());
    auto bob = peer("bob");
    bob->service->setPresence(ZMPresence::presenceWithState(kZMPresenceStateBusy, "Building"));
    bob->service->addBuddy(web("alice"), web("bob"), "Friends", "it's bob", std::nullopt);
    settle(*bob->service);
    poll(*backend());

    // The request is asked about in Bob's conversation, once it has opened.
    ASSERT_TRUE(app().handleOpenURL(KLZMSGURLHandler::sendIMURL("bob"), KLURLOrigin::Application));
    advance(std::chrono::milliseconds(300));
    host->update();
    const std::string question = "|bob would like to add you to his or her Messenger List.";
    ASSERT_EQ(shownAlerts(), std::vector<std::string>{question});
    ASSERT_TRUE(host->tapViewWithAccessibilityLabel("Accept"));
    settle();
    EXPECT_TRUE(shownAlerts().empty());
    auto contacts = KLContactController::sharedController();
    EXPECT_TRUE(writeBuddyList([&] { return contacts->isIdentityInBuddyList(zim("bob")); }));

    // Bob is asked back and accepts: each sees the other as they are now,
    // and every change after that, within one poll.
    poll(*bob);
    bob->service->acceptBuddyAuthorization(web("alice"), web("bob"), "");
    settle(*bob->service);
    poll(*backend());
    EXPECT_EQ(contacts->availabilityForIdentity(zim("bob")), kKLAvailabilityBusy);
    ASSERT_TRUE(contacts->statusMessageForIdentity(zim("bob")));
    EXPECT_EQ(contacts->statusMessageForIdentity(zim("bob"))->text(), "Building");
    bob->service->setPresence(ZMPresence::presenceWithState(kZMPresenceStateAvailable, "Back"));
    settle(*bob->service);
    poll(*backend());
    EXPECT_EQ(contacts->availabilityForIdentity(zim("bob")), kKLAvailabilityAvailable);
    ASSERT_TRUE(contacts->statusMessageForIdentity(zim("bob")));
    EXPECT_EQ(contacts->statusMessageForIdentity(zim("bob"))->text(), "Back");

    const auto aliceAsBobSees = [&]() -> std::shared_ptr<ZMPresence> {
        const auto* p = bob->calls.presence.find(*web("alice"));
        return p ? *p : nullptr;
    };
    poll(*bob);
    ASSERT_TRUE(aliceAsBobSees());
    EXPECT_EQ(aliceAsBobSees()->state(), kZMPresenceStateAvailable);
    backend()->setPresence(kKLAvailabilityBusy, "Lunch");
    settle();
    poll(*bob);
    ASSERT_TRUE(aliceAsBobSees());
    EXPECT_EQ(aliceAsBobSees()->state(), kZMPresenceStateBusy);
    EXPECT_EQ(aliceAsBobSees()->message(), "Lunch");
}

TEST_F(ZelvoProgramTest, TheBuddyListIsShownAtOnceAfterARestartAndRefreshed) {
    // Bob is Alice's buddy.
    auto alicePeer = peer("alice");
    alicePeer->service->addBuddy(web("bob"), web("alice"), "Friends", "", std::nullopt);
    settle(*alicePeer->service);
    ASSERT_NO_FATAL_FAILURE(startSignedIn());
    auto contacts = KLContactController::sharedController();
    ASSERT_TRUE(writeBuddyList(
        [&] { return !contacts->messengerGroupNamesForIdentity(zim("bob")).empty(); }));
    // What the contacts tab shows: "group: buddy" per row.
    const auto listed = [&] {
        std::vector<std::string> rows;
        auto* list =
            KLContactsNavigationController::sharedController()->contactsTableViewController().get();
        if (!list || !list->tableView()) {
            return rows;
        }
        auto& table = *list->tableView();
        for (int section = 0; section < table.numberOfSections(); ++section) {
            for (int row = 0; row < table.numberOfRowsInSection(section); ++row) {
                auto identity = list->tableView()->dataSource()->tableViewTitleForHeaderInSection(
                                    table, section) +
                                ": " +
                                KLGroupController::zelvoMessengerGroup()
                                    ->identityForSection(section, row)
                                    ->rawID();
                rows.push_back(identity);
            }
        }
        return rows;
    };
    app().tabBarController()->setSelectedIndex(0);
    host->update();
    EXPECT_EQ(listed(), std::vector<std::string>{"Friends: bob"});
    // A second contact for bob, as an earlier Add Contact could leave one.
    {
        auto master = std::make_shared<KLIdentityContact>();
        os::Dictionary info;
        info.set(kKLContactInfoDisplayName, "Bob B");
        (void)contacts->addContactWithIdentity(master, info);
        (void)contacts->addIdentity(zim("bob"), master);
    }
    quit(true);

    // The next start shows the stored list before the session is back...
    const size_t fetchesBefore = requestCount("/v1/contacts");
    start();
    app().tabBarController()->setSelectedIndex(0);
    host->update();
    EXPECT_EQ(listed(), std::vector<std::string>{"Friends: bob"});
    // ...and, the saved session taken up again, fetches it anew.
    ASSERT_TRUE(waitForState(kKLBackendIMZelvoStateConnected));
    settle();
    EXPECT_EQ(requestCount("/config/pwtoken_login"), 1u);
    EXPECT_EQ(requestCount("/v1/contacts"), fetchesBefore + 1);
    host->update();
    EXPECT_EQ(listed(), std::vector<std::string>{"Friends: bob"});

    // Taken up again by a program with a camera now, the session posts its
    // login anew: the list it brings shows as well.
    quit(true);
    UIDeviceKLAdditions::setProgramCameraCount(1);
    start();
    ASSERT_TRUE(waitForState(kKLBackendIMZelvoStateConnected));
    settle();
    UIDeviceKLAdditions::setProgramCameraCount(std::nullopt);
    EXPECT_EQ(requestCount("/config/pwtoken_login"), 1u);
    app().tabBarController()->setSelectedIndex(0);
    host->update();
    EXPECT_EQ(listed(), std::vector<std::string>{"Friends: bob"});
}

TEST_F(ZelvoProgramTest, AConversationShowsItsMessagesInDateOrderAndKeepsThem) {
    ASSERT_NO_FATAL_FAILURE(startSignedIn());
    auto bob = peer("bob");
    bob->service->sendMessage(
        std::make_shared<ZMMessage>("bob first", web("bob"), web("alice"), kZMMessageTypeNormal));
    settle(*bob->service);
    advance(std::chrono::seconds(2));
    // Alice writes before Bob's message is polled in, in the conversation open on screen.
    auto chats = KLChatController::sharedController();
    ASSERT_TRUE(app().handleOpenURL(KLZMSGURLHandler::sendIMURL("bob"), KLURLOrigin::Application));
    pump();
    auto* screen = KLChatViewController::currentController();
    ASSERT_NE(screen, nullptr);
    chats->sendMessageText("alice second", screen->chat(), false);
    settle();
    poll(*backend());
    host->update();
    const std::vector<std::string> inOrder{"bob first", "alice second"};
    EXPECT_EQ(textsOf(chatWith("bob")), inOrder);
    // The screen shows them so, top to bottom.
    std::vector<std::pair<double, std::string>> rows;
    for (const auto& sub : screen->chatView()->subviews()) {
        if (auto* envelope = dynamic_cast<KLInstantMessageEnvelopeView*>(sub.get())) {
            for (auto* m : envelope->messageViews()) {
                rows.emplace_back(envelope->frame().y(), m->instantMessage()->text());
            }
        }
    }
    std::sort(rows.begin(), rows.end());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].second, "bob first");
    EXPECT_EQ(rows[1].second, "alice second");

    // The next start reads them back in the same order.
    quit();
    start();
    ASSERT_TRUE(waitForState(kKLBackendIMZelvoStateConnected));
    settle();
    std::vector<std::string> archived;
    for (const auto& m : KLChatController::sharedController()->archivedInstantMessagesForChat(
             chatWith("bob"), std::nullopt, 10)) {
        archived.insert(archived.begin(), m->text());  // newest first
    }
    EXPECT_EQ(archived, inOrder);
}

TEST_F(ZelvoProgramTest, AnEmptyPlaceSaysWhatItHoldsUnderTheApplicationsBar) {
    ASSERT_NO_FATAL_FAILURE(startSignedIn());
    auto& tabs = *app().tabBarController();
    const auto emptyLine = [&](int tab) -> std::string {
        tabs.setSelectedIndex(tab);
        host->update();
        auto* nav = dynamic_cast<ui::NavigationController*>(tabs.selectedViewController());
        if (!nav || !nav->topViewController()) {
            return "(no screen)";
        }
        ui::TableView* table = nullptr;
        if (tab == 0) {
            table = KLContactsNavigationController::sharedController()
                        ->contactsTableViewController()
                        ->tableView()
                        .get();
        } else if (tab == 1) {
            table = KLChatsNavigationController::sharedController()
                        ->chatsTableViewController()
                        ->tableView()
                        .get();
        }
        if (!table) {
            return "(no list)";
        }
        table->layoutIfNeeded();
        const ui::Label* line = table->emptyListLabel();
        return line && line->window() ? line->text() : "";
    };
    // No buddy, no chat yet: each list says so.
    EXPECT_EQ(emptyLine(0), "No Contacts");
    EXPECT_EQ(emptyLine(1), "No Messages");
    // The calls tab has the bar of the other tabs, not a plain one.
    EXPECT_NE(dynamic_cast<KLNavigationController*>(tabs.viewControllers()[2].get()), nullptr);

    // A message makes a chat: the messages list has a row and says nothing.
    auto bob = peer("bob");
    bob->service->sendMessage(
        std::make_shared<ZMMessage>("hi", web("bob"), web("alice"), kZMMessageTypeNormal));
    settle(*bob->service);
    poll(*backend());
    settle();
    EXPECT_EQ(emptyLine(1), "");
}

TEST_F(ZelvoProgramTest, AddingTheOtherSideOfAConversationOpensTheAddContactScreenForThem) {
    ASSERT_NO_FATAL_FAILURE(startSignedIn());
    auto carol = peer("carol");
    carol->service->sendMessage(
        std::make_shared<ZMMessage>("hello", web("carol"), web("alice"), kZMMessageTypeNormal));
    settle(*carol->service);
    poll(*backend());
    settle();
    ASSERT_TRUE(
        app().handleOpenURL(KLZMSGURLHandler::sendIMURL("carol"), KLURLOrigin::Application));
    advance(std::chrono::milliseconds(300));
    host->update();
    auto* screen = KLChatViewController::currentController();
    ASSERT_NE(screen, nullptr);
    // As in a window, the sheets and screens come and go in time.
    ui::Animator::shared().setMode(ui::Animator::Mode::Timed);
    const auto letAnimationsRun = [&] {
        for (int frame = 0; frame < 40; ++frame) {
            advance(std::chrono::milliseconds(20));
            ui::Animator::shared().tick();
            pump();
            host->update();
        }
    };
    // The add-contact screen on screen and whose IM accounts it holds, or
    // nothing; it is put away again unless `keep`.
    const auto presented = [&](bool keep = false) -> std::string {
        letAnimationsRun();
        auto* tabs = app().tabBarController();
        auto* modal = dynamic_cast<KLAddContactNavigationController*>(tabs->modalViewController());
        if (!modal || !modal->isViewLoaded() || !modal->view()->window()) {
            return "";
        }
        auto details = modal->contactDetailsViewController();
        std::string shown = "add";
        if (details && details->currentContact()) {
            for (const auto& im : details->currentContact()->IMAccounts()) {
                shown += " " + im->rawID();
            }
        }
        if (!keep) {
            tabs->dismissModalViewControllerAnimated(false);
        }
        pump();
        host->update();
        return shown;
    };
    // The button of the band over a stranger's conversation...
    ASSERT_TRUE(host->tapViewWithAccessibilityLabel("Add Contact"));
    EXPECT_EQ(presented(), "add carol");
    // ...and the entry of the conversation's menu.
    screen->showContactOptions();
    letAnimationsRun();
    ASSERT_TRUE(host->tapViewWithAccessibilityLabel("Add to Contact List"));
    ASSERT_EQ(presented(true), "add carol");
    // Done adds her to the buddy list and the screen goes.
    ASSERT_TRUE(host->tapViewWithAccessibilityLabel("Done"));
    letAnimationsRun();
    settle();
    EXPECT_EQ(app().tabBarController()->modalViewController(), nullptr);
    auto contacts = KLContactController::sharedController();
    EXPECT_TRUE(writeBuddyList(
        [&] { return !contacts->messengerGroupNamesForIdentity(zim("carol")).empty(); }));
    ui::Animator::shared().setMode(ui::Animator::Mode::Immediate);
}

}  // namespace

// The messenger backend's traffic against the network stand-in: the buddy
// list and presence arriving in the model and the stores, messages going out
// and coming in, the pending list across the session's end, message errors,
// buddy requests and the server-side preferences.

#include <gtest/gtest.h>

#include <algorithm>

#include "app/model/KLAvailability.h"
#include "app/model/KLChat.h"
#include "app/model/KLChatDelegate.h"
#include "app/model/KLContact.h"
#include "app/model/KLIdentityIM.h"
#include "app/model/KLIdentityTelephone.h"
#include "app/model/KLIdentityZIM.h"
#include "app/model/KLInstantMessage.h"
#include "app/model/KLInstantMessageAuthorization.h"
#include "app/model/KLStatusMessage.h"
#include "app/model/controllers/KLChatController.h"
#include "app/model/controllers/KLContactController.h"
#include "app/model/store/KLDataCacheContacts.h"
#include "app/shell/KLAppPreferences.h"
#include "app/shell/KLBackendIMZelvo+Messages.h"
#include "app/webservices/ZMMessage.h"
#include "app/webservices/ZMPresence.h"
#include "platform/os/NotificationCenter.h"
#include "tests/app/model/ChatDelegateStub.h"
#include "tests/app/shell/BackendTrafficFixture.h"
#include "tests/support/LoopbackHttpServer.h"

namespace {

using backendtest::BackendTrafficFixture;
using backendtest::Peer;

// Builds the web client's kind of identity, as opposed to the model's, which zim() gives. The
// cloud is the messenger's own unless a test needs a telephone number.
std::shared_ptr<ZMIdentity> trafficIdentity(const std::string& uid, int32_t cloud = kZMCloudZelvo) {
    return ZMIdentity::identityWithUid(uid, cloud);
}

// A Peer is a bare web client whose callbacks are recorded in `calls`, while signIn() gives a
// whole backend. Tests move the traffic by hand: settle() waits until a client's requests are
// done, and poll() fetches what the others have sent.
class KLBackendIMZelvoTrafficTest : public BackendTrafficFixture {
  protected:
    // The last argument is true for messages that the signed-in user writes; the spam test builds
    // received ones with false.
    std::shared_ptr<KLInstantMessage> message(const std::string& text, const std::string& from,
                                              std::shared_ptr<KLIdentity> to) {
        return std::make_shared<KLInstantMessage>(text, zim(from), std::move(to), true);
    }
    // The messages the peer's polls handed over, as "<sender>: <text>".
    static std::vector<std::string> received(Peer& peer) {
        std::vector<std::string> out;
        for (const auto& m : peer.calls.messages) {
            // A message without a source shows as "?", so it turns up as a wrong entry in a
            // comparison instead of crashing the test.
            out.push_back((m->source() ? m->source()->uid() : "?") + ": " + m->content());
        }
        return out;
    }
    // Makes `a` and `b` buddies of each other on the stand-in, in group "Friends".
    void makeBuddies(Peer& a, Peer& b, const os::Dictionary& fieldsOfB = {}) {
        a.service->addBuddy(trafficIdentity(b.user), trafficIdentity(a.user), "Friends", "hi",
                            fieldsOfB);
        settle(*a.service);
        b.service->acceptBuddyAuthorization(trafficIdentity(a.user), trafficIdentity(b.user), "");
        settle(*b.service);
        b.service->addBuddy(trafficIdentity(a.user), trafficIdentity(b.user), "Friends", "hi",
                            std::nullopt);
        settle(*b.service);
        a.service->acceptBuddyAuthorization(trafficIdentity(b.user), trafficIdentity(a.user), "");
        settle(*a.service);
    }
};

TEST_F(KLBackendIMZelvoTrafficTest, BuddyListAndPresenceArriveInTheModelAndTheStore) {
    // Alice's list is built through a bare client, before her backend exists, so that everything
    // below has to come from the login's own buddy list.
    auto alicePeer = peer("alice");
    auto bob = peer("bob");
    makeBuddies(*alicePeer, *bob,
                os::Dictionary{{ZMServiceFirstNameKey, "Bob"},
                               {ZMServiceLastNameKey, "Builder"},
                               {ZMServiceMobilePhoneKey, "4085551212"},
                               {ZMServiceEmailKey, "bob@example.org"}});
    // Set before alice signs in, so the presence is already waiting for her first poll.
    bob->service->setPresence(ZMPresence::presenceWithState(kZMPresenceStateBusy, "Working"));
    settle(*bob->service);

    auto alice = signIn("alice");
    finishImports();
    auto contacts = KLContactController::sharedController();
    // The group names are read from the store, and the write is not done when the sign-in returns,
    // so the condition is waited for before the contact is looked at.
    ASSERT_TRUE(writeBuddyList(
        [&] { return !contacts->messengerGroupNamesForIdentity(zim("bob")).empty(); }));
    auto bobContact = contacts->contactWithIdentity(zim("bob"), true, false);
    ASSERT_TRUE(bobContact) << "the login's buddy list made bob's contact";
    EXPECT_EQ(bobContact->firstName(), "Bob");
    EXPECT_EQ(bobContact->lastName(), "Builder");
    EXPECT_EQ(contacts->messengerGroupNamesForIdentity(zim("bob")),
              std::set<std::string>{"Friends"});
    // The number and the address become further identities of the one contact. They are searched
    // for with flags, so the test does not depend on their order.
    bool mobile = false;
    bool email = false;
    for (const auto& identity : bobContact->identities()) {
        mobile |= identity->isKindOfClass(KLIdentityTelephone::classObject()) &&
                  identity->isMobile() &&
                  identity->isEqual(*KLIdentityTelephone::identityWithIdentifier("4085551212"));
        email |=
            identity->className() == "KLIdentityEmail" && identity->rawID() == "bob@example.org";
    }
    EXPECT_TRUE(mobile);
    EXPECT_TRUE(email);

    // Presence comes with the polls.
    poll(*alice);
    EXPECT_EQ(contacts->availabilityForIdentity(zim("bob")), kKLAvailabilityBusy);
    auto status = contacts->statusMessageForIdentity(zim("bob"));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->text(), "Working");

    bob->service->setPresence(ZMPresence::presenceWithState(kZMPresenceStateAvailable, ""));
    settle(*bob->service);
    poll(*alice);
    EXPECT_EQ(contacts->availabilityForIdentity(zim("bob")), kKLAvailabilityAvailable);
    bob->service->logout(true);
    poll(*alice);
    EXPECT_EQ(contacts->availabilityForIdentity(zim("bob")), kKLAvailabilityOffline);
}

TEST_F(KLBackendIMZelvoTrafficTest, MessagesGoOutAndComeIn) {
    auto bob = peer("bob");
    auto alice = signIn("alice");
    // Throws away the sounds of signing in, so that each later call returns only what was played
    // since the one before.
    takeSounds();

    alice->sendInstantMessage(message("hello bob", "alice", zim("bob")));
    alice->sendInstantMessage(message("<ding>", "alice", zim("bob")));
    settle(*alice->messengerService());
    // The plain message plays the send sound alone. The "<ding>" plays the jolt and then the send
    // sound, which makes three in all.
    EXPECT_EQ(takeSounds(),
              (std::vector<std::string>{"send_message.aif", "jolt.aif", "send_message.aif"}));
    poll(*bob);
    // The web client sends its requests side by side, so the two may arrive in either order.
    auto got = received(*bob);
    // Sorting gives a fixed order to compare with: "<" comes before "h", so the ding is first.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"alice: <ding>", "alice: hello bob"}));

    // A text message goes to the number without its "+".
    alice->sendInstantMessage(
        message("call me", "alice", KLIdentityTelephone::identityWithIdentifier("+14085551212")));
    settle(*alice->messengerService());
    EXPECT_EQ(standIn->requestsTo("/v1/message/sms/14085551212").size(), 1u);
    EXPECT_EQ(takeSounds(), std::vector<std::string>{"send_message.aif"});

    bob->service->sendMessage(std::make_shared<ZMMessage>(
        "hi alice", trafficIdentity("bob"), trafficIdentity("alice"), kZMMessageTypeNormal));
    settle(*bob->service);
    bob->service->sendMessage(std::make_shared<ZMMessage>(
        "<ding>", trafficIdentity("bob"), trafficIdentity("alice"), kZMMessageTypeNormal));
    settle(*bob->service);
    poll(*alice);
    EXPECT_EQ(textsOf(chatWith("bob")), (std::vector<std::string>{"hi alice", "<ding>"}));
    // Two messages came in one poll, yet the receive sound is played once: it belongs to the
    // batch, whereas the jolt belongs to the ding inside it.
    EXPECT_EQ(takeSounds(), (std::vector<std::string>{"jolt.aif", "receive_message.aif"}));
    // Archived in the user's store.
    EXPECT_EQ(KLChatController::sharedController()
                  ->archivedInstantMessagesForChat(chatWith("bob"), std::nullopt, 10)
                  .size(),
              2u);

    // A message that names no sender is dropped; the rest of its batch is kept.
    alice->messengerServiceDidReceiveMessages(
        *alice->messengerService(),
        {std::make_shared<ZMMessage>("from nowhere", nullptr, trafficIdentity("alice"),
                                     kZMMessageTypeNormal),
         std::make_shared<ZMMessage>("still here", trafficIdentity("bob"), trafficIdentity("alice"),
                                     kZMMessageTypeNormal)});
    // (Dated now, it goes in date order before what the network stamped
    // after the test's clock.)
    const auto texts = textsOf(chatWith("bob"));
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "still here"), 1);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "from nowhere"), 0);
    takeSounds();

    // A system message of the network is shown, not stored; the sound still plays.
    alice->messengerServiceDidReceiveMessages(
        *alice->messengerService(),
        {std::make_shared<ZMMessage>("Maintenance tonight", trafficIdentity("zelvo"),
                                     trafficIdentity("alice"), kZMMessageTypeSystem)});
    EXPECT_EQ(alerts.back(), "Message from Zelvo!|Maintenance tonight|OK");
    // No chat was made for the sender either, so the alert is the only trace the message leaves.
    EXPECT_EQ(chatWith("zelvo"), nullptr);
    EXPECT_EQ(takeSounds(), std::vector<std::string>{"receive_message.aif"});
}

TEST_F(KLBackendIMZelvoTrafficTest, QueuedMessagesGoOnConnectAndFailAtTheSessionsEnd) {
    auto bob = peer("bob");
    // Declared before the observer that fills it, so it is destroyed after it. A notification
    // without a message adds a null, so it still counts in the size.
    std::vector<std::shared_ptr<const void>> failed;
    auto token = os::NotificationCenter::defaultCenter().addObserver(
        KLBackendIMZelvoSendIMFailureNotification, nullptr, [&](const os::Notification& n) {
            const os::Value* m = n.userInfo.get(kKLBackendIMZelvoSendIMFailureMessageKey);
            failed.push_back(m ? m->getObjectAs<KLInstantMessage>() : nullptr);
        });

    // Handed over before the session: sent once it connects.
    auto alice = std::make_shared<KLBackendIMZelvo>();
    // There is no session yet, so the message goes into the pending list instead of to a web
    // client.
    alice->sendInstantMessage(message("before sign-in", "alice", zim("bob")));
    EXPECT_EQ(alice->pendingMessages().size(), 1u);
    // The backend that holds the queue is handed in; signing in with a new one would leave the
    // message behind.
    signIn("alice", alice);
    EXPECT_TRUE(alice->pendingMessages().empty());
    poll(*bob);
    EXPECT_EQ(received(*bob), std::vector<std::string>{"alice: before sign-in"});

    // Handed over after the session ended: announced as failed, never sent
    // under the next account.
    auto lost = message("after sign-out", "alice", zim("bob"));
    alice->signOut(false);
    alice->sendInstantMessage(lost);
    // After a sign-out the backend still accepts messages and queues them just as it did before
    // the first session.
    EXPECT_EQ(alice->pendingMessages().size(), 1u);
    // The second sign-out has no session to end, but it still empties the queue: the one pending
    // message becomes one failure.
    alice->signOut(false);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0], lost) << "the message the user wrote is the one announced";
    EXPECT_TRUE(alice->pendingMessages().empty());
    // Clears the message from the first session, so that anything seen after the next poll would
    // be the lost one.
    bob->calls.messages.clear();
    poll(*bob);
    EXPECT_TRUE(bob->calls.messages.empty());
}

// A message handed to the web client whose answer has not come when the
// session's client is replaced (signed out and in again): the old client's
// answer reaches nobody, so the message is announced as failed, for the
// user to see and send again, rather than waiting to be sent for ever.
TEST_F(KLBackendIMZelvoTrafficTest, AMessageStillUnansweredWhenTheClientIsReplacedFails) {
    auto alice = signIn("alice");
    std::vector<std::shared_ptr<const void>> failed;
    auto token = os::NotificationCenter::defaultCenter().addObserver(
        KLBackendIMZelvoSendIMFailureNotification, nullptr, [&](const os::Notification& n) {
            const os::Value* m = n.userInfo.get(kKLBackendIMZelvoSendIMFailureMessageKey);
            failed.push_back(m ? m->getObjectAs<KLInstantMessage>() : nullptr);
        });
    // Its server takes each request and answers only when the test lets it.
    testsupport::ScriptedHttpServer held(
        testsupport::LoopbackHttpServer::Scheme::Https,
        [](testsupport::ScriptedHttpServer::Connection& c) {
            // The request is read in full before the gate is waited for, so the client has sent
            // everything and is only short of its answer. If the wait ends without the gate being
            // opened, nothing is written.
            c.readRequest();
            if (c.waitForGate()) {
                c.write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}");
            }
        });
    // Holding the old client keeps it alive after the backend has let go of it, so that its late
    // answer can still be waited for at the end.
    auto old = alice->messengerService();
    old->setServer(held.hostAndPort());
    auto flying = message("in flight", "alice", zim("bob"));
    alice->sendInstantMessage(flying);
    // Signing out before the request has left would test a queued message instead of an unanswered
    // one, so the connection is awaited first.
    ASSERT_TRUE(pumpUntil([&] { return held.connectionsStarted() == 1; }));
    EXPECT_TRUE(flying->isPending());

    // Signing out leaves the client in place with its request running, so the message's fate is
    // still open. It is settled by the next sign-in, which replaces the client.
    alice->signOut(false);
    EXPECT_TRUE(failed.empty()) << "its answer may still come";
    signIn("alice", alice);
    ASSERT_NE(alice->messengerService(), old);
    EXPECT_FALSE(flying->isPending());
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0], flying);
    EXPECT_EQ(flying->text(), "in flight");

    // The old client's late answer changes nothing.
    held.openGate();
    held.openGate();
    settle(*old);
    // The answer held back was a success, but the message had already been announced as failed. It
    // is neither announced a second time nor put back to pending.
    EXPECT_EQ(failed.size(), 1u);
    EXPECT_FALSE(flying->isPending());
}

TEST_F(KLBackendIMZelvoTrafficTest, WhatAPollBroughtInIsNotDeliveredAgainAfterSigningOutAndIn) {
    auto bob = peer("bob");
    auto alice = signIn("alice");
    // Counts the stored messages apart from the chat in memory, so a message delivered twice is
    // noticed even if only one of the two takes it in again.
    const auto archived = [&] {
        return KLChatController::sharedController()
            ->archivedInstantMessagesForChat(chatWith("bob"), std::nullopt, 10)
            .size();
    };
    bob->service->sendMessage(std::make_shared<ZMMessage>(
        "one", trafficIdentity("bob"), trafficIdentity("alice"), kZMMessageTypeNormal));
    settle(*bob->service);
    // Polled in; the next poll, which would tell the network so, never comes.
    poll(*alice);
    ASSERT_EQ(textsOf(chatWith("bob")), std::vector<std::string>{"one"});
    ASSERT_EQ(archived(), 1u);
    alice->signOut(false);
    // The client is still there after signing out; waiting on it makes sure the logout is over
    // before bob sends again.
    settle(*alice->messengerService());

    // A message that came while she was away still arrives; the one she had does not.
    bob->service->sendMessage(std::make_shared<ZMMessage>(
        "two", trafficIdentity("bob"), trafficIdentity("alice"), kZMMessageTypeNormal));
    settle(*bob->service);
    // The network was never told that "one" had arrived, so it may hand it over again in the new
    // session, together with "two".
    signIn("alice", alice);
    poll(*alice);
    // A second poll gives a repeated delivery another chance to show before the counts are taken.
    poll(*alice);
    EXPECT_EQ(textsOf(chatWith("bob")), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(archived(), 2u);
}

TEST_F(KLBackendIMZelvoTrafficTest, ANetworkThatGoesAwayIsShownAndTheSessionComesBackWithIt) {
    auto bob = peer("bob");
    auto alice = signIn("alice");
    ASSERT_TRUE(alice->isConnected());
    events.clear();
    // Signing in has already fetched the list, so the later check is made against this count and
    // not against a fixed number.
    const size_t fetches = standIn->requestsTo("/v1/contacts").size();

    // The network goes: the poll finds nothing where the server was.
    const std::string server = alice->messengerService()->server();
    // Nothing listens on an unused loopback port, so the connection itself fails. That is what
    // separates a lost network from a server that answers with an error.
    alice->messengerService()->setServer("127.0.0.1:" +
                                         std::to_string(testsupport::unusedLoopbackPort()));
    poll(*alice);
    EXPECT_TRUE(alice->hasLostTheNetwork());
    EXPECT_FALSE(alice->isConnected());
    // The two differ on purpose: the state describes the session, which is still good, while
    // isConnected() also asks whether the network can be reached.
    EXPECT_EQ(alice->connectionState(), kKLBackendIMZelvoStateConnected) << "the session lasts";
    EXPECT_EQ(events, std::vector<std::string>{KLConnectorIMZelvoConnectingNotification});
    EXPECT_TRUE(alice->pollFireTime().has_value()) << "the polls go on";
    // Told once, however many polls go unanswered; what is written waits.
    poll(*alice);
    // The second unanswered poll finds the loss already known and posts nothing more.
    EXPECT_EQ(events.size(), 1u);
    alice->sendInstantMessage(message("while away", "alice", zim("bob")));
    // With the loss known, the message is not even tried: it goes into the same queue that serves
    // messages written before a sign-in.
    EXPECT_EQ(alice->pendingMessages().size(), 1u);

    // It comes back: the next poll is answered.
    alice->messengerService()->setServer(server);
    // One answered poll is enough to end the loss. It brings the connected notification without a
    // new login, and sets off both the queued message and a fresh fetch of the contacts.
    poll(*alice);
    EXPECT_FALSE(alice->hasLostTheNetwork());
    EXPECT_TRUE(alice->isConnected());
    EXPECT_EQ(events, (std::vector<std::string>{KLConnectorIMZelvoConnectingNotification,
                                                KLConnectorIMZelvoConnectedNotification}));
    settle(*alice->messengerService());
    EXPECT_TRUE(alice->pendingMessages().empty());
    EXPECT_EQ(standIn->requestsTo("/v1/contacts").size(), fetches + 1)
        << "the buddy list and its presence are fetched anew";
    poll(*bob);
    EXPECT_EQ(received(*bob), std::vector<std::string>{"alice: while away"});

    // The network's own refusal is no lost network.
    standIn->script("/v1/notifications", {testsupport::MessengerStandIn::Reply::error(1)});
    poll(*alice);
    // An error reply still proves that the server was reached, so no loss is recorded and the
    // events stay at the two from above.
    EXPECT_FALSE(alice->hasLostTheNetwork());
    EXPECT_EQ(events.size(), 2u);
}

// Here the loss is discovered by the sends themselves and not by a poll, so messages already given
// to the web client have to find their way back into the queue.
TEST_F(KLBackendIMZelvoTrafficTest, MessagesThatReachNoServerWaitPendingAndGoOutWithTheNetwork) {
    auto bob = peer("bob");
    auto alice = signIn("alice");
    size_t failures = 0;
    auto token = os::NotificationCenter::defaultCenter().addObserver(
        KLBackendIMZelvoSendIMFailureNotification, nullptr,
        [&](const os::Notification&) { ++failures; });
    // The network goes before any poll finds out: the messages are handed
    // to the web client and reach nothing.
    const std::string server = alice->messengerService()->server();
    alice->messengerService()->setServer("127.0.0.1:" +
                                         std::to_string(testsupport::unusedLoopbackPort()));
    // Kept in the order of writing, because the pending list is compared with this vector as a
    // whole.
    const std::vector<std::shared_ptr<KLInstantMessage>> written = {
        message("one", "alice", zim("bob")), message("two", "alice", zim("bob")),
        message("three", "alice", zim("bob"))};
    alice->sendInstantMessage(written[0]);
    alice->sendInstantMessage(written[1]);
    // Lets both attempts fail. A refused connection means the messages cannot have arrived, so
    // sending them again later cannot make duplicates.
    settle(*alice->messengerService());
    EXPECT_TRUE(alice->hasLostTheNetwork());
    EXPECT_EQ(failures, 0u) << "nothing fails that surely did not arrive";
    // Written now, it waits behind them.
    alice->sendInstantMessage(written[2]);
    // "one" and "two" were returned to the queue and "three" never left it, and the order is still
    // that of writing.
    EXPECT_EQ(alice->pendingMessages(), written);
    for (const auto& m : written) {
        EXPECT_TRUE(m->isPending()) << m->text();
    }

    alice->messengerService()->setServer(server);
    // The answered poll ends the loss and sends the queue off; the settle() after it waits for
    // those sends, which are what clears the pending marks.
    poll(*alice);
    settle(*alice->messengerService());
    EXPECT_TRUE(alice->isConnected());
    EXPECT_TRUE(alice->pendingMessages().empty());
    for (const auto& m : written) {
        EXPECT_FALSE(m->isPending()) << m->text();
    }
    poll(*bob);
    auto got = received(*bob);
    // The three go out side by side and may arrive in any order. Sorted, "three" comes before
    // "two".
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"alice: one", "alice: three", "alice: two"}));
    EXPECT_EQ(failures, 0u);
}

TEST_F(KLBackendIMZelvoTrafficTest, BothSidesOrderAConversationByTheNetworksTimes) {
    auto bob = peer("bob");
    auto alice = signIn("alice");
    auto chats = KLChatController::sharedController();
    auto chat = chats->chatWithIdentity(zim("bob"));
    ASSERT_TRUE(chat);
    const std::string server = alice->messengerService()->server();
    alice->messengerService()->setServer("127.0.0.1:" +
                                         std::to_string(testsupport::unusedLoopbackPort()));
    // This poll makes the loss known beforehand, so that alice's message is queued and not tried.
    poll(*alice);
    ASSERT_TRUE(alice->hasLostTheNetwork());

    // Alice writes while her network is away (the send road: the backend,
    // then the chat and its archive) ...
    auto mine = message("written while away", "alice", zim("bob"));
    // The same object goes to the backend and to the chat, so the time that the backend later
    // gives it is also the one the chat sorts by.
    alice->sendInstantMessage(mine);
    chats->addInstantMessage(mine, chat, true, true);
    EXPECT_TRUE(mine->isPending());
    // ... and Bob after her; the network gives his message its time.
    bob->service->sendMessage(std::make_shared<ZMMessage>("sent meanwhile", web("bob"),
                                                          web("alice"), kZMMessageTypeNormal));
    settle(*bob->service);
    // The time that the network's answer gave to bob's message; it is kept to be compared with the
    // date alice's side shows.
    ASSERT_EQ(bob->calls.sentMessageDates.size(), 1u);
    ASSERT_TRUE(bob->calls.sentMessageDates[0]);
    const os::Date bobs = *bob->calls.sentMessageDates[0];

    // Back: her poll brings his message in, and hers goes out.
    alice->messengerService()->setServer(server);
    // One poll does both: it brings in bob's message and, by ending the loss, releases hers. The
    // network therefore takes hers after his.
    poll(*alice);
    settle(*alice->messengerService());
    ASSERT_FALSE(mine->isPending());
    poll(*bob);
    ASSERT_EQ(bob->calls.messages.size(), 1u);
    ASSERT_TRUE(bob->calls.messages[0]->date());

    // Each message carries the one time the network gave it, on both sides.
    EXPECT_EQ(mine->date(), *bob->calls.messages[0]->date());
    // She wrote first, but her message was accepted second, and its date is now that of the
    // acceptance. So it moves behind bob's in the chat, although it was put there earlier.
    EXPECT_LT(bobs, mine->date()) << "the network took Bob's first";
    EXPECT_EQ(textsOf(chat), (std::vector<std::string>{"sent meanwhile", "written while away"}));
    ASSERT_EQ(chat->instantMessages().size(), 2u);
    EXPECT_EQ(chat->instantMessages()[0]->date(), bobs);
    EXPECT_GT(mine->archiveRowID(), 0) << "archived, with the time kept by the store's tests";
}

TEST_F(KLBackendIMZelvoTrafficTest, MessageErrorsReachTheChatController) {
    auto alice = signIn("alice");
    auto& service = *alice->messengerService();
    // Codes 34 and 35 share one alert, 36 has its own, and 4 shows none, since it is dealt with by
    // renewing the cookies.
    struct Case {
        bool sms;
        int code;
        std::string alert;  // "" for none
    };
    const Case cases[] = {
        {false, 34, "Message Rejected|Your message was rejected by the destination service."},
        {false, 35, "Message Rejected|Your message was rejected by the destination service."},
        {false, 36,
         "Message Limit Exceeded|You cannot send any more messages until your friend responds."},
        {false, 4, ""},
    };
    for (const auto& c : cases) {
        // Alerts pile up over the cases, so each one is judged by the growth of the list: one
        // more, or none.
        const size_t before = shownAlerts().size();
        alice->messengerServiceDidReceiveMessageError(
            service, os::Error(ZMServiceErrorDomain, c.code), trafficIdentity("bob"));
        const auto after = shownAlerts();
        if (c.alert.empty()) {
            EXPECT_EQ(after.size(), before) << c.code;
        } else {
            ASSERT_EQ(after.size(), before + 1) << c.code;
            EXPECT_EQ(after.back(), c.alert) << c.code;
        }
    }

    // Text-message errors go to the conversation of the number.
    struct Screen : ChatDelegateStub {
        // Stands in for an open conversation and keeps the code, the reason and the description of
        // each error in one string, so the whole run can be compared at once.
        std::vector<std::string> errors;
        void handleError(const os::Error& e) override {
            errors.push_back(std::to_string(e.code()) + " " + e.localizedFailureReason() + "|" +
                             e.localizedDescription());
        }
    } screen;
    auto number = KLIdentityTelephone::identityWithIdentifier("4085551212");
    auto chat = KLChatController::sharedController()->chatWithIdentity(number);
    ASSERT_TRUE(chat);
    chat->setDelegate(&screen);
    // "%@" is the web identity's uid.
    auto numberOnTheWeb = trafficIdentity("4085551212", kZMCloudTelephone);
    // The uid is set outright, so the texts below show exactly these digits whatever form the
    // identity was created with.
    numberOnTheWeb->setUid("4085551212");
    // Eight codes go in and six errors come out: 20 and 21 never reach the conversation.
    for (int code : {15, 16, 17, 18, 19, 20, 21, 22}) {
        alice->messengerServiceDidReceiveSMSError(service, os::Error(ZMServiceErrorDomain, code),
                                                  numberOnTheWeb);
    }
    // The chat belongs to the shared controller and lives on, while `screen` is a local of this
    // test, so the delegate is taken off before it goes.
    chat->setDelegate(nullptr);
    EXPECT_EQ(screen.errors,
              (std::vector<std::string>{
                  "15 SMS Delivery Failed|Your SMS message could not be delivered at this time.",
                  "16 Couldn't Send SMS|4085551212 is not able to receive SMS messages.",
                  "17 SMS Service Unavailable|SMS messages cannot be sent at this time. Please "
                  "try again later.",
                  "18 SMS Service Unavailable|SMS messages cannot be sent at this time. Please "
                  "try again later.",
                  "19 SMS Limit Exceeded|You cannot send any more SMS messages until your friend "
                  "responds.",
                  "22 Invalid Number|4085551212 is not a valid mobile number."}));
}

TEST_F(KLBackendIMZelvoTrafficTest, AFailedSendIsAnnouncedAndInvalidCookiesAreRenewed) {
    auto alice = signIn("alice");
    // Hides the fixture's list of the same name. Failures and disconnects go into this one list,
    // so that their order can be checked as well.
    std::vector<std::string> events;
    auto failures = os::NotificationCenter::defaultCenter().addObserver(
        KLBackendIMZelvoSendIMFailureNotification, nullptr, [&](const os::Notification& n) {
            const os::Value* m = n.userInfo.get(kKLBackendIMZelvoSendIMFailureMessageKey);
            auto sent = m ? m->getObjectAs<KLInstantMessage>() : nullptr;
            // The notification's object is the error and its user info holds the message, so both
            // are needed to tell which send failed and why.
            events.push_back(std::to_string(n.objectAs<os::Error>()->code()) + " " +
                             (sent ? sent->text() : "?"));
        });
    auto disconnects = os::NotificationCenter::defaultCenter().addObserver(
        KLConnectorIMZelvoDisconnectedNotification, nullptr, [&](const os::Notification& n) {
            events.push_back(n.userInfo.contains(kKLSilentlyRefreshCookiesKey) ? "refresh"
                                                                               : "signed out");
        });
    // The replies are used up one per request. Settling the first send before making the second
    // ensures that "one" gets code 3 and "two" gets code 4.
    standIn->script("/v1/message/zelvo/bob", {testsupport::MessengerStandIn::Reply::error(3),
                                              testsupport::MessengerStandIn::Reply::error(4)});
    auto first = message("one", "alice", zim("bob"));
    alice->sendInstantMessage(first);
    settle(*alice->messengerService());
    alice->sendInstantMessage(message("two", "alice", zim("bob")));
    settle(*alice->messengerService());
    // Code 3 only announces the failed message. Code 4 announces it and then posts a disconnect
    // marked as a silent refresh, so the cookies are renewed without a real sign-out.
    EXPECT_EQ(events, (std::vector<std::string>{"3 one", "4 two", "refresh"}));
}

TEST_F(KLBackendIMZelvoTrafficTest, BuddyRequestsAndAdditionsReachTheModel) {
    auto bob = peer("bob");
    auto alice = signIn("alice");
    bob->service->addBuddy(trafficIdentity("alice"), trafficIdentity("bob"), "Friends", "let me in",
                           std::nullopt);
    settle(*bob->service);
    poll(*alice);
    auto chat = chatWith("bob");
    ASSERT_TRUE(chat);
    // back() on an empty list is undefined, so the chat must be known to hold something before the
    // request is taken from it.
    ASSERT_FALSE(chat->instantMessages().empty());
    auto request =
        std::dynamic_pointer_cast<KLInstantMessageAuthorization>(chat->instantMessages().back());
    // The request travels as an ordinary entry of the chat; only its class sets it apart, which is
    // why the cast has to succeed.
    ASSERT_TRUE(request);
    EXPECT_EQ(request->text(), "Add Request");  // the key without a translation has no "%@"

    // Accepted: bob sees alice.
    alice->acceptBuddyAuthorization(zim("bob"), zim("alice"));
    settle(*alice->messengerService());
    poll(*bob);
    // Bob's side records the answer as a 1 for accepted, followed by the one who gave it. It is
    // searched for because the list also holds his other callbacks.
    EXPECT_NE(std::find(bob->calls.calls.begin(), bob->calls.calls.end(),
                        "didReceiveAddRequestResponse 1 alice"),
              bob->calls.calls.end())
        << ::testing::PrintToString(bob->calls.calls);

    // An addition: a new contact for the buddy, then its group.
    std::vector<std::string> posted;
    auto& center = os::NotificationCenter::defaultCenter();
    // Both observers write to one list, so the end of the test can tell that the contact was
    // created once and deleted once, in that order.
    auto created =
        center.addObserver(KLContactWasCreatedNotification, nullptr,
                           [&](const os::Notification&) { posted.push_back("created"); });
    auto deleted =
        center.addObserver(KLContactWasDeletedNotification, nullptr,
                           [&](const os::Notification&) { posted.push_back("deleted"); });
    alice->addBuddy(zim("carol"), zim("alice"), "Work", "hello", std::nullopt);
    settle(*alice->messengerService());
    auto contacts = KLContactController::sharedController();
    // The contact is there as soon as the addition is answered, while its group is known only
    // after the buddy list has been written, so the group alone is waited for.
    ASSERT_TRUE(contacts->contactWithIdentity(zim("carol"), false, false));
    EXPECT_TRUE(writeBuddyList([&] {
        return contacts->messengerGroupNamesForIdentity(zim("carol")) ==
               std::set<std::string>{"Work"};
    }));
    // A failed addition takes the half-added contact away again.
    alice->messengerServiceDidFailAddBuddy(*alice->messengerService(), trafficIdentity("carol"),
                                           trafficIdentity("alice"), "Work",
                                           os::Error(ZMServiceErrorDomain, 12));
    EXPECT_EQ(contacts->contactWithIdentity(zim("carol"), false, false), nullptr);
    EXPECT_EQ(posted, (std::vector<std::string>{"created", "deleted"}));
}

TEST_F(KLBackendIMZelvoTrafficTest, ServerPreferencesAndSpamReports) {
    auto alice = signIn("alice");
    auto prefs = KLAppPreferences::sharedPreferences();
    prefs->setFilterNonBuddyIMs(true);
    prefs->setDisplayImageState(2);
    alice->updateFilterNonBuddyIMsPreference();
    alice->updateDisplayImagePreference();
    settle(*alice->messengerService());
    // The local values are changed back first, so the true and the 2 found below can only have
    // come from the server's answer.
    prefs->setFilterNonBuddyIMs(false);
    prefs->setDisplayImageState(0);
    alice->messengerService()->requestAllPreferences();
    settle(*alice->messengerService());
    EXPECT_TRUE(prefs->filterNonBuddyIMs());
    EXPECT_EQ(prefs->displayImageState(), 2);

    // Of the two messages only this one gets an external hash, which is what a report names. The
    // other must be left out instead of being sent by its text.
    auto hashed = std::make_shared<KLInstantMessage>("buy now", zim("carol"), zim("alice"), false);
    hashed->setExternalHash("h1");
    auto plain = std::make_shared<KLInstantMessage>("and now", zim("carol"), zim("alice"), false);
    alice->reportSpamFrom(zim("carol"), zim("alice"), {hashed, plain});
    settle(*alice->messengerService());
    const auto reports = standIn->requestsTo("/v1/abuse/spim");
    // One report covers the whole call, however many messages were handed over.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].body.find("h1"), std::string::npos);
    EXPECT_EQ(reports[0].body.find("and now"), std::string::npos);
}

}  // namespace

namespace {

// Runs the whole exchange with a real backend on each side and no bare client, so what one backend
// sends is checked by what another makes of it.
TEST_F(KLBackendIMZelvoTrafficTest, TwoUsersMeetThroughTwoBackends) {
    auto alice = signIn("alice");
    auto bob = signIn("bob");
    auto contacts = KLContactController::sharedController();

    // bob asks alice to be his buddy; she accepts and asks him back.
    bob->addBuddy(zim("alice"), zim("bob"), "Friends", "it's bob", std::nullopt);
    settle(*bob->messengerService());
    poll(*alice);
    auto chat = chatWith("bob");
    ASSERT_TRUE(chat);
    // The newest entry of the chat must be the buddy request itself, since alice's acceptance
    // answers it.
    ASSERT_TRUE(
        std::dynamic_pointer_cast<KLInstantMessageAuthorization>(chat->instantMessages().back()));
    alice->acceptBuddyAuthorization(zim("bob"), zim("alice"));
    alice->addBuddy(zim("bob"), zim("alice"), "Friends", "and back", std::nullopt);
    // The acceptance and her own request go out together, and one settle() waits for both before
    // bob polls.
    settle(*alice->messengerService());
    poll(*bob);
    bob->acceptBuddyAuthorization(zim("alice"), zim("bob"));
    settle(*bob->messengerService());

    // Presence.
    bob->setPresence(kKLAvailabilityBusy, "Building");
    settle(*bob->messengerService());
    poll(*alice);
    EXPECT_EQ(contacts->availabilityForIdentity(zim("bob")), kKLAvailabilityBusy);
    ASSERT_TRUE(contacts->statusMessageForIdentity(zim("bob")));
    // The status text is looked up only after the lookup above has shown that there is one to
    // read.
    EXPECT_EQ(contacts->statusMessageForIdentity(zim("bob"))->text(), "Building");

    // Messages both ways.
    alice->sendInstantMessage(message("hi bob", "alice", zim("bob")));
    settle(*alice->messengerService());
    poll(*bob);
    ASSERT_FALSE(textsOf(chatWith("alice")).empty());
    // Only the last text is compared, since the chat already holds the buddy request that came
    // before it.
    EXPECT_EQ(textsOf(chatWith("alice")).back(), "hi bob");
    bob->sendInstantMessage(message("hi alice", "bob", zim("alice")));
    settle(*bob->messengerService());
    poll(*alice);
    const auto texts = textsOf(chatWith("bob"));
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "hi alice");
}

}  // namespace

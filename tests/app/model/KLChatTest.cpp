/*
 * Checks a chat's identifiers, the choice of remote identity, the message list with its unread
 * count, and what passes through the delegate. Most tests build contacts with contactWith, and
 * those that watch notifications set a RecordingDelegate, which writes each one down as a short
 * text so that order and number can be compared at once. Whether a delegate is set changes the
 * outcome: without one, new messages count as unread and requests or updates go nowhere; with one,
 * messages are announced and updates need its consent.
 */
#include "app/model/KLChat.h"

#include <gtest/gtest.h>

#include "app/model/KLChatDelegate.h"
#include "app/model/KLIdentityContact.h"
#include "app/model/KLIdentityEmail.h"
#include "app/model/KLIdentityTelephone.h"
#include "app/model/KLIdentityZIM.h"
#include "app/model/KLInstantMessage.h"
#include "app/model/KLInstantMessageAuthorization.h"
#include "app/model/KLInstantMessageDocument.h"
#include "platform/os/Error.h"
#include "tests/app/model/ModelTestSupport.h"
#include "tests/support/OsFixture.h"
#include "tests/support/TextPattern.h"

namespace {

// Each call makes a new master identity, even for the same list. A test that wants a newer version
// of an existing contact must build it on that contact's identity(), as the one for updatedBob
// does. An empty list gives a contact that has no way to be reached.
std::shared_ptr<KLContact> contactWith(const std::vector<std::shared_ptr<KLIdentity>>& identities) {
    auto contact = std::make_shared<KLContact>(std::make_shared<KLIdentityContact>());
    KLIdentitySet set(identities.begin(), identities.end());
    contact->setIdentities(set);
    return contact;
}

// The label matters here, since it decides which of several numbers is used for SMS.
std::shared_ptr<KLIdentityTelephone> phone(const char* number, const char* label) {
    auto identity = KLIdentityTelephone::identityWithIdentifier(number);
    identity->setLabel(label);
    return identity;
}

using modeltest::messageFromBob;

// A conversation screen that records what it is told and answers as set.
class RecordingDelegate : public KLChatDelegate {
  public:
    void handleError(const os::Error& error) override { events.push_back("error"); }
    void didUpdateContact(const std::shared_ptr<KLContact>& oldContact,
                          const std::shared_ptr<KLContact>& newContact) override {
        // No old contact means that the new one joined; otherwise it took the old one's place.
        events.push_back(oldContact ? "replaced" : "added");
    }
    bool willUpdateContact(const std::shared_ptr<KLContact>&,
                           const std::shared_ptr<KLContact>&) override {
        return allow;
    }
    void didUpdateLocalIdentityTo(const std::shared_ptr<KLIdentity>& identity) override {
        events.push_back("local " + identity->rawID());
    }
    bool willUpdateLocalIdentityTo(const std::shared_ptr<KLIdentity>&) override { return allow; }
    void displayDocumentForMessage(const std::shared_ptr<KLInstantMessageDocument>&, double,
                                   double) override {}
    void chatDidReceiveAuthorizationRequest(
        KLChat&, const std::shared_ptr<KLInstantMessageAuthorization>& request) override {
        events.push_back("authorization " + request->firstName());
    }
    void chatDidReceiveFileTransferInvite(
        KLChat&, const std::shared_ptr<KLInstantMessageDocument>& invite) override {
        events.push_back("invite " + invite->name());
    }
    void chatDidAddMessage(KLChat& chat,
                           const std::shared_ptr<KLInstantMessage>& message) override {
        events.push_back("message " + message->text());
        // The chat has to store a message before it announces it, so that a screen asking for the
        // last message from inside the callback already gets this one.
        EXPECT_EQ(chat.lastIncomingMessage(), message);
    }
    void chatDidUpdateMessage(KLChat&, const std::shared_ptr<KLInstantMessage>& message) override {
        events.push_back("updated " + message->text());
    }

    // One answer for both questions the chat asks before a change, about a contact and about the
    // local identity.
    bool allow = true;
    std::vector<std::string> events;
};

class KLChatTest : public testsupport::OsFixture {};

TEST_F(KLChatTest, IdentifiersAreUniqueAndKeepTheirForm) {
    const auto contact = contactWith({KLIdentityZIM::identityWithIdentifier("bob")});
    const auto me = KLIdentityZIM::identityWithIdentifier("me");
    const auto first = KLChat::chatAsIdentity(me, contact);
    const auto second = KLChat::chatAsIdentity(me, contact);  // the same second
    // Both chats have the same contact and are most likely made within the same second, so the
    // time in the identifier cannot tell them apart; the random part at its end does.
    EXPECT_NE(first->uniqueID(), second->uniqueID());
    const testsupport::TextPattern conversation(
        "Conversation-" + contact->identity()->identifier() +
        "-\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}-[0-9A-F-]{36}");
    EXPECT_TRUE(conversation.matches(first->uniqueID())) << first->uniqueID();
    EXPECT_EQ(first->participants().size(), 1u);
    EXPECT_EQ(first->localIdentity(), me);
    EXPECT_TRUE(first->instantMessages().empty());
    EXPECT_EQ(first->numberOfUnreadMessages(), 0u);

    const auto other = contactWith({KLIdentityZIM::identityWithIdentifier("ann")});
    const auto conference = KLChat::chatAsIdentity(me, KLContactSet{contact, other});
    // A conference has the random part before the time and names no contact, as it has no single
    // one to name.
    EXPECT_TRUE(testsupport::matchesPattern(
        conference->uniqueID(),
        "Conference-[0-9A-F-]{36}-\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}"))
        << conference->uniqueID();
    EXPECT_NE(conference->uniqueID(), KLChat::chatAsIdentity(me, KLContactSet{})->uniqueID());

    // A stored identifier is taken as it is, with no time or random part added, so that the chat
    // can be matched with what was saved under it.
    const auto restored = KLChat::chatWithUniqueID("Conversation-stored", me, {contact});
    EXPECT_EQ(restored->uniqueID(), "Conversation-stored");
}

TEST_F(KLChatTest, RemoteIdentitiesOfTheParticipant) {
    const auto zim = KLIdentityZIM::identityWithIdentifier("bob");
    const auto home = phone("5551230000", kKLIdentityLabelHome);
    const auto mobile = phone("5551239999", kKLIdentityLabelMobile);
    const auto me = KLIdentityZIM::identityWithIdentifier("me");

    // For SMS the mobile number is chosen over the home number, although the home number is listed
    // first. For the chat as a whole the messenger identity goes before both numbers.
    auto chat = KLChat::chatAsIdentity(me, contactWith({home, zim, mobile}));
    EXPECT_TRUE(chat->remoteIdentityIM()->isEqual(*zim));
    EXPECT_TRUE(chat->remoteIdentitySMS()->isEqual(*mobile));
    EXPECT_TRUE(chat->remoteIdentity()->isEqual(*zim));

    // With no messenger identity the chat falls back to the phone number, and a home number will
    // do when there is no mobile one.
    chat = KLChat::chatAsIdentity(me, contactWith({home}));
    EXPECT_FALSE(chat->remoteIdentityIM());
    EXPECT_TRUE(chat->remoteIdentitySMS()->isEqual(*home));
    EXPECT_TRUE(chat->remoteIdentity()->isEqual(*home));

    chat =
        KLChat::chatAsIdentity(me, contactWith({KLIdentityEmail::identityWithIdentifier("a@b.c")}));
    // An e-mail address serves neither for messages nor for SMS, so the contact has no remote
    // identity at all. A chat without participants gives the same empty result and must not fail.
    EXPECT_FALSE(chat->remoteIdentity());
    EXPECT_FALSE(KLChat::chatAsIdentity(me, KLContactSet{})->remoteIdentity());
}

TEST_F(KLChatTest, MessagesUnreadCountsAndTheDelegate) {
    auto chat = KLChat::chatAsIdentity(nullptr, contactWith({}));
    auto a = messageFromBob("one");
    auto b = messageFromBob("two", true);
    auto c = messageFromBob("three");

    // No screen shows the chat: the messages count as unread.
    chat->addInstantMessage(a);
    chat->addInstantMessage(b);
    EXPECT_EQ(chat->numberOfUnreadMessages(), 2u);
    EXPECT_EQ(chat->lastIncomingMessage(), b);  // an outgoing one too
    // With false the message is stored and becomes the last one, but it is not counted as unread:
    // the count stays at 2 while the list grows to 3.
    chat->addInstantMessage(c, false);
    EXPECT_EQ(chat->numberOfUnreadMessages(), 2u);
    EXPECT_EQ(chat->lastIncomingMessage(), c);
    EXPECT_EQ(chat->instantMessages(), (std::vector<std::shared_ptr<KLInstantMessage>>{a, b, c}));
    chat->markUnreadMessagesAsRead();
    EXPECT_EQ(chat->numberOfUnreadMessages(), 0u);

    // A screen shows it: it sees each new message, in order, and nothing is unread.
    RecordingDelegate screen;
    chat->setDelegate(&screen);
    chat->addInstantMessage(messageFromBob("four"));
    chat->addInstantMessage(messageFromBob("five"), false);
    chat->addInstantMessage(messageFromBob("six"));
    // "five" was added with false, so the screen is not told of it although it is in the list.
    // That makes six messages held but only two announced, and the earlier ones are not announced
    // again when the screen is set.
    EXPECT_EQ(screen.events, (std::vector<std::string>{"message four", "message six"}));
    EXPECT_EQ(chat->numberOfUnreadMessages(), 0u);
    EXPECT_EQ(chat->instantMessages().size(), 6u);
    EXPECT_EQ(chat->lastIncomingMessage()->text(), "six");
}

TEST_F(KLChatTest, MessagesStandInDateOrderWhateverOrderTheyCameIn) {
    auto chat = KLChat::chatAsIdentity(nullptr, contactWith({}));
    const auto at = [](const std::string& text, double seconds, bool own = false) {
        auto m = messageFromBob(text, own);
        // The date is set before the message is added, because its place in the list is found from
        // it at that moment.
        m->setDate(os::Date::fromReferenceDate(seconds));
        return m;
    };
    // The placeholder of a chat whose archive is not read yet stays first.
    chat->addInstantMessage(nullptr, false);
    chat->addInstantMessage(at("mine at 20", 20, true));
    // The message at 10 goes in front of the one at 20 that is already there but stays behind the
    // placeholder. The second message at 20 goes after the first, so messages of equal date keep
    // the order in which they came.
    chat->addInstantMessage(at("theirs at 10", 10));  // sent first, polled in after
    chat->addInstantMessage(at("also at 20", 20));    // after those of its own date
    chat->addInstantMessage(at("at 30", 30));
    std::vector<std::string> texts;
    for (const auto& m : chat->instantMessages()) {
        texts.push_back(m ? m->text() : "(placeholder)");
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"(placeholder)", "theirs at 10", "mine at 20",
                                               "also at 20", "at 30"}));
    // Five entries but four unread: the placeholder was added with false, while the user's own
    // message counts like the others.
    EXPECT_EQ(chat->numberOfUnreadMessages(), 4u);
}

TEST_F(KLChatTest, AMessageGivenTheNetworksTimeMovesToItsPlace) {
    auto chat = KLChat::chatAsIdentity(nullptr, contactWith({}));
    RecordingDelegate screen;
    const auto at = [](const std::string& text, double seconds, bool own = false) {
        auto m = messageFromBob(text, own);
        m->setDate(os::Date::fromReferenceDate(seconds));
        return m;
    };
    const auto texts = [&] {
        std::vector<std::string> out;
        for (const auto& m : chat->instantMessages()) {
            out.push_back(m->text());
        }
        return out;
    };
    auto mine = at("mine", 10, true);
    chat->addInstantMessage(mine, false);
    chat->addInstantMessage(at("theirs at 20", 20), false);
    chat->addInstantMessage(at("theirs at 30", 30), false);
    // The screen is set only after the three silent additions, so the events hold nothing but what
    // the changes below cause.
    chat->setDelegate(&screen);

    // The network took it at 25, and then at 30 (after those of that time).
    struct Case {
        double date;
        std::vector<std::string> order;
    };
    // The message starts at 10, in front. At 25 it moves between 20 and 30, and at 30 it goes
    // behind the message that already has that date. The same date again leaves the order alone,
    // and 5 brings it back to the front, so moves work in both directions.
    const Case cases[] = {
        {25, {"theirs at 20", "mine", "theirs at 30"}},
        {30, {"theirs at 20", "theirs at 30", "mine"}},
        {30, {"theirs at 20", "theirs at 30", "mine"}},  // unchanged: still told
        {5, {"mine", "theirs at 20", "theirs at 30"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.date);
        screen.events.clear();
        // The chat holds this same object, so its list is out of order from here until
        // instantMessageDidChange moves the message. Whoever sets a new date has to make that
        // call.
        mine->setDate(os::Date::fromReferenceDate(c.date));
        chat->instantMessageDidChange(mine);
        EXPECT_EQ(texts(), c.order);
        // Each change is told once and as an update. A move must not be announced as a new
        // message, which would show it twice on a screen.
        EXPECT_EQ(screen.events, std::vector<std::string>{"updated mine"});
    }
    // One it does not hold changes nothing and tells nobody.
    screen.events.clear();
    // This message was never added. The call must not slip it into the list, even though its date
    // would put it first.
    chat->instantMessageDidChange(at("elsewhere", 1));
    EXPECT_EQ(texts().size(), 3u);
    EXPECT_TRUE(screen.events.empty());
    EXPECT_EQ(chat->numberOfUnreadMessages(), 0u);
    // The screen is declared after the chat and so is destroyed before it; it is taken off first
    // so that the chat is not left with a dead delegate.
    chat->setDelegate(nullptr);
}

TEST_F(KLChatTest, RequestsAndUpdatesGoThroughTheDelegate) {
    const auto bob = KLIdentityZIM::identityWithIdentifier("bob");
    const auto ann = KLIdentityZIM::identityWithIdentifier("ann");
    const auto me = KLIdentityZIM::identityWithIdentifier("me");
    const auto other = KLIdentityZIM::identityWithIdentifier("other");
    // Kept in a variable because the updated contact further down has to share its master
    // identity.
    const auto bobContact = contactWith({bob});
    auto chat = KLChat::chatAsIdentity(me, bobContact);
    auto request = std::make_shared<KLInstantMessageAuthorization>("hi", ann, me, "Ann", "Lee");
    auto invite = std::make_shared<KLInstantMessageDocument>("a.pdf", 10, bob, me, false);

    // Without a screen nothing is passed on and nothing changes.
    chat->addAuthorizationRequest(request);
    chat->addFileTransferInvite(invite);
    chat->updateLocalIdentityTo(other);
    chat->updateParticipantsWithParticipants({contactWith({ann})});
    EXPECT_EQ(chat->localIdentity(), me);
    EXPECT_EQ(chat->participants().size(), 1u);

    RecordingDelegate screen;
    chat->setDelegate(&screen);
    // The screen is there but says no: both updates are asked about and then dropped, which leaves
    // the chat as it was without a screen.
    screen.allow = false;
    chat->updateLocalIdentityTo(other);
    chat->updateParticipantsWithParticipants({contactWith({ann})});
    EXPECT_EQ(chat->localIdentity(), me);
    EXPECT_EQ(chat->participants().size(), 1u);

    screen.allow = true;
    chat->addAuthorizationRequest(request);
    chat->addFileTransferInvite(invite);
    chat->updateLocalIdentityTo(other);
    // The same master identity with a new identity replaces the old contact;
    // another contact joins.
    auto updatedBob = std::make_shared<KLContact>(bobContact->identity());
    updatedBob->setIdentities({bob, ann});
    const auto third = contactWith({KLIdentityZIM::identityWithIdentifier("cy")});
    chat->updateParticipantsWithParticipants({updatedBob, third});
    EXPECT_EQ(chat->localIdentity(), other);
    EXPECT_EQ(chat->participants().size(), 2u);
    // The lookup goes through all identities of a contact: "ann" is found because the new contact
    // for Bob carries it. The user's own identity is not a participant and is not found.
    EXPECT_EQ(chat->participantWithIdentity(ann), updatedBob);
    EXPECT_FALSE(chat->participantWithIdentity(me));
    std::vector<std::string> events = screen.events;
    // The first three events follow the order of the calls above. The last two come from one call
    // that takes a set of contacts, and the test does not depend on which is handled first, so
    // only these are sorted.
    std::sort(events.begin() + 3, events.end());
    EXPECT_EQ(events, (std::vector<std::string>{"authorization Ann", "invite a.pdf", "local other",
                                                "added", "replaced"}));
}

}  // namespace

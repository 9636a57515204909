/*
 * Exercises the chat and message archive of KLDataCacheContacts by writing chats and messages
 * through its calls and reading them back. Where a read through the store could not show leftover
 * or misplaced rows, a test queries the database file directly. A chat is archived before its
 * messages, because a message is tied to its chat by the chat's row, and archiving writes the
 * message's own row number into the object, which later deletions and date changes depend on. The
 * fixture supplies the two parties, me and ann, and the helpers that store and read messages.
 */
#include <gtest/gtest.h>

#include "app/model/KLIdentityTelephone.h"
#include "app/model/KLIdentityZIM.h"
#include "app/model/KLInstantMessage.h"
#include "app/model/KLInstantMessageAuthorization.h"
#include "app/model/store/KLDataCacheContacts.h"
#include "platform/os/Bundle.h"
#include "tests/app/model/store/StoreFixture.h"

namespace {

using storetest::information;

class KLDataCacheArchiveTest : public storetest::StoreFixture {
  protected:
    // The two parties belong to separate contacts, so sender and recipient lead to different
    // records when a message is read back.
    void SetUp() override {
        StoreFixture::SetUp();
        store = KLDataCacheContacts::defaultCache();
        me = KLIdentityZIM::identityWithIdentifier("me");
        ann = KLIdentityZIM::identityWithIdentifier("ann");
        // Senders and local identities are found through the identity tables.
        EXPECT_TRUE(store->addContactIdentity(std::make_shared<KLIdentityContact>(),
                                              information("Me", nullptr, nullptr, {me})));
        EXPECT_TRUE(store->addContactIdentity(std::make_shared<KLIdentityContact>(),
                                              information("Ann", nullptr, nullptr, {ann})));
    }

    // Stores a message from ann to me, or from me to ann with fromMe, dated in seconds from the
    // reference date. The date is set before archiving so that the stored row has it. The positive
    // row number shows that the store has written it into the object. Both checks are EXPECT, so a
    // failure is reported and the message is still returned.
    std::shared_ptr<KLInstantMessage> archive(const std::string& text, const std::string& chat,
                                              double date, bool fromMe = false) {
        auto message =
            std::make_shared<KLInstantMessage>(text, fromMe ? me : ann, fromMe ? ann : me, fromMe);
        message->setDate(os::Date::fromReferenceDate(date));
        EXPECT_TRUE(store->archiveInstantMessage(message, chat));
        EXPECT_GT(message->archiveRowID(), 0);
        return message;
    }

    // Reads one chat with no date bound and keeps the order the store gives, so a test can check
    // sorting and content in one comparison. A max of -1 sets no limit, and neither does 0.
    std::vector<std::string> texts(const std::string& chat, int32_t max = -1,
                                   bool ascending = true) {
        std::vector<std::string> out;
        for (const auto& m :
             store->archivedInstantMessagesForChatID(chat, std::nullopt, max, ascending)) {
            out.push_back(m->text());
        }
        return out;
    }

    std::shared_ptr<KLDataCacheContacts> store;
    std::shared_ptr<KLIdentity> me;
    std::shared_ptr<KLIdentity> ann;
};

TEST_F(KLDataCacheArchiveTest, ChatsAndParticipantsRoundTrip) {
    // The quote in the chat's ID would end an SQL string early if it were pasted into a statement.
    // Ann is passed twice and must come back as one participant.
    ASSERT_TRUE(store->archiveChatWithID("chat'1", true, {ann, ann}, me));
    ASSERT_TRUE(store->archiveChatWithID("chat2", false, {ann}, me));
    EXPECT_FALSE(store->archiveChatWithID("", true, {ann}, me));
    // The flag passed to archiveChatWithID() says whether the chat is active, and this set lists
    // active chats: chat2 was stored with false and is left out.
    EXPECT_EQ(store->archivedChatIDs(), std::set<std::string>{"chat'1"});
    EXPECT_TRUE(storetest::sameIdentities(store->participantsForChatWithID("chat'1"), {ann}));
    EXPECT_TRUE(store->participantsForChatWithID("nothing").empty());

    // Messages point to their chat by its row, so archiving a chat again has to keep the row, or
    // its messages would lose it.
    const int64_t row = store->_rowIDForChatID("chat'1");
    ASSERT_TRUE(store->archiveChatWithID("chat'1", false, {ann}, me));  // the same row again
    EXPECT_EQ(store->_rowIDForChatID("chat'1"), row);
    // Archiving again also replaced the active flag: chat'1 is now inactive, and chat2 was stored
    // inactive from the start.
    EXPECT_TRUE(store->archivedChatIDs().empty());
    ASSERT_TRUE(store->updateChatWithID("chat2", true));
    EXPECT_EQ(store->archivedChatIDs(), std::set<std::string>{"chat2"});
    ASSERT_TRUE(store->markAllChatsInactive());
    EXPECT_TRUE(store->archivedChatIDs().empty());
    EXPECT_EQ(store->_rowIDForChatID("unknown"), kKLDataCacheRowNotFound);
}

TEST_F(KLDataCacheArchiveTest, ArchivedChatsCarryTheirLatestMessage) {
    ASSERT_TRUE(store->archiveChatWithID("quiet", true, {ann}, me));
    ASSERT_TRUE(store->archiveChatWithID("busy", true, {ann}, me));
    // The dates are written in the order 200, 300, 100, so the newest message is neither the first
    // nor the last one stored. Taking the last stored row as the latest would give the message
    // dated 100.
    archive("later", "busy", 200);
    auto last = archive("latest", "busy", 300, true);
    archive("late arrival of an older one", "busy", 100);

    auto chats = store->archivedChats();
    ASSERT_EQ(chats.size(), 2u);
    // A chat without messages has its ID alone.
    EXPECT_EQ(chats[0].size(), 1u);
    EXPECT_EQ(chats[0].stringFor(kKLDataCacheChatIDKey), "quiet");
    EXPECT_EQ(chats[1].stringFor(kKLDataCacheLastMessageKey), "latest");
    EXPECT_EQ(chats[1]
                  .valueFor(kKLDataCacheLastMessageDateKey)
                  .getDate()
                  ->timeIntervalSinceReferenceDate(),
              300);
    // The message at 300 went from me to ann, so the chat's local identity here is the sender.
    EXPECT_TRUE(chats[1].valueFor(kKLDataCacheLocalIDKey).getObjectAs<KLIdentity>()->isEqual(*me));

    // Deleting the latest message brings the one before it back.
    ASSERT_TRUE(store->deleteInstantMessage(last));
    // Dates 200 and 100 are left, and 200 wins although the message dated 100 was stored after it.
    EXPECT_EQ(store->archivedChats()[1].stringFor(kKLDataCacheLastMessageKey), "later");
}

TEST_F(KLDataCacheArchiveTest, ANewDateMovesAMessageAndItsChatsLatest) {
    ASSERT_TRUE(store->archiveChatWithID("talk", true, {ann}, me));
    // Written at 100 and sent later: the network took it at 400, after
    // Ann's two.
    auto mine = archive("mine", "talk", 100, true);
    archive("ann first", "talk", 200);
    archive("ann second", "talk", 300);
    ASSERT_EQ(texts("talk"), (std::vector<std::string>{"mine", "ann first", "ann second"}));
    mine->setDate(os::Date::fromReferenceDate(400));
    // The new date is set on the object first and then written to the row the object knows from
    // being archived.
    ASSERT_TRUE(store->updateDateOfInstantMessage(mine));
    EXPECT_EQ(texts("talk"), (std::vector<std::string>{"ann first", "ann second", "mine"}));
    const auto read = store->archivedInstantMessagesForChatID("talk", std::nullopt, -1, true);
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[2]->date().timeIntervalSinceReferenceDate(), 400);
    // The chat's latest message is decided by date: 400 now beats 300, even though this message
    // was archived before the other two.
    auto chats = store->archivedChats();
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_EQ(chats[0].stringFor(kKLDataCacheLastMessageKey), "mine");

    // Moved back before the others, the chat's latest is Ann's again.
    mine->setDate(os::Date::fromReferenceDate(50));
    ASSERT_TRUE(store->updateDateOfInstantMessage(mine));
    EXPECT_EQ(texts("talk"), (std::vector<std::string>{"mine", "ann first", "ann second"}));
    EXPECT_EQ(store->archivedChats()[0].stringFor(kKLDataCacheLastMessageKey), "ann second");

    // A message that is not archived has no row to change.
    EXPECT_FALSE(
        store->updateDateOfInstantMessage(std::make_shared<KLInstantMessage>("x", me, ann, true)));
}

TEST_F(KLDataCacheArchiveTest, MessagesRoundTripWithAnyText) {
    ASSERT_TRUE(store->archiveChatWithID("c", true, {ann}, me));
    // Holds both kinds of quotes, a statement end, an SQL comment start and bytes outside ASCII.
    // Pasted into a statement unescaped, it would break the insert or change what is run.
    const std::string tricky = "it's \"fine\"; DELETE FROM messages; -- \xe2\x9c\x93";
    archive(tricky, "c", 10, true);
    archive("second", "c", 20);
    auto messages = store->archivedInstantMessagesForChatID("c", std::nullopt, 0, true);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0]->text(), tricky);
    EXPECT_TRUE(messages[0]->isLocal());
    EXPECT_TRUE(messages[0]->sender()->isEqual(*me));
    EXPECT_TRUE(messages[0]->recipient()->isEqual(*ann));
    EXPECT_EQ(messages[0]->date().timeIntervalSinceReferenceDate(), 10);
    EXPECT_FALSE(messages[1]->isLocal());
    EXPECT_EQ(texts("c", 1, false), std::vector<std::string>{"second"});  // the newest first
}

TEST_F(KLDataCacheArchiveTest, ReadingNarrowsByChatDateAndCount) {
    ASSERT_TRUE(store->archiveChatWithID("a", true, {ann}, me));
    ASSERT_TRUE(store->archiveChatWithID("b", false, {ann}, me));
    // Chat a gets a0 to a4 at 100 to 104. Chat b is inactive and gets one message at 50, older
    // than those of a.
    for (int i = 0; i < 5; ++i) {
        archive("a" + std::to_string(i), "a", 100 + i);
    }
    archive("b0", "b", 50);
    // Descending with a limit of three takes 104, 103 and 102, so the limit counts from the newest
    // message.
    EXPECT_EQ(texts("a", 3, false), (std::vector<std::string>{"a4", "a3", "a2"}));
    EXPECT_EQ(texts("a", 0, true).size(), 5u);
    // An unknown chat ID reads as empty, with or without a date bound. It must not be treated like
    // a missing ID, which reads across chats.
    EXPECT_TRUE(texts("unknown").empty());
    EXPECT_TRUE(store
                    ->archivedInstantMessagesForChatID("unknown", os::Date::fromReferenceDate(1000),
                                                       0, true)
                    .empty());

    // The date bound is exclusive: a2 is dated exactly 102 and is left out, while b0 at 50, a0 at
    // 100 and a1 at 101 are read.
    auto before = store->archivedInstantMessagesForChatID(
        std::nullopt, os::Date::fromReferenceDate(102), -1, true);
    ASSERT_EQ(before.size(), 3u);  // in date order: b0, a0, a1
    EXPECT_EQ(before[0]->text(), "b0");
    EXPECT_EQ(before[2]->text(), "a1");
    // The last argument restricts the read to active chats, so b0 drops out and a0 and a1 remain.
    auto active = store->archivedInstantMessagesForChatID(
        std::nullopt, os::Date::fromReferenceDate(102), -1, true, true);
    EXPECT_EQ(active.size(), 2u);
    EXPECT_EQ(store->archivedInstantMessagesForChatID(std::nullopt, std::nullopt, -1, true).size(),
              6u);
}

TEST_F(KLDataCacheArchiveTest, DeletingAMessageDeletesOnlyThatMessage) {
    ASSERT_TRUE(store->archiveChatWithID("a", true, {ann}, me));
    ASSERT_TRUE(store->archiveChatWithID("b", true, {ann}, me));
    // The three messages share one date and two of them share a chat too, so neither date nor chat
    // can tell them apart. The deletion has to go by the row number.
    auto one = archive("same time in a", "a", 500);
    archive("same time in b", "b", 500);
    archive("same time again in a", "a", 500);
    ASSERT_TRUE(store->deleteInstantMessage(one));
    EXPECT_EQ(texts("a"), std::vector<std::string>{"same time again in a"});
    EXPECT_EQ(texts("b"), std::vector<std::string>{"same time in b"});
    EXPECT_FALSE(store->deleteInstantMessage(one));  // no longer archived

    // A message read back from the archive knows its row too.
    auto read = store->archivedInstantMessagesForChatID("b", std::nullopt, 0, true).at(0);
    ASSERT_TRUE(store->deleteInstantMessage(read));
    EXPECT_TRUE(texts("b").empty());
    EXPECT_FALSE(
        store->deleteInstantMessage(std::make_shared<KLInstantMessage>("x", me, ann, true)));
}

TEST_F(KLDataCacheArchiveTest, DeletingAChatDeletesItsMessagesAndParticipants) {
    ASSERT_TRUE(store->archiveChatWithID("kept", true, {ann}, me));
    archive("kept message", "kept", 2);
    // The deleted chat has the highest row, the one a new chat could get again.
    ASSERT_TRUE(store->archiveChatWithID("old", true, {ann}, me));
    archive("private", "old", 1);
    ASSERT_TRUE(store->deleteChatWithID("old"));
    const std::string path = store->databasePath();
    // Asked of the file itself, because a read by chat ID would find nothing for a deleted chat
    // even if its message rows were still there.
    EXPECT_EQ(queryInt(path, "SELECT COUNT(*) FROM messages WHERE text = 'private'"), 0);
    // The row left is ann's in the kept chat.
    EXPECT_EQ(queryInt(path, "SELECT COUNT(*) FROM chat_participants"), 1);

    // A new chat starts empty even where row numbers could be reused.
    ASSERT_TRUE(store->archiveChatWithID("new", true, {}, me));
    EXPECT_TRUE(texts("new").empty());
    EXPECT_TRUE(store->participantsForChatWithID("new").empty());
    EXPECT_EQ(texts("kept"), std::vector<std::string>{"kept message"});

    ASSERT_TRUE(store->deleteAllMessagesForChatWithID("kept"));
    EXPECT_TRUE(texts("kept").empty());
    // The chat was just emptied, so without this message the count of 0 after deleteAllChats()
    // would prove nothing.
    archive("again", "kept", 3);
    ASSERT_TRUE(store->deleteAllChats());
    EXPECT_EQ(queryInt(path, "SELECT COUNT(*) FROM messages"), 0);
    EXPECT_EQ(queryInt(path, "SELECT COUNT(*) FROM chat_participants"), 0);
    EXPECT_TRUE(store->archivedChatIDs().empty());
}

TEST_F(KLDataCacheArchiveTest, ABatchOfMessagesIsStoredWhole) {
    ASSERT_TRUE(store->archiveChatWithID("c", true, {ann}, me));
    auto message = [&](const char* text) {
        return std::make_shared<KLInstantMessage>(text, ann, me, false);
    };
    // Each message is paired with its own chat ID, so a batch is not bound to one chat.
    std::vector<KLDataCacheContacts::ChatMessage> good = {{message("one"), "c"},
                                                          {message("two"), "c"}};
    ASSERT_TRUE(store->archiveInstantMessages(good));
    EXPECT_EQ(texts("c"), (std::vector<std::string>{"one", "two"}));
    // Row numbers grow in the order of the batch, and they are written into the caller's own
    // message objects.
    EXPECT_GT(good[1].first->archiveRowID(), good[0].first->archiveRowID());
    // One message that cannot be stored: none of the batch is, and none
    // keeps a row.
    std::vector<KLDataCacheContacts::ChatMessage> bad = {{message("three"), "c"}, {nullptr, "c"}};
    EXPECT_FALSE(store->archiveInstantMessages(bad));
    EXPECT_EQ(bad[0].first->archiveRowID(), 0);
    EXPECT_EQ(texts("c").size(), 2u);
}

TEST_F(KLDataCacheArchiveTest, AMessageForAnUnknownChatIsStoredForNoChat) {
    // An unknown chat is no error: archive() expects success and a row number here too.
    archive("lost", "no such chat", 1);
    EXPECT_EQ(queryInt(store->databasePath(), "SELECT associated_chat FROM messages"),
              kKLDataCacheRowNotFound);
    // Looking up an unknown chat gives kKLDataCacheRowNotFound, the same value this message has as
    // its chat. A read that compared the two without a check would wrongly return the message.
    EXPECT_TRUE(texts("no such chat").empty());
}

TEST_F(KLDataCacheArchiveTest, RowsBecomeTheRightKindOfMessage) {
    ASSERT_TRUE(store->archiveChatWithID("c", true, {ann}, me));
    // Stored as a plain KLInstantMessage, but its text is exactly the localized "Add Request",
    // which is enough for it to be read back as an authorization.
    auto request = archive(os::localized("Add Request"), "c", 1);
    auto number = KLIdentityTelephone::identityWithIdentifier("+14155550100");
    // The number is stored with a contact so that the parties of the message below can be found
    // when it is read.
    ASSERT_TRUE(store->addContactIdentity(std::make_shared<KLIdentityContact>(),
                                          information("Phone", nullptr, nullptr, {number})));
    auto sms = std::make_shared<KLInstantMessage>("by text", number, number, false);
    ASSERT_TRUE(store->archiveInstantMessage(sms, "c"));
    // Storing succeeds although "who" belongs to no contact. The read then leaves the message out,
    // so three are stored and two come back.
    auto stranger = std::make_shared<KLInstantMessage>(
        "from nobody", KLIdentityZIM::identityWithIdentifier("who"), me, false);
    ASSERT_TRUE(store->archiveInstantMessage(stranger, "c"));

    auto messages = store->archivedInstantMessagesForChatID("c", std::nullopt, 0, true);
    ASSERT_EQ(messages.size(), 2u);  // the stranger is stored in no identity table
    auto authorization = std::dynamic_pointer_cast<KLInstantMessageAuthorization>(messages[0]);
    ASSERT_TRUE(authorization);
    // A plain message supplies no requester's name, so the first name is empty.
    EXPECT_EQ(authorization->firstName(), "");
    // No label is set on the number in this test; both parties come back labelled "mobile".
    EXPECT_EQ(messages[1]->sender()->label(), "mobile");
    EXPECT_EQ(messages[1]->recipient()->label(), "mobile");
}

TEST_F(KLDataCacheArchiveTest, RequestsAreKnownByTheirTypeWhateverTheirText) {
    ASSERT_TRUE(store->archiveChatWithID("c", true, {ann}, me));
    // The text of a request is filled with the requester's name (and translated).
    auto request =
        std::make_shared<KLInstantMessageAuthorization>("ann asks to add you", ann, me, "Ann", "");
    request->setDate(os::Date::fromReferenceDate(10));
    ASSERT_TRUE(store->archiveInstantMessage(request, "c"));
    archive("ann asks to add you", "c", 5);  // the same words typed as a message, before it
    // The typed message is dated 5 and the request 10, so index 0 is the one archived second.
    const auto messages = store->archivedInstantMessagesForChatID("c", std::nullopt, 0, true);
    ASSERT_EQ(messages.size(), 2u);  // in date order
    EXPECT_FALSE(std::dynamic_pointer_cast<KLInstantMessageAuthorization>(messages[0]));
    EXPECT_TRUE(std::dynamic_pointer_cast<KLInstantMessageAuthorization>(messages[1]));
    EXPECT_EQ(messages[1]->text(), "ann asks to add you");
}

}  // namespace

// Each message keeps its own parties, and the messages of one answer share
// the identities of one party (made once per read).
TEST_F(KLDataCacheArchiveTest, MessagesOfOneReadShareTheirPartiesIdentities) {
    ASSERT_TRUE(store->archiveChatWithID("c", true, {ann}, me));
    for (int i = 0; i < 6; ++i) {
        // Messages 0 and 3 are from me, the other four from ann. The dates 0 to 5 make the reading
        // order the same as the writing order, so an index means the same message in both loops.
        archive("message " + std::to_string(i), "c", i, i % 3 == 0);
    }
    const auto messages = store->archivedInstantMessagesForChatID("c", std::nullopt, 0, true);
    ASSERT_EQ(messages.size(), 6u);
    for (size_t i = 0; i < messages.size(); ++i) {
        SCOPED_TRACE(i);
        const bool fromMe = i % 3 == 0;
        EXPECT_EQ(messages[i]->sender()->identifier(), (fromMe ? me : ann)->identifier());
        EXPECT_EQ(messages[i]->recipient()->identifier(), (fromMe ? ann : me)->identifier());
        EXPECT_EQ(messages[i]->isLocal(), fromMe);
    }
    // Compares pointers, not contents: messages 1 and 2 both come from ann and must hold the same
    // object.
    EXPECT_EQ(messages[1]->sender(), messages[2]->sender());
    // The sharing also crosses roles: the sender of message 0 is the recipient of message 1.
    EXPECT_EQ(messages[0]->sender(), messages[1]->recipient());
    EXPECT_EQ(messages[0]->recipient(), messages[1]->sender());
}

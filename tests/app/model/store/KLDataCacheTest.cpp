/*
 * Tests of the contact store, with a few checks of the image store, run against real SQLite files.
 * The file tests put a file in a chosen state at the path a store will pick, open a store on it,
 * then read the outcome back by path, so they see what was committed and not what the store
 * believes. The fixture's userName decides which file a new store opens, while the shared store
 * stays on its file until dispose() is called, so the order of setting the name, disposing and
 * opening matters. Later tests cover transactions and batches, and iterators that step statements
 * prepared on the store's own connection under its lock.
 */
#include "app/model/store/KLDataCache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "app/model/KLIdentityZIM.h"
#include "app/model/KLInstantMessage.h"
#include "app/model/store/KLCachedDataCacheIterator.h"
#include "app/model/store/KLDataCacheContacts.h"
#include "app/model/store/KLDataCacheContactsSchema.h"
#include "app/model/store/KLDataCacheImages.h"
#include "platform/os/Bundle.h"
#include "platform/os/Files.h"
#include "tests/app/model/store/StoreFixture.h"

namespace {

using storetest::StoreFixture;

// Sets or clears the file's immutable flag; false when the system or the
// user's rights do not allow it.
bool setImmutable(const std::string& path, bool on) {
    // Read-only access is enough, because the flags are changed through ioctl and the content is
    // not written.
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        return false;
    }
    int flags = 0;
    // The present flags are read first so that only the immutable bit changes. If the read fails,
    // the && below skips the write; otherwise flags built from 0 would wipe the file's other
    // attributes.
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
}

class KLDataCacheTest : public StoreFixture {
  protected:
    void TearDown() override {
        // The timeout is a static setting that outlives any one store, so the 10 ms set by the
        // lock test would carry over into later tests if it were not put back here.
        KLDataCache::setBusyTimeout(KLDataCache::kDefaultBusyTimeout);
        StoreFixture::TearDown();
    }

    std::string contactsPath(const std::string& user) const {
        // Works out the expected path apart from the store, so a test can compare the two: ""
        // gives zelvo.db and "bob" gives zelvo-bob.db. "bob" is also the name in force when a test
        // has not set userName.
        return os::joinPath(os::documentsDirectory(),
                            user.empty() ? "zelvo.db" : "zelvo-" + os::safeFileName(user) + ".db");
    }
};

TEST_F(KLDataCacheTest, TemplatesHoldTheirVersions) {
    const std::string contacts = os::Bundle::main().pathForResource("zelvo", "db");
    const std::string images = os::Bundle::main().pathForResource("zelvo_images", "db");
    // With an empty path the queries below would say nothing about the templates, so the test
    // stops here.
    ASSERT_FALSE(contacts.empty());
    ASSERT_FALSE(images.empty());
    // Versions are compared as text. The same "0.94" is what the tests below expect of every
    // contact file made from the template.
    EXPECT_EQ(queryText(contacts, "SELECT version FROM dbversion"), "0.94");
    EXPECT_EQ(queryText(images, "SELECT version FROM dbversion"), "0.3");
    EXPECT_TRUE(KLDataCacheContacts::initReadonly());
    EXPECT_TRUE(KLDataCacheImages::initReadonly());
}

TEST_F(KLDataCacheTest, AMissingFileIsMadeFromTheTemplate) {
    const std::string path = contactsPath("bob");
    // Shows that the file found afterwards was made by the open and did not stand there before.
    ASSERT_FALSE(os::fileExists(path));
    auto store = KLDataCacheContacts::defaultCache();
    EXPECT_TRUE(store->isOpen());
    EXPECT_EQ(store->databasePath(), path);
    EXPECT_EQ(queryText(path, "SELECT version FROM dbversion"), "0.94");
}

TEST_F(KLDataCacheTest, AFileOfTheVersionIsKept) {
    auto contact = std::make_shared<KLIdentityContact>();
    ASSERT_TRUE(KLDataCacheContacts::defaultCache()->addContactIdentity(
        contact, storetest::information("Ann", "Ann", nullptr)));
    // Without this, defaultCache() would return the store that is still open, and the count below
    // would not prove that the file was opened again with its row.
    KLDataCacheContacts::dispose();
    auto again = KLDataCacheContacts::defaultCache();
    EXPECT_EQ(again->numberOfContactIdentities(), 1u);
    EXPECT_FALSE(os::fileExists(contactsPath("bob") + ".replaced"));
}

TEST_F(KLDataCacheTest, AFileOfAnotherVersionIsKeptAsideAndReplaced) {
    const std::string path = contactsPath("bob");
    struct Case {
        const char* version;  // null: no version table
        const char* what;
    };
    // The version must match as text, not as a number: "0.940" equals 0.94 in value, yet the file
    // is replaced. An empty version table and a missing one count as another version too.
    const Case cases[] = {{"0.940", "a trailing zero"},
                          {"0.93", "an older version"},
                          {"", "an empty version table"},
                          {nullptr, "no version table"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both names must be free in each round. With a ".replaced" left from the round before,
        // this round's file would go to another name and the check of the notes would read the
        // wrong file.
        os::removeFile(path);
        os::removeFile(path + ".replaced");
        makeVersionedFile(path, c.version);
        // A store of its own, not the shared one, so that each round goes through opening again.
        auto store = std::make_shared<KLDataCacheContacts>();
        EXPECT_TRUE(store->isOpen());
        // The store is empty because it came from the template; rows of the old file are not
        // carried over.
        EXPECT_EQ(store->numberOfContactIdentities(), 0u);
        EXPECT_EQ(queryText(path, "SELECT version FROM dbversion"), "0.94");
        // The old file, with its data, stands beside the new one.
        EXPECT_EQ(queryText(path + ".replaced", "SELECT text FROM notes"), "old data");
        store->close();
    }
    // A second replacement does not overwrite the first file kept.
    makeVersionedFile(path + ".new", "0.1");
    // The last round left a ".replaced" behind, so this replacement has to pick the next free
    // name, "-2". The rename puts the 0.1 file in place of the current store file in one step.
    ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
    std::make_shared<KLDataCacheContacts>()->close();
    EXPECT_TRUE(os::fileExists(path + ".replaced"));
    EXPECT_TRUE(os::fileExists(path + ".replaced-2"));
}

// When the old file cannot be moved out of the way, the store stays closed and refuses writes.
// Neither overwriting the file nor using it with the wrong version is acceptable.
TEST_F(KLDataCacheTest, AFileThatCannotBeMovedAsideIsNotOpened) {
    struct Case {
        const char* what;
        std::string user;
        // Makes the file at the path unmovable; false when this system
        // cannot do it for this user.
        std::function<bool(const std::string& path)> pin;
        std::function<void(const std::string& path)> unpin;
    };
    const std::string documents = os::documentsDirectory();
    // For the first case the numbers are 6 for "zelvo-", 240 letters and 3 for ".db", together
    // 249, which fits the usual limit of 255 bytes for a name. The 9 characters of ".replaced"
    // bring it to 258, so the file can exist but its kept-aside name cannot.
    const Case cases[] = {
        // "<file>.replaced" is one character longer than a name may be, so
        // the rename fails for every user, root included.
        {"a name with no room for the suffix", std::string(240, 'u'),
         [](const std::string&) { return true; }, [](const std::string&) {}},
        // A folder that refuses renames binds every user but root.
        {"a read-only folder", "bob",
         [&](const std::string&) {
             // Renaming needs write permission on the folder, not on the file, so 0500 on the
             // folder is what blocks it. Root ignores these bits, hence the case reports itself as
             // not possible for root.
             return ::geteuid() != 0 && ::chmod(documents.c_str(), 0500) == 0;
         },
         [&](const std::string&) { ::chmod(documents.c_str(), 0700); }},
        // An immutable file binds root too, where the system lets us set it.
        {"an immutable file", "bob",
         [](const std::string& path) { return setImmutable(path, true); },
         [](const std::string& path) { setImmutable(path, false); }},
    };
    // Counts the cases that really took place, so that the test cannot pass with nearly all of
    // them skipped.
    int ran = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Has to be set before the store is constructed below, since the store takes its file from
        // the current user name.
        userName = c.user;
        const std::string path = contactsPath(c.user);
        // Made under a short name and moved in place: no journal of the
        // long name is ever needed.
        const std::string made = os::joinPath(root, "made.db");
        os::removeFile(made);
        makeVersionedFile(made, "0.1");
        ASSERT_EQ(std::rename(made.c_str(), path.c_str()), 0);
        // Pinning comes after the rename above, which a read-only folder would refuse. A case that
        // cannot be set up removes its file so the next one starts with nothing at the path.
        if (!c.pin(path)) {
            os::removeFile(path);
            continue;
        }
        ++ran;
        auto store = std::make_shared<KLDataCacheContacts>();
        // Undone right after the open and before the checks: the removal at the end of the round
        // needs a writable folder and a file that is not immutable.
        c.unpin(path);
        EXPECT_FALSE(store->isOpen());
        EXPECT_FALSE(store->addContactIdentity(std::make_shared<KLIdentityContact>(),
                                               storetest::information("A", nullptr, nullptr)));
        // The file still has its old version and its notes, so the failed attempt changed nothing
        // in it.
        EXPECT_EQ(queryText(path, "SELECT version FROM dbversion"), "0.1");
        EXPECT_EQ(queryText(path, "SELECT text FROM notes"), "old data");
        os::removeFile(path);
    }
    EXPECT_GE(ran, 2);  // the long name always, and one of the others
}

// A lock says nothing about the content of a file, so it must not be treated like a wrong version
// or damage. The store fails to open with a busy error and leaves the file where it is.
TEST_F(KLDataCacheTest, ALockedFileIsWaitedForAndReportedButNotMovedAside) {
    const std::string path = contactsPath("bob");
    makeEarlierRevisionFile(path);
    execute(path, "INSERT INTO contacts (identifier, displayname) VALUES ('c-1', 'Kept')");
    // Opening waits this long for the lock before it gives up, so a short time keeps the test
    // quick.
    KLDataCache::setBusyTimeout(std::chrono::milliseconds(10));
    // Another connection (another instance of the program, a long write)
    // holds the whole file.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    // EXCLUSIVE takes the lock at once instead of at the first write, so the store meets it as
    // soon as it touches the file.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    {
        KLDataCacheContacts store;
        EXPECT_FALSE(store.isOpen());
        // Stops the test here if there is no error, because the lines below dereference it.
        ASSERT_TRUE(store.openError());
        EXPECT_EQ(store.openError()->domain(), kKLDataCacheErrorDomain);
        // SQLite keeps the primary code in the low byte of an extended one, so the mask accepts
        // every kind of busy error: 517, for example, is 2 * 256 + 5 and becomes 5, SQLITE_BUSY.
        EXPECT_EQ(store.openError()->code() & 0xff, SQLITE_BUSY);
        // The path is known even though the open failed, so a caller can tell which file is meant.
        EXPECT_EQ(store.databasePath(), path);
    }
    EXPECT_FALSE(os::fileExists(path + ".replaced"));
    // The lock has to be gone before the second store opens, or that one would fail in the same
    // way.
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close_v2(other);
    // Once the lock is gone the same file opens, with its rows.
    KLDataCacheContacts store;
    EXPECT_TRUE(store.isOpen());
    EXPECT_FALSE(store.openError());
    EXPECT_EQ(store.numberOfContactIdentities(), 1u);
}

TEST_F(KLDataCacheTest, AFileOfTheEarlierSchemaIsBroughtUpToDateInPlace) {
    const std::string path = contactsPath("bob");
    makeEarlierRevisionFile(path);
    // The rows below need identifiers in the form the class itself gives, so they are taken from
    // objects and not typed as literals.
    const std::string mixed = KLIdentityZIM::identityWithIdentifier("MixedCase")->identifier();
    const std::string loner = KLIdentityZIM::identityWithIdentifier("loner")->identifier();
    const std::string kept = std::make_shared<KLIdentityContact>()->identifier();
    // Contact 1 with a messenger identity; contact 7 was the highest and
    // is gone; an identity stored twice without a contact; its presence.
    execute(path,
            "INSERT INTO contacts (id, identifier, displayname) VALUES (1, '" + kept +
                "', 'Mixed');"
                "INSERT INTO contacts (id, identifier, displayname) VALUES (7, 'c-7', 'Gone');"
                "DELETE FROM contacts WHERE id = 7;"
                "INSERT INTO identities_im (identifier, label, masterrowid, classname) VALUES ('" +
                mixed +
                "', 'home', 1, 'KLIdentityZIM');"
                "INSERT INTO identities_im (identifier, label, classname) VALUES ('" +
                loner + "', 'a', 'KLIdentityZIM');" +
                "INSERT INTO identities_im (identifier, label, classname) VALUES ('" + loner +
                "', 'b', 'KLIdentityZIM');" +
                "INSERT INTO availability (contact_id, identifier, availability) VALUES "
                "('" +
                kept + "', '" + mixed + "', 1);");
    // An index the template does not have. Bringing the schema up to date must leave such
    // additions alone.
    execute(path, "CREATE INDEX own_index ON identities_im (label)");

    // The update happens during this open; everything after it checks the result.
    auto store = KLDataCacheContacts::defaultCache();
    ASSERT_TRUE(store->isOpen());
    EXPECT_FALSE(os::fileExists(path + ".replaced"));
    EXPECT_EQ(queryText(path, "SELECT version FROM dbversion"), "0.94");
    // The schema revision lives in user_version, apart from the version in dbversion. A file can
    // have the right version and an old revision, which leads to an update in place and not to a
    // replacement.
    EXPECT_EQ(queryInt(path, "PRAGMA user_version"), kl_contacts_schema::kRevision);
    // The schema is the template's, and the file's own index stays.
    const std::string templ = os::Bundle::main().pathForResource("zelvo", "db");
    // Joins all schema objects into one text so that two files can be compared at once. Sorting by
    // name removes differences in the order of creation. IFNULL keeps automatic indexes in the
    // list: their sql is NULL, which would make the whole entry NULL, and group_concat skips NULL.
    const char* schema =
        "SELECT group_concat(type || ' ' || name || ': ' || IFNULL(sql, ''), '\n') FROM "
        "(SELECT * FROM sqlite_master WHERE name NOT IN ('sqlite_sequence', 'own_index') "
        "ORDER BY name)";
    EXPECT_EQ(queryText(path, schema), queryText(templ, schema));
    EXPECT_EQ(queryInt(path, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'own_index'"), 1);

    // Rows are kept; identifiers match ignoring case; the identity stored
    // twice without a contact is one row; new contacts get new rows.
    auto contact =
        store->contactIdentityForIdentity(KLIdentityZIM::identityWithIdentifier("mixedcase"));
    ASSERT_TRUE(contact);
    // The lookup used another spelling of the identifier and still reached the contact stored
    // before the update.
    EXPECT_EQ(contact->identifier(), kept);
    EXPECT_EQ(store->availabilityForIdentity(KLIdentityZIM::identityWithIdentifier("MIXEDCASE")),
              1);
    // Only the row with label 'b', the later of the two, is left, and -1 stands for having no
    // contact. If both rows had stayed, group_concat would return two entries separated by a
    // comma.
    EXPECT_EQ(queryText(path,
                        "SELECT group_concat(label || masterrowid) FROM identities_im "
                        "WHERE identifier = '" +
                            loner + "'"),
              "b-1");
    auto fresh = std::make_shared<KLIdentityContact>();
    ASSERT_TRUE(store->addContactIdentity(fresh, storetest::information("New", nullptr, nullptr)));
    // The highest contact row left is 1, yet the new one must lie above 7: the number of a deleted
    // contact is not given out again, so an old reference to 7 cannot end up at a different
    // person.
    EXPECT_GT(store->_rowIDForContactID(fresh), 7);
}

// The virtual machine steps of deleting every message of a chat of `count`
// messages, on a bare connection to the file.
long long stepsToClearAChatOf(const std::string& path, int chat, int count) {
    sqlite3* db = nullptr;
    // Stays -1 when any step below fails, which the caller's check for more than 0 turns into a
    // test failure.
    long long steps = -1;
    // The recursive query yields i from 1 to count, so the messages have rising dates: a count of
    // 500 gives 1001 to 1500, and the last one inserted is also the latest.
    const std::string fill = "INSERT INTO chats (id, chat_id) VALUES (" + std::to_string(chat) +
                             ", 'c" + std::to_string(chat) +
                             "'); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                             "FROM n WHERE i < " +
                             std::to_string(count) +
                             ") INSERT INTO messages (text, date, "
                             "associated_chat) SELECT 'text ' || i, 1000 + i, " +
                             std::to_string(chat) + " FROM n";
    sqlite3_stmt* stmt = nullptr;
    // The chain stops at the first failure, leaving stmt null, which sqlite3_finalize accepts, so
    // the cleanup at the end serves every outcome.
    if (sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
        sqlite3_exec(db, fill.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "DELETE FROM messages WHERE associated_chat = ?", -1, &stmt,
                           nullptr) == SQLITE_OK) {
        sqlite3_bind_int(stmt, 1, chat);
        // A DELETE returns no rows, so one step runs it to the end, triggers included. The counter
        // belongs to the statement and has to be read before it is finalized.
        if (sqlite3_step(stmt) == SQLITE_DONE) {
            steps = sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_VM_STEP, 0);
        }
    }
    sqlite3_finalize(stmt);
    sqlite3_close_v2(db);
    return steps;
}

// A file of revision 1 gets the index by chat and date in place, and with
// it clearing a chat costs its length: the delete trigger finds each new
// last message at once instead of going through the chat.
TEST_F(KLDataCacheTest, ARevisionOneFileGetsTheChatDateIndexAndClearsInLinearTime) {
    const std::string path = contactsPath("bob");
    // Starts from a copy of the template, which is then taken back to revision 1, so that the
    // index and the revision number are the only parts of the schema that differ.
    const auto templ = os::readFile(os::Bundle::main().pathForResource("zelvo", "db"));
    ASSERT_TRUE(templ);
    ASSERT_TRUE(os::writeFileAtomically(path, *templ));
    execute(path,
            "DROP INDEX messages_chat_date_index; PRAGMA user_version = 1;"
            "INSERT INTO chats (id, chat_id) VALUES (1, 'kept');"
            "INSERT INTO messages (text, date, associated_chat) VALUES ('old', 5, 1)");
    {
        // Opening brings the file up to date. The block ends the store before the bare connections
        // below write to the same file.
        KLDataCacheContacts store;
        ASSERT_TRUE(store.isOpen());
    }
    EXPECT_EQ(queryInt(path, "PRAGMA user_version"), 2);
    // The index made by the update must have the same definition as the template's, or updated and
    // new files would drift apart.
    EXPECT_EQ(queryText(path,
                        "SELECT sql FROM sqlite_master WHERE name = "
                        "'messages_chat_date_index'"),
              queryText(os::Bundle::main().pathForResource("zelvo", "db"),
                        "SELECT sql FROM sqlite_master WHERE name = 'messages_chat_date_index'"));
    EXPECT_EQ(queryText(path, "SELECT text FROM messages WHERE associated_chat = 1"), "old");

    // Each measurement fills a chat of its own, so neither touches the 'old' message of chat 1.
    // The bound of 6 checked below leaves room above the expected factor of 4 for fixed costs and
    // a deeper index, and is still far below 16.
    const long long small = stepsToClearAChatOf(path, 2, 500);
    const long long large = stepsToClearAChatOf(path, 3, 2000);
    ASSERT_GT(small, 0);
    ASSERT_GT(large, 0);
    // Four times the messages: about four times the steps (sixteen times
    // without the index).
    EXPECT_LT(large, 6 * small) << small << " steps for 500, " << large << " for 2000";
    // With its last message deleted, the chat must not go on pointing at one; queryText gives the
    // missing value as the text "NULL".
    EXPECT_EQ(queryText(path, "SELECT last_message FROM chats WHERE id = 3"), "NULL");
}

// A file whose pages were overwritten is kept aside as "<file>.damaged"
// with its journals, reported, and a fresh store takes its place (with
// the rows still readable: KLDataCacheDamageTest).
TEST_F(KLDataCacheTest, ADamagedFileIsKeptAsideReportedAndReplaced) {
    const std::string path = contactsPath("bob");
    struct Case {
        const char* what;
        bool versionPage;  // the page of the version table, or pages of messages
    };
    for (const Case c : {Case{"pages of the messages", false}, Case{"the version page", true}}) {
        SCOPED_TRACE(c.what);
        {
            // The block ends the store before its pages are overwritten, so no open connection
            // holds them in memory or writes them again.
            KLDataCacheContacts store;
            ASSERT_TRUE(store.isOpen());
            auto me = KLIdentityZIM::identityWithIdentifier("me");
            std::vector<KLDataCacheContacts::ChatMessage> messages;
            // 400 texts of 200 characters are 80,000 bytes of text alone, enough to spread the
            // messages over many pages.
            for (int i = 0; i < 400; ++i) {
                messages.emplace_back(std::make_shared<KLInstantMessage>(
                                          std::string(200, 'a' + i % 26), me, me, false),
                                      "chat");
            }
            ASSERT_TRUE(store.archiveInstantMessages(messages));
        }
        // The layout has to be read while the file is sound; after the overwrite these queries
        // could fail.
        const long long pageSize = queryInt(path, "PRAGMA page_size");
        const long long pages = queryInt(path, "PRAGMA page_count");
        const long long versionPage =
            queryInt(path, "SELECT rootpage FROM sqlite_master WHERE name = 'dbversion'");
        // Keeps the damaged range inside the file and away from its first page: with 21 pages the
        // range is 10 to 13.
        ASSERT_GT(pages, 20);
        {
            const int fd = ::open(path.c_str(), O_WRONLY);
            ASSERT_GE(fd, 0);
            const std::string junk(static_cast<size_t>(pageSize), '\xA5');
            // Either the single page of the version table or four pages from the middle: with 40
            // pages, 20 to 23.
            const long long first = c.versionPage ? versionPage : pages / 2;
            const long long last = c.versionPage ? versionPage : pages / 2 + 3;
            for (long long page = first; page <= last; ++page) {
                // SQLite numbers pages from 1, so page 3 of a file with pages of 4096 bytes starts
                // at byte 8192. A short write would leave the damage incomplete, hence the check
                // of the length.
                ASSERT_EQ(::pwrite(fd, junk.data(), junk.size(), (page - 1) * pageSize),
                          static_cast<ssize_t>(junk.size()));
            }
            ::close(fd);
        }
        // A journal beside it goes with it. Damage beyond the version page
        // is looked for after an unclean end (its marker left behind).
        ASSERT_TRUE(os::writeFileAtomically(path + "-journal", ""));
        ASSERT_TRUE(os::writeFileAtomically(path + ".unclosed", ""));
        // The damage is also reported on stderr. The capture starts before the open so that the
        // message can be looked for below.
        testing::internal::CaptureStderr();
        {
            KLDataCacheContacts store;
            // An open store with an error: here the error tells of a file that was replaced, not
            // of a failed open, so callers must check isOpen() and openError() separately.
            EXPECT_TRUE(store.isOpen());
            ASSERT_TRUE(store.openError());
            EXPECT_EQ(store.openError()->domain(), kKLDataCacheErrorDomain);
            EXPECT_EQ(store.openError()->code() & 0xff, SQLITE_CORRUPT);
            // The error names the original path, not the one the file was moved to.
            EXPECT_EQ(store.openError()->userInfo().stringFor("NSFilePath"), path);
            EXPECT_TRUE(store.addContactIdentity(std::make_shared<KLIdentityContact>(),
                                                 storetest::information("A", nullptr, nullptr)));
        }
        EXPECT_NE(testing::internal::GetCapturedStderr().find("damaged"), std::string::npos);
        EXPECT_TRUE(os::fileExists(path + ".damaged"));
        EXPECT_TRUE(os::fileExists(path + ".damaged-journal"));
        EXPECT_FALSE(os::fileExists(path + "-journal"));
        EXPECT_EQ(queryText(path, "PRAGMA quick_check"), "ok");
        // The next open finds a sound file.
        KLDataCacheContacts again;
        // The damage is reported once, by the open that found it, and not again for the fresh
        // file.
        EXPECT_TRUE(again.isOpen());
        EXPECT_FALSE(again.openError());
        again.close();
        // Clears every name the damaged file or its journals could have been moved to, so the next
        // case does not find leftovers and take them for its own.
        for (const char* name : {".damaged", ".damaged-journal", ".damaged-wal", ".damaged-shm"}) {
            os::removeFile(path + name);
        }
        os::removeFile(path);
    }
}

// databasePath() is settled when the store opens, while currentDatabasePath() follows the user
// name. A switch of user therefore does not redirect an open store.
TEST_F(KLDataCacheTest, TheOpenFileKeepsItsPathAfterAUserSwitch) {
    auto store = KLDataCacheContacts::defaultCache();
    userName = "carol";
    EXPECT_EQ(store->databasePath(), contactsPath("bob"));
    EXPECT_EQ(store->currentDatabasePath(), contactsPath("carol"));
    // Until the shared store is disposed of, defaultCache() would go on returning bob's.
    KLDataCacheContacts::dispose();
    EXPECT_EQ(KLDataCacheContacts::defaultCache()->databasePath(), contactsPath("carol"));
}

// A store given an explicit path takes only a file that fits or can be updated. It neither creates
// a missing file nor swaps a new one in for another version, as the default path does.
TEST_F(KLDataCacheTest, InitWithDatabasePathOpensOnlyAMatchingFile) {
    const std::string path = os::joinPath(root, "other.db");
    EXPECT_FALSE(KLDataCacheContacts(path).isOpen());  // missing: not created
    EXPECT_FALSE(os::fileExists(path));
    makeVersionedFile(path, "0.93");
    EXPECT_FALSE(KLDataCacheContacts(path).isOpen());
    // A file of the version (and of an earlier schema revision, brought up
    // to date).
    makeEarlierRevisionFile(os::joinPath(root, "match.db"));
    EXPECT_TRUE(KLDataCacheContacts(os::joinPath(root, "match.db")).isOpen());
}

TEST_F(KLDataCacheTest, FileNamesComeFromSafeUserNames) {
    struct Case {
        std::string user;
        std::string file;
    };
    // A slash becomes %2F, so every name stays a single part of the path and cannot lead out of
    // the folder. The percent sign is escaped as well, which keeps "a/b" (a%2Fb) and "a%2Fb"
    // (a%252Fb) in different files.
    const Case cases[] = {
        {"", "zelvo.db"},
        {"alice", "zelvo-alice.db"},
        {"../../etc/passwd", "zelvo-..%2F..%2Fetc%2Fpasswd.db"},
        {"a/b", "zelvo-a%2Fb.db"},
        {"a%2Fb", "zelvo-a%252Fb.db"},
    };
    for (const Case& c : cases) {
        userName = c.user;
        KLDataCacheContacts store;
        EXPECT_EQ(store.databasePath(), os::joinPath(os::documentsDirectory(), c.file)) << c.user;
        EXPECT_TRUE(store.isOpen()) << c.user;
    }
    // The image store is shared: no user name, in Caches.
    EXPECT_EQ(KLDataCacheImages().databasePath(),
              os::joinPath(os::cachesDirectory(), "zelvo_images.db"));
}

TEST_F(KLDataCacheTest, DisposeClosesTheStoreForEveryHolder) {
    auto store = KLDataCacheContacts::defaultCache();
    // Both calls return the same object, which is why disposing of it closes the store for
    // everyone who holds it.
    EXPECT_EQ(KLDataCacheContacts::defaultCache(), store);
    KLDataCacheContacts::dispose();
    EXPECT_FALSE(store->isOpen());
    auto contact = std::make_shared<KLIdentityContact>();
    // Calls on a closed store report false or 0, so a holder that missed the dispose gets a plain
    // failure.
    EXPECT_FALSE(store->addContactIdentity(contact, storetest::information("A", nullptr, nullptr)));
    EXPECT_FALSE(store->archiveChatWithID("chat", true, {}, nullptr));
    EXPECT_EQ(store->numberOfContactIdentities(), 0u);

    // The next shared store opens the file of the user signed in then.
    userName = "carol";
    auto next = KLDataCacheContacts::defaultCache();
    // The old store is still held here, so its address cannot have been used again and the
    // comparison really shows a new object.
    EXPECT_NE(next, store);
    EXPECT_EQ(next->databasePath(), contactsPath("carol"));
    EXPECT_EQ(queryInt(contactsPath("bob"), "SELECT COUNT(*) FROM contacts"), 0);
}

// A store that runs transactions directly.
class TransactionStore : public KLDataCache {
  public:
    // Uses the contact store's kind, so it works on the contact file of the current user and finds
    // the groups table there.
    TransactionStore() : KLDataCache(KLDataCacheContacts::kind()) {}
    bool write(bool innerFails) {
        // Held across both transactions so that no other thread using the same lock can put a
        // statement between them.
        std::lock_guard lock(*sqlLock());
        Transaction outer(*this);
        outer.check(execute("INSERT INTO groups (name) VALUES ('outer')"));
        {
            Transaction inner(*this);
            inner.check(execute("INSERT INTO groups (name) VALUES ('inner')"));
            // Stands in for a step that fails after the inner insert has succeeded. The result of
            // inner.end() is dropped on purpose: the failure has to reach the outer transaction by
            // itself and make outer.end() return false.
            inner.check(!innerFails);
            inner.end();
        }
        return outer.end();
    }
};

int denyTransactions(void*, int action, const char*, const char*, const char*, const char*) {
    // Refuses BEGIN, COMMIT and ROLLBACK and allows everything else. An insert on its own would
    // therefore still succeed and be committed at once if a method carried on after its BEGIN had
    // failed.
    return action == SQLITE_TRANSACTION ? SQLITE_DENY : SQLITE_OK;
}

TEST_F(KLDataCacheTest, AWriteWhoseTransactionCannotBeginWritesNothing) {
    auto store = KLDataCacheContacts::defaultCache();
    const auto ann = KLIdentityZIM::identityWithIdentifier("ann");
    {
        std::lock_guard lock(*store->sqlLock());
        // The calls from here to the reset of the authorizer meet a refused BEGIN. The lock taken
        // above keeps other threads that use it off the connection in the meantime.
        sqlite3_set_authorizer(store->database(), denyTransactions, nullptr);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(
            store->addContactIdentity(std::make_shared<KLIdentityContact>(),
                                      storetest::information("A", nullptr, nullptr, {ann})));
        EXPECT_FALSE(store->archiveChatWithID("chat", true, {ann}, ann));
        EXPECT_FALSE(store->setAvailability(1, ann, nullptr));
        // This batch cannot begin, so the write inside it fails and so does its commit. Its
        // destructor runs at the end of the block, after the authorizer is gone and while the lock
        // is still held.
        KLDataCache::Batch batch(*store);
        EXPECT_FALSE(store->blockIdentity(ann));
        EXPECT_FALSE(batch.commit());
        // Only ends the capture; the messages are expected and their text is not checked.
        testing::internal::GetCapturedStderr();
        sqlite3_set_authorizer(store->database(), nullptr, nullptr);
    }
    const std::string path = store->databasePath();
    // These are the tables the refused calls would have filled. A row in one of them would mean
    // that a statement ran outside a transaction.
    for (const char* table : {"contacts", "identities_im", "chats", "chat_participants",
                              "availability", "blocked_identities"}) {
        EXPECT_EQ(queryInt(path, std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
    }
    EXPECT_TRUE(store->blockIdentity(ann));  // and the store goes on
}

TEST_F(KLDataCacheTest, ABatchStoresAllOrNothingAndNests) {
    auto store = KLDataCacheContacts::defaultCache();
    const auto path = store->databasePath();
    // Makes n contacts that each have an identity of the same name, such as a0, a1 and a2. Every
    // use below takes a new prefix, so no batch fails or merges because of names already stored.
    auto contacts = [](const char* prefix, int n) {
        std::vector<KLDataCacheContacts::ContactEntry> entries;
        for (int i = 0; i < n; ++i) {
            const std::string name = prefix + std::to_string(i);
            entries.emplace_back(
                std::make_shared<KLIdentityContact>(),
                storetest::information(name.c_str(), nullptr, nullptr,
                                       {KLIdentityZIM::identityWithIdentifier(name)}));
        }
        return entries;
    };
    EXPECT_TRUE(store->addContactIdentities(contacts("a", 3)));
    EXPECT_EQ(store->numberOfContactIdentities(), 3u);
    // One bad entry: none of the batch is stored.
    auto bad = contacts("b", 3);
    // The bad entry is in the middle: b0 before it is valid, so an unchanged count shows that
    // finished work was undone, not just that the call stopped early.
    bad[1].second = {};
    EXPECT_FALSE(store->addContactIdentities(bad));
    EXPECT_EQ(store->numberOfContactIdentities(), 3u);
    {
        // A batch that ends without commit stores nothing; the calls for
        // many rows join it.
        KLDataCache::Batch batch(*store);
        EXPECT_TRUE(store->addContactIdentities(contacts("c", 2)));
        // A batch is good as long as no step has failed; it says nothing about being committed.
        EXPECT_TRUE(batch.isGood());
    }
    EXPECT_EQ(store->numberOfContactIdentities(), 3u);
    {
        // The count starts at 3. Two contacts are added under the outer batch and a chat under the
        // inner one, so all three writes depend on the outer commit.
        KLDataCache::Batch outer(*store);
        EXPECT_TRUE(store->addContactIdentities(contacts("d", 2)));
        KLDataCache::Batch inner(*store);
        EXPECT_TRUE(store->archiveChatWithID("chat", true, {}, nullptr));
        // Means only that the inner part had no failure; its writes still wait for the outer
        // batch.
        EXPECT_TRUE(inner.commit());
        // Nothing is committed before the outermost batch ends.
        EXPECT_EQ(queryInt(path, "SELECT COUNT(*) FROM contacts"), 3);
        EXPECT_TRUE(outer.commit());
    }
    // The 3 contacts from before and the 2 of prefix "d"; those of "b" and "c" left no trace.
    EXPECT_EQ(queryInt(path, "SELECT COUNT(*) FROM contacts"), 5);
    EXPECT_EQ(store->archivedChatIDs().size(), 1u);
}

TEST_F(KLDataCacheTest, TransactionsDoNotNestAndAFailedStepUndoesTheWhole) {
    TransactionStore store;
    // Here the second insert ran before the failure was noted, and the row of the outer
    // transaction has to go as well.
    EXPECT_FALSE(store.write(true));
    EXPECT_EQ(queryInt(store.databasePath(), "SELECT COUNT(*) FROM groups"), 0);
    EXPECT_TRUE(store.write(false));
    // Exactly the 'outer' and 'inner' rows of the second call; a row left over from the failed one
    // would raise the count.
    EXPECT_EQ(queryInt(store.databasePath(), "SELECT COUNT(*) FROM groups"), 2);
}

class KLDataCacheIteratorTest : public KLDataCacheTest {
  protected:
    void SetUp() override {
        KLDataCacheTest::SetUp();
        store = KLDataCacheContacts::defaultCache();
        std::lock_guard lock(*store->sqlLock());
        // Row i gets the value i * 10, so a value tells which row the iterator is on: 30 means
        // index 3. The caller column is left out and is therefore NULL, which the cache test
        // relies on.
        for (int i = 0; i < 8; ++i) {
            sqlite3_exec(store->database(),
                         ("INSERT INTO call_records (call_type, call_event) VALUES (" +
                          std::to_string(i * 10) + ", 0)")
                             .c_str(),
                         nullptr, nullptr, nullptr);
        }
    }

    template <class Iterator>
    std::shared_ptr<Iterator> iterator(const char* sql) {
        std::lock_guard lock(*store->sqlLock());
        sqlite3_stmt* stmt = nullptr;
        // An EXPECT, because gtest's ASSERT macros can only be used in functions that return void.
        EXPECT_EQ(sqlite3_prepare_v2(store->database(), sql, -1, &stmt, nullptr), SQLITE_OK);
        return std::make_shared<Iterator>(store, stmt, store->sqlLock());
    }

    static int steps(const KLDataCacheIterator& it) {
        // The 0 leaves the counter running, so two equal readings mean that the statement did no
        // work in between.
        return sqlite3_stmt_status(it.sqlStatement(), SQLITE_STMTSTATUS_VM_STEP, 0);
    }

    std::shared_ptr<KLDataCacheContacts> store;
};

TEST_F(KLDataCacheIteratorTest, StepsAndMovesToRows) {
    auto it = iterator<KLDataCacheIterator>("SELECT call_type FROM call_records ORDER BY rowid");
    // Before the first row the index is -1, so index 3 below is reached after four steps.
    EXPECT_EQ(it->index(), -1);
    ASSERT_TRUE(it->advanceToIndex(3));
    EXPECT_EQ(it->integerAtColumn(0), 30);
    const int before = steps(*it);
    EXPECT_TRUE(it->advanceToIndex(3));  // the current row: no step
    EXPECT_EQ(steps(*it), before);
    ASSERT_TRUE(it->advanceToIndex(1));  // backwards: reset first
    EXPECT_EQ(it->integerAtColumn(0), 10);
    // The eight rows have indexes 0 to 7, so 8 lies just past the end.
    EXPECT_FALSE(it->advanceToIndex(8));
    EXPECT_EQ(it->imageAtColumn(0), nullptr);
}

TEST_F(KLDataCacheIteratorTest, AnEmptyResultEndsAtOnceWithADiagnostic) {
    auto it = iterator<KLDataCacheIterator>("SELECT call_type FROM call_records WHERE 0");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(it->advanceNext());
    // 101 is SQLITE_DONE. The message appears for an ordinary end of the rows too, not only for an
    // error.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "DCI LOCKED and failed to step: 101\n");
    EXPECT_EQ(it->index(), -1);
}

TEST_F(KLDataCacheIteratorTest, ACachedIteratorReplaysHeldRowsWithoutStepping) {
    auto it = iterator<KLCachedDataCacheIterator>(
        "SELECT call_type, caller FROM call_records ORDER BY rowid");
    // Both columns read below are given a cache: column 0 holds numbers and column 1 only NULL, so
    // a held NULL is covered as well.
    it->setupColumnCachesForColumns(2, {0, 1});
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(it->advanceNext());
    }
    EXPECT_EQ(it->cachedToIndex(), 4);
    const int before = steps(*it);
    // Goes back to before the first row but keeps the five rows held, which is why the second pass
    // leaves the step count unchanged.
    EXPECT_TRUE(it->reset());
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(it->advanceNext());
        EXPECT_EQ(it->integerAtColumn(0), i * 10);
        EXPECT_EQ(it->imageAtColumn(1), nullptr);  // NULL: the null marker
    }
    EXPECT_EQ(steps(*it), before);
    ASSERT_TRUE(it->advanceNext());  // the sixth steps the statement to row 5
    EXPECT_GT(steps(*it), before);
    EXPECT_EQ(it->integerAtColumn(0), 50);
    // Going back after new stepping still gives the right row: 20 is the value at index 2.
    ASSERT_TRUE(it->advanceToIndex(2));
    EXPECT_EQ(it->integerAtColumn(0), 20);

    it->clearCaches();
    EXPECT_EQ(it->cachedToIndex(), -1);
    // Clearing the caches also starts the iteration over: the next row is the first, with value 0,
    // and not the one after index 2.
    ASSERT_TRUE(it->advanceNext());
    EXPECT_EQ(it->integerAtColumn(0), 0);
}

TEST_F(KLDataCacheIteratorTest, AnIteratorOfAClosedStoreStopsStepping) {
    auto it = iterator<KLDataCacheIterator>("SELECT call_type FROM call_records");
    ASSERT_TRUE(it->advanceNext());
    // The iterator still has its statement and a current row at this point; closing the store must
    // make later advances return false.
    store->close();
    // The captured output is thrown away; the capture only keeps the iterator's diagnostics out of
    // the test log.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(it->advanceNext());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(it->integerAtColumn(0), 0);
}

}  // namespace

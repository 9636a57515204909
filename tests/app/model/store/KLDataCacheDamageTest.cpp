// Damaged store files: the damage is found after an unclean end, told apart
// from a file of another version, and every row SQLite can still read is
// kept in the fresh store that takes the file's place.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/model/KLIdentityZIM.h"
#include "app/model/KLInstantMessage.h"
#include "app/model/store/KLDataCacheContacts.h"
#include "platform/os/Files.h"
#include "tests/app/model/store/StoreFixture.h"

namespace {

constexpr int kContacts = 300;
constexpr int kMessages = 1500;

class KLDataCacheDamageTest : public storetest::StoreFixture {
  protected:
    std::string path() const { return os::joinPath(os::documentsDirectory(), "zelvo-bob.db"); }

    // A store of kContacts contacts (each with a messenger identity) and
    // kMessages messages in one chat, closed cleanly.
    void buildStore() {
        KLDataCacheContacts store;
        ASSERT_TRUE(store.isOpen());
        std::vector<KLDataCacheContacts::ContactEntry> contacts;
        for (int i = 0; i < kContacts; ++i) {
            const auto im = KLIdentityZIM::identityWithIdentifier("user" + std::to_string(i));
            contacts.emplace_back(std::make_shared<KLIdentityContact>(),
                                  storetest::information("Contact", nullptr, nullptr, {im}));
        }
        ASSERT_TRUE(store.addContactIdentities(contacts));
        // From a contact: the archive answers messages of known senders.
        const auto me = KLIdentityZIM::identityWithIdentifier("user0");
        std::vector<KLDataCacheContacts::ChatMessage> messages;
        for (int i = 0; i < kMessages; ++i) {
            messages.emplace_back(
                std::make_shared<KLInstantMessage>("message " + std::to_string(i), me, me, false),
                "chat");
        }
        ASSERT_TRUE(store.archiveChatWithID("chat", true, {me}, me));
        ASSERT_TRUE(store.archiveInstantMessages(messages));
    }

    // Overwrites one page of the file with junk.
    void damagePage(long long page) {
        const long long pageSize = queryInt(path(), "PRAGMA page_size");
        ASSERT_GT(page, 0);
        const int fd = ::open(path().c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        const std::string junk(static_cast<size_t>(pageSize), '\xA5');
        EXPECT_EQ(::pwrite(fd, junk.data(), junk.size(), (page - 1) * pageSize),
                  static_cast<ssize_t>(junk.size()));
        ::close(fd);
    }

    // Overwrites bytes of the file's header.
    void damageHeader(off_t at, size_t length) {
        const int fd = ::open(path().c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        const std::string junk(length, '\xA5');
        EXPECT_EQ(::pwrite(fd, junk.data(), junk.size(), at), static_cast<ssize_t>(length));
        ::close(fd);
    }

    // A process that opens the store and ends without closing it.
    void endUncleanly() {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            auto* store = new KLDataCacheContacts;  // never closed
            ::_exit(store->isOpen() ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }

    long long count(const char* table) const {
        return queryInt(path(), std::string("SELECT COUNT(*) FROM ") + table);
    }
};

// One damaged page, found at the open after an unclean end: the file is
// kept aside as damaged, reported, and the fresh store holds every row that
// could be read from it.
TEST_F(KLDataCacheDamageTest, TheReadableRowsOfADamagedFileAreKept) {
    struct Case {
        const char* what;
        const char* pageQuery;  // the page damaged
        const char* lostFrom;   // the table that loses rows, if any
        const char* lostQuery;  // how many it loses
    };
    const Case cases[] = {
        {"the root of an index",
         "SELECT rootpage FROM sqlite_master WHERE name = 'messages_chat_date_index'", nullptr,
         nullptr},
        {"the root of the contacts table",
         "SELECT rootpage FROM sqlite_master WHERE name = 'contacts'", "contacts",
         "SELECT COUNT(*) FROM contacts"},
        {"a leaf in the middle of the messages table",
         "SELECT pageno FROM dbstat WHERE name = 'messages' AND pagetype = 'leaf' "
         "ORDER BY pageno LIMIT 1 OFFSET 3",
         "messages",
         "SELECT ncell FROM dbstat WHERE name = 'messages' AND pagetype = 'leaf' "
         "ORDER BY pageno LIMIT 1 OFFSET 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        buildStore();
        const long long contacts = count("contacts");
        const long long identities = count("identities_im");
        const long long messages = count("messages");
        ASSERT_EQ(contacts, kContacts);
        ASSERT_EQ(messages, kMessages);
        const long long lost = c.lostQuery ? queryInt(path(), c.lostQuery) : 0;
        ASSERT_GT(lost, c.lostQuery ? 0 : -1);
        damagePage(queryInt(path(), c.pageQuery));
        endUncleanly();
        auto expected = [&](const char* table, long long all) {
            return c.lostFrom && std::string_view(c.lostFrom) == table ? all - lost : all;
        };
        testing::internal::CaptureStderr();
        {
            KLDataCacheContacts store;
            EXPECT_TRUE(store.isOpen());
            EXPECT_EQ(store.openError() ? store.openError()->code() & 0xff : 0, SQLITE_CORRUPT);
            EXPECT_EQ(
                static_cast<long long>(
                    store.archivedInstantMessagesForChatID("chat", std::nullopt, -1, false).size()),
                expected("messages", messages));
        }
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("is damaged"), std::string::npos) << log;
        EXPECT_NE(log.find("carried into a fresh store"), std::string::npos) << log;
        EXPECT_TRUE(os::fileExists(path() + ".damaged"));
        EXPECT_EQ(queryText(path(), "PRAGMA quick_check"), "ok");
        EXPECT_EQ(count("contacts"), expected("contacts", contacts));
        EXPECT_EQ(count("identities_im"), identities);
        EXPECT_EQ(count("messages"), expected("messages", messages));
        EXPECT_EQ(count("chats"), 1);
        // The next open finds a sound file.
        KLDataCacheContacts again;
        EXPECT_TRUE(again.isOpen());
        EXPECT_FALSE(again.openError());
        again.close();
        for (const char* name : {"", ".damaged", ".damaged-wal", ".damaged-shm"}) {
            os::removeFile(path() + name);
        }
    }
}

// The whole file is checked after an unclean end only: a clean end leaves
// no marker, and the next open reads no more than it needs.
TEST_F(KLDataCacheDamageTest, TheWholeFileIsCheckedAfterAnUncleanEndOnly) {
    buildStore();
    const std::string marker = path() + ".unclosed";
    EXPECT_FALSE(os::fileExists(marker));
    damagePage(queryInt(path(),
                        "SELECT pageno FROM dbstat WHERE name = 'messages' AND "
                        "pagetype = 'leaf' ORDER BY pageno LIMIT 1 OFFSET 3"));
    {
        KLDataCacheContacts store;
        EXPECT_TRUE(store.isOpen());
        EXPECT_FALSE(store.openError());
        EXPECT_TRUE(os::fileExists(marker));
    }
    EXPECT_FALSE(os::fileExists(marker));
    EXPECT_FALSE(os::fileExists(path() + ".damaged"));
    endUncleanly();
    EXPECT_TRUE(os::fileExists(marker));
    testing::internal::CaptureStderr();
    {
        KLDataCacheContacts store;
        EXPECT_TRUE(store.isOpen());
        EXPECT_TRUE(store.openError());
    }
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(os::fileExists(path() + ".damaged"));
}

// A file whose header is damaged is reported as damaged, never taken for a
// file of another version.
TEST_F(KLDataCacheDamageTest, ADamagedHeaderIsDamageNotAnotherVersion) {
    struct Case {
        const char* what;
        off_t at;
        size_t length;
    };
    for (const Case c : {Case{"the format string", 0, 8}, Case{"the page size", 16, 2},
                         Case{"the schema format", 44, 4}}) {
        SCOPED_TRACE(c.what);
        buildStore();
        damageHeader(c.at, c.length);
        testing::internal::CaptureStderr();
        {
            KLDataCacheContacts store;
            EXPECT_TRUE(store.isOpen());
            EXPECT_EQ(store.openError() ? store.openError()->code() : 0, SQLITE_NOTADB);
        }
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("is damaged"), std::string::npos) << log;
        EXPECT_EQ(log.find("not of version"), std::string::npos) << log;
        EXPECT_TRUE(os::fileExists(path() + ".damaged"));
        EXPECT_FALSE(os::fileExists(path() + ".replaced"));
        for (const char* name : {"", ".damaged", ".damaged-wal", ".damaged-shm"}) {
            os::removeFile(path() + name);
        }
    }
}

}  // namespace

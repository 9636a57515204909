// The web services' state: changes are whole or not at all, files go with
// their last reference, and a state folder of the earlier format is
// converted once.

#include "tools/network/web/WebServiceStore.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "platform/os/Files.h"
#include "platform/os/JsonText.h"

namespace {

using network::WebRecords;
using network::WebServiceStore;
using Json = WebServiceStore::Json;
using Change = WebServiceStore::Change;

// Gives each test a temporary folder of its own and removes it afterwards; GoogleTest builds a new
// fixture object per test, so no state passes from one to the next. The tests change the store
// through callbacks, then compare what readers see with what lies on disk. To prove that something
// was written, they destroy the store and open the same folder again.
class WebServiceStoreTest : public ::testing::Test {
  protected:
    void SetUp() override { folder = os::makeTemporaryDirectory("zelvo-web"); }
    void TearDown() override { os::removeTree(folder); }

    // A failed open is recorded with its error text, but the null pointer is still returned and
    // the test goes on. Tests that expect a refusal call WebServiceStore::open themselves, since
    // this helper would count the refusal as a failure.
    std::unique_ptr<WebServiceStore> open() {
        std::string error;
        auto store = WebServiceStore::open(folder, &error);
        EXPECT_TRUE(store) << error;
        return store;
    }
    // The names are sorted because directory iteration has no fixed order and the results are
    // compared as whole vectors. The iterator throws if the files folder does not exist, so call
    // this after a store has been opened.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder + "/files")) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // What a reader sees of the state.
    std::string seen(const WebServiceStore& store) const {
        // Users come first, then sessions, then alice's queue. A user alice holding just a
        // presence of "here", with one queued entry 0, reads as
        // alice={"presence":"here"};0:{"sysMsg":{"sequence":0}}; and so two states compare as
        // plain strings. Relay records, kept records and the queues of other users are left out,
        // so a test that touches those needs its own check.
        std::string out;
        store.read([&](const Change& c) {
            for (const auto records : {WebRecords::Users, WebRecords::Sessions}) {
                for (const auto& [key, value] : c.all(records)) {
                    out += key + "=" + value.dump() + ";";
                }
            }
            for (const auto& [sequence, entry] : c.queue("alice")) {
                out += std::to_string(sequence) + ":" + entry.dump() + ";";
            }
        });
        return out;
    }

    std::string folder;
};

TEST_F(WebServiceStoreTest, TheStateSurvivesAndPasswordsAreKeptAsDigests) {
    {
        // The enclosing block destroys this store before the raw file is read below, so the checks
        // run on what a closed store leaves behind.
        auto store = open();
        ASSERT_TRUE(store->change([](Change& c) {
            c.make(WebRecords::Users, "alice")["password"] =
                WebServiceStore::passwordDigest("s3cret word");
            c.make(WebRecords::Sessions, "sid1")["user"] = "alice";
            c.enqueue("alice", 0, {{"sysMsg", {{"msg", "hello"}, {"sequence", 0}}}}, 10);
            c.keep("abuse", {{"spammerId", "bob"}});
            return true;
        }));
    }
    // The search is for the first word of the password alone, so even a part of it stored in plain
    // text would fail the test.
    const std::string bytes = *os::readFile(folder + "/web.db");
    EXPECT_EQ(bytes.find("s3cret"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat((folder + "/web.db").c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries. What remains must be read and
    // write for the owner and nothing for anyone else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto store = open();
    store->read([](const Change& c) {
        const Json& digest = (*c.get(WebRecords::Users, "alice"))["password"];
        EXPECT_TRUE(WebServiceStore::passwordMatches(digest, "s3cret word"));
        // A correct beginning of the password is not enough to match.
        EXPECT_FALSE(WebServiceStore::passwordMatches(digest, "s3cret"));
        // A stored value that is no digest matches nothing, not even an empty password.
        EXPECT_FALSE(WebServiceStore::passwordMatches(Json("x"), ""));
        EXPECT_EQ(c.get(WebRecords::Sessions, "sid1")->value("user", ""), "alice");
        // Inside a lambda, ASSERT_EQ leaves the lambda and not the test. That is enough to guard
        // the index on the next line.
        ASSERT_EQ(c.queue("alice").size(), 1u);
        EXPECT_EQ(c.queue("alice")[0].second["sysMsg"]["msg"], "hello");
    });
    EXPECT_EQ(store->keptRecords("abuse"), std::vector<Json>{Json({{"spammerId", "bob"}})});
    // The store is closed before its file is overwritten, so no open connection holds the old
    // database.
    store.reset();

    // A state file that is not the services' own is refused, not replaced.
    ASSERT_TRUE(os::writeFileAtomically(folder + "/web.db", "not a database"));
    std::string error;
    EXPECT_FALSE(WebServiceStore::open(folder, &error));
    EXPECT_EQ(*os::readFile(folder + "/web.db"), "not a database");
}

TEST_F(WebServiceStoreTest, AChangeThatCannotBeWrittenLeavesNothingBehind) {
    auto store = open();
    ASSERT_TRUE(store->change([](Change& c) {
        c.make(WebRecords::Users, "alice")["presence"] = "here";
        c.enqueue("alice", 0, {{"sysMsg", {{"sequence", 0}}}}, 10);
        return true;
    }));
    const std::string before = seen(*store);
    const std::vector<std::string> filesBefore = files();
    // Each change touches everything it can, then meets a text that is not
    // UTF-8, in one of the places a change writes.
    const std::string bad = "\xff\xfe";
    // One change for each kind of write: an edited record, a new record, a queue entry and a kept
    // record. The byte 0xff cannot occur in UTF-8, and the JSON library refuses to serialize such
    // a string. The lambdas hold bad by reference, so it has to outlive the loop.
    const std::function<void(Change&)> poisons[] = {
        [&](Change& c) { (*c.edit(WebRecords::Users, "alice"))["presence"] = bad; },
        [&](Change& c) { c.make(WebRecords::Sessions, "sid2")["user"] = bad; },
        [&](Change& c) {
            c.enqueue("alice", 1, {{"sysMsg", {{"msg", bad}}}}, 10);
        },
        [&](Change& c) {
            c.keep("problem", {{"comment", bad}});
        },
    };
    for (const auto& poison : poisons) {
        // The callback returns true, so the false result has to come from the failed write and not
        // from a change given up by its callback. Since each round must leave the state untouched,
        // one baseline serves for all four.
        EXPECT_FALSE(store->change([&](Change& c) {
            (*c.edit(WebRecords::Users, "alice"))["presence"] = "gone";
            c.make(WebRecords::Users, "bob")["presence"] = "new";
            c.remove(WebRecords::Sessions, "sid1");
            // Alice's one queued entry has sequence 0, which is below 5, so this drop would show
            // in seen() if it outlived the failed change.
            c.dropBelow("alice", 5);
            c.enqueue("alice", 7, {{"sysMsg", {{"sequence", 7}}}}, 1);
            // The file is stored while the change is still running, so the failure has to take it
            // away again; the comparison of files() below checks that.
            EXPECT_FALSE(c.keepFile("a picture").empty());
            poison(c);
            return true;
        }));
        EXPECT_EQ(seen(*store), before);
        EXPECT_EQ(files(), filesBefore);
    }
    // Kept records are not part of seen(), so the last of the four changes needs this check of its
    // own.
    EXPECT_TRUE(store->keptRecords("problem").empty());
    // Nothing of it reached the disk, and later changes are written as ever.
    ASSERT_TRUE(store->change([](Change& c) {
        c.make(WebRecords::Users, "carol")["presence"] = "later";
        return true;
    }));
    // This text comes from the running store, and the one below from a fresh store on the same
    // folder. Anything of the failed changes left in just one of the two would make them differ.
    const std::string after = seen(*store);
    store.reset();
    EXPECT_EQ(seen(*open()), after);
}

// Statements of the test's own on the state file, beside the store's
// connection; false when one fails.
bool onFile(const std::string& path, const std::string& sql,
            std::vector<std::string>* firstColumn = nullptr) {
    // SQLite usually hands back a handle even when opening fails, so the close at the end runs on
    // every path; closing a null handle does nothing. The ten second busy timeout lets a statement
    // wait for a lock held by the store's connection.
    sqlite3* db = nullptr;
    bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
              sqlite3_busy_timeout(db, 10000) == SQLITE_OK;
    // SQLite calls this once for each result row, and returning 0 tells it to go on. An SQL NULL
    // arrives as a null pointer and is kept as an empty string.
    const auto row = [](void* out, int, char** values, char**) {
        static_cast<std::vector<std::string>*>(out)->push_back(values[0] ? values[0] : "");
        return 0;
    };
    // The plus sign turns the lambda into a plain function pointer, which gives both branches of
    // the conditional a common type. Rows are appended to firstColumn without clearing it, so
    // callers pass an empty vector.
    ok = ok && sqlite3_exec(db, sql.c_str(), firstColumn ? +row : nullptr, firstColumn, nullptr) ==
                   SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// A part is named by the record's key followed by a JSON array with the path inside the record.
// Contacts are split one level deeper than other members: changing carol's note should write
// alice["contacts","carol"] and leave the parts of bob and erin alone.
TEST_F(WebServiceStoreTest, AChangeWritesOnlyThePartsOfARecordItChanged) {
    const Json book = {{"note", std::string(4096, 'n')}, {"phones", {"+14085550100"}}};
    auto store = open();
    ASSERT_TRUE(store->change([&](Change& c) {
        Json& alice = c.make(WebRecords::Users, "alice");
        alice["presence"] = "here";
        alice["groups"] = Json::array({{{"name", "Friends"}}});
        for (const char* buddy : {"bob", "carol", "erin"}) {
            alice["contacts"][buddy] = {{"addressbook", book}};
        }
        c.make(WebRecords::Users, "bob")["presence"] = "here";
        return true;
    }));
    // The test's trigger names each part written (a "-" before one removed).
    ASSERT_TRUE(onFile(folder + "/web.db",
                       "CREATE TABLE written(part TEXT);"
                       "CREATE TRIGGER put AFTER INSERT ON record_parts BEGIN "
                       "INSERT INTO written VALUES(NEW.key || NEW.part); END;"
                       "CREATE TRIGGER gone AFTER DELETE ON record_parts BEGIN "
                       "INSERT INTO written VALUES('-' || OLD.key || OLD.part); END;"));
    struct Case {
        const char* what;
        std::function<void(Json&)> edit;  // of alice's record
        // Names in the order the query below sorts them. The triggers watch inserts and deletes
        // but not updates, so a changed part is expected to arrive as an insert, with no "-" row
        // beside it.
        std::vector<std::string> written;
    };
    // The cases run in order on the same record and build on each other. The last one expects no
    // writes because the second has already stored "away".
    const Case cases[] = {
        {"one contact's address book",
         [](Json& a) { a["contacts"]["carol"]["addressbook"]["note"] = "changed"; },
         {R"(alice["contacts","carol"])"}},
        {"a member", [](Json& a) { a["presence"] = "away"; }, {R"(alice["presence"])"}},
        {"a contact added",
         [&](Json& a) {
             a["contacts"]["dave"] = {{"addressbook", book}};
         },
         {R"(alice["contacts","dave"])"}},
        {"a contact removed",
         [](Json& a) { a["contacts"].erase("bob"); },
         {R"(-alice["contacts","bob"])"}},
        {"nothing but the same values", [](Json& a) { a["presence"] = "away"; }, {}},
    };
    for (const Case& c : cases) {
        // Emptying the log first leaves in it just what this case writes.
        ASSERT_TRUE(onFile(folder + "/web.db", "DELETE FROM written")) << c.what;
        ASSERT_TRUE(store->change([&](Change& change) {
            c.edit(*change.edit(WebRecords::Users, "alice"));
            return true;
        })) << c.what;
        std::vector<std::string> written;
        ASSERT_TRUE(onFile(folder + "/web.db", "SELECT part FROM written ORDER BY part", &written));
        EXPECT_EQ(written, c.written) << c.what;
    }
    // The parts read back as the records they were, members in their order.
    const std::string before = seen(*store);
    store.reset();
    EXPECT_EQ(seen(*open()), before);
}

TEST_F(WebServiceStoreTest, RecordsOfAnEarlierFileAreReadAndMovedIntoParts) {
    const Json alice = {{"presence", "here"}, {"contacts", {{"bob", {{"addressbook", {}}}}}}};
    // The record is pasted into an SQL string literal, which works because its JSON contains no
    // single quote. The file is made before any store opens it and holds just the earlier table.
    ASSERT_TRUE(onFile(folder + "/web.db",
                       "CREATE TABLE records(collection TEXT NOT NULL, key TEXT NOT NULL, "
                       "value TEXT NOT NULL, PRIMARY KEY(collection, key)) WITHOUT ROWID;"
                       "INSERT INTO records VALUES('users', 'alice', '" +
                           alice.dump() +
                           "');"
                           "INSERT INTO records VALUES('sessions', 'sid1', '{}');"));
    // The first opening moves the records into parts and the second has to read them from there.
    // The store is destroyed at the end of each round, so both start from the file.
    for (int opening = 0; opening < 2; ++opening) {
        auto store = open();
        ASSERT_TRUE(store);
        store->read([&](const Change& c) {
            ASSERT_TRUE(c.get(WebRecords::Users, "alice"));
            EXPECT_EQ(*c.get(WebRecords::Users, "alice"), alice) << opening;
            ASSERT_TRUE(c.get(WebRecords::Sessions, "sid1"));
            EXPECT_EQ(*c.get(WebRecords::Sessions, "sid1"), Json::object()) << opening;
        });
    }
    std::vector<std::string> whole;
    std::vector<std::string> parts;
    ASSERT_TRUE(onFile(folder + "/web.db", "SELECT key FROM records", &whole));
    ASSERT_TRUE(
        onFile(folder + "/web.db", "SELECT key || part FROM record_parts ORDER BY 1", &parts));
    EXPECT_TRUE(whole.empty());
    // A record without members has nothing to split, so sid1 is kept as one part with the empty
    // path []. Without that part the session would be lost, and the second opening above would not
    // find it.
    EXPECT_EQ(parts, (std::vector<std::string>{R"(alice["contacts","bob"])", R"(alice["presence"])",
                                               "sid1[]"}));
}

TEST_F(WebServiceStoreTest, FilesGoWithTheirLastReferenceAndStrayOnesAtOpen) {
    auto store = open();
    std::string first;
    std::string second;
    ASSERT_TRUE(store->change([&](Change& c) {
        first = c.keepFile("first picture");
        return !first.empty();
    }));
    EXPECT_EQ(store->readFile(first), std::optional<std::string>("first picture"));
    // A change that is given up takes its file with it.
    ASSERT_TRUE(store->change([&](Change& c) {
        EXPECT_FALSE(c.keepFile("given up").empty());
        return false;
    }));
    EXPECT_EQ(files(), std::vector<std::string>{first});
    // The replaced file goes once the change that replaces it commits.
    const std::string upload = store->temporaryFile();
    ASSERT_TRUE(os::writeFileAtomically(upload, "second picture"));
    ASSERT_TRUE(store->change([&](Change& c) {
        c.releaseFile(first);
        second = c.adoptFile(upload);
        // Releasing a file does not remove it at once. Until the change commits, the old picture
        // must stay readable, because a change that fails still needs it.
        EXPECT_TRUE(store->readFile(first));
        return true;
    }));
    EXPECT_FALSE(store->readFile(first));
    EXPECT_EQ(store->readFile(second), std::optional<std::string>("second picture"));
    // Seen from the files folder this path leads to the state database, which does exist, so the
    // refusal must come from the name and not from a missing file.
    EXPECT_FALSE(store->readFile("../web.db"));

    // What a change cut short left (an upload, a file without its row) goes
    // at the next open.
    ASSERT_TRUE(os::writeFileAtomically(store->temporaryFile(), "half an upload"));
    ASSERT_TRUE(os::writeFileAtomically(folder + "/files/999", "no row names it"));
    // Resetting first closes the old store before the new one opens. The assignment alone would
    // open the second while the first was still alive.
    store.reset();
    store = open();
    EXPECT_EQ(files(), std::vector<std::string>{second});
}

TEST_F(WebServiceStoreTest, AStateFolderOfTheEarlierFormatIsConvertedOnce) {
    ASSERT_TRUE(os::ensureDirectory(folder + "/files"));
    ASSERT_TRUE(os::writeFileAtomically(folder + "/files/aa11", "bob's picture"));
    ASSERT_TRUE(os::writeFileAtomically(folder + "/files/bb22", "a relayed file"));
    ASSERT_TRUE(os::writeFileAtomically(folder + "/files/cc33", "no longer named"));
    // Of the three files on disk, bob's image names aa11, the relay entry names bb22 and nothing
    // names cc33. The problem report names a file that does not exist. Conversion therefore has to
    // keep two files, drop one and clear one reference.
    const Json legacy = {
        {"users",
         {{"bob",
           {{"token", "tok1"},
            {"image", {{"file", "aa11"}, {"type", "image/png"}}},
            {"nextSequence", 2},
            {"notifications",
             {{{"message", {{"msg", "one"}, {"sequence", 0}}}},
              {{"message", {{"msg", "two"}, {"sequence", 1}}}}}}}}}},
        {"sessions", {{"sid1", {{"user", "bob"}}}}},
        {"relay", {{"rt1", {{"sender", "alice"}, {"file", "bb22"}}}}},
        {"reports", {{"abuse", {{{"spammerId", "eve"}}}}, {"problems", {{{"file", "gone"}}}}}},
        {"sms", {{{"number", "5551234"}}}}};
    ASSERT_TRUE(os::writeFileAtomically(folder + "/web.json", legacy.dump()));

    // The second opening finds no web.json and must show the same state from the database. A
    // conversion that ran twice would show up in the record counts below.
    for (int opening = 0; opening < 2; ++opening) {
        auto store = open();
        std::string picture;
        std::string relayed;
        store->read([&](const Change& c) {
            const Json& bob = *c.get(WebRecords::Users, "bob");
            EXPECT_EQ(bob["token"], "tok1");
            // The notifications leave the user's record and become queue entries, numbered by the
            // sequence inside each message: "two" carries 1 and is found under 1.
            EXPECT_FALSE(bob.contains("notifications"));
            // The file names are read back from the records, so the test does not depend on
            // conversion keeping aa11 and bb22 as names.
            picture = bob["image"].value("file", "");
            relayed = c.get(WebRecords::Relay, "rt1")->value("file", "");
            EXPECT_EQ(c.get(WebRecords::Sessions, "sid1")->value("user", ""), "bob");
            ASSERT_EQ(c.queue("bob").size(), 2u);
            EXPECT_EQ(c.queue("bob")[1].first, 1u);
            EXPECT_EQ(c.queue("bob")[1].second["message"]["msg"], "two");
        });
        EXPECT_EQ(store->readFile(picture), std::optional<std::string>("bob's picture"));
        EXPECT_EQ(store->readFile(relayed), std::optional<std::string>("a relayed file"));
        EXPECT_EQ(store->keptRecords("abuse").size(), 1u);
        EXPECT_EQ(store->keptRecords("sms").size(), 1u);
        // The reference to a file that was gone went with it.
        EXPECT_EQ(store->keptRecords("problem"), std::vector<Json>{Json::object()});
        EXPECT_FALSE(os::fileExists(folder + "/web.json"));
        EXPECT_EQ(files().size(), 2u);
    }
}

// The earlier services kept a file list nested 40,000 levels deep as it was
// sent: it is cut to the bound as it is converted, and the rest of the
// state comes across.
TEST_F(WebServiceStoreTest, AConvertedStateNestsNoDeeperThanTheBound) {
    // This makes 80,000 characters of well-formed JSON. It goes into the file as text, so the test
    // itself does not have to build or serialize a value nested that deep.
    const std::string deep = std::string(40000, '[') + std::string(40000, ']');
    ASSERT_TRUE(os::writeFileAtomically(
        folder + "/web.json",
        R"({"users":{"bob":{"token":"tok1","notifications":[{"fileTransferInvite":)"
        R"({"sessionId":"s1","sequence":0,"fileInfo":)" +
            deep + R"(}},{"message":{"msg":"after","sequence":1}}]}}})"));
    auto store = open();
    ASSERT_TRUE(store);
    store->read([](const Change& c) {
        EXPECT_EQ(c.get(WebRecords::Users, "bob")->value("token", ""), "tok1");
        ASSERT_EQ(c.queue("bob").size(), 2u);
        const std::string invite = c.queue("bob")[0].second.dump();
        EXPECT_TRUE(os::isJSONNestingWithin(invite));
        // Cutting the deep list must leave its neighbours in the same entry alone, and the message
        // queued after it must arrive whole.
        EXPECT_NE(invite.find(R"("sessionId":"s1")"), std::string::npos);
        EXPECT_EQ(c.queue("bob")[1].second["message"]["msg"], "after");
    });
}

}  // namespace

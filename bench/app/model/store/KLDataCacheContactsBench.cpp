// The contacts store against the bare SQLite it stands on, in one run and on
// a file on disk (a folder under ZELVO_BENCH_DIR, else /var/tmp; a memory
// file system is refused, since it hides the cost of the commits):
//
//   BM_ImportContacts     (b) 10,000 contacts with 3 identities each, 40,000
//                             rows, through the store's import (one batch),
//                             beside (a) the same rows inserted by bare
//                             SQLite in one transaction with prepared
//                             statements; each round both in fresh data
//                             roots, the two alternating
//   BM_ArchiveMessages    (c) 100,000 messages archived one commit each, as
//                             the chat controller hands them over, beside the
//                             same rows by bare SQLite, one commit each, the
//                             two alternating by blocks of 1,000
//   BM_ReadNewestMessages (d) the newest 50 messages of a chat of 100,000,
//                             read through the store, beside the plain
//                             "SELECT ... ORDER BY date DESC LIMIT 50" of the
//                             same chat by bare SQLite, the two alternating
//   BM_ClearChat          (e) every message of a chat of 50,000 deleted
//                             through the store, beside a bare DELETE of the
//                             same rows in a copy of the same file, the two
//                             alternating
//
// Each prints its time per row ("us_per_row") and its bare side's
// ("bare_us_per_row"); (b) prints "x_bare_insert", its ratio to (a) per
// row, and "x_bare_insert_worst", the worst round's; (c) prints it too
// against (a)'s rows, and "x_bare_archive" against its own bare side; (d)
// prints "x_bare_read" and (e) "x_bare_delete", each the ratio to its bare
// side in the same run.
// Goals: (b) within 5x of (a) per row, (c) at most 50 us per message, (d)
// within 1.5x of its bare read, (e) well under a second. Run the
// benchmarks in this order (the default): (c) uses the figure of (a).

#include <benchmark/benchmark.h>
#include <linux/magic.h>
#include <sqlite3.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "bench/platform/os/Alternate.h"

#include "app/model/KLContact.h"
#include "app/model/KLIdentityContact.h"
#include "app/model/KLIdentityEmail.h"
#include "app/model/KLIdentityTelephone.h"
#include "app/model/KLIdentityZIM.h"
#include "app/model/KLInstantMessage.h"
#include "app/model/store/KLDataCacheContacts.h"
#include "platform/os/Bundle.h"
#include "platform/os/Files.h"

namespace {

constexpr int kContacts = 10000;
constexpr int kIdentitiesPerContact = 3;
constexpr int kRowsPerContact = 1 + kIdentitiesPerContact;
constexpr int kMessages = 100000;
constexpr int kChats = 100;
constexpr int kNewest = 50;
constexpr int kLongChat = 100000;
constexpr int kClearedChat = 50000;

// Seconds per row of the benchmark the later ones compare with.
double bareInsertPerRow = 0;

std::string benchFolder() {
    const char* dir = std::getenv("ZELVO_BENCH_DIR");
    return dir && *dir ? dir : "/var/tmp";
}

// A fresh data root on disk and a signed-in user for one run.
class Root {
  public:
    Root() : path_(makeFolder()) {
        os::setDataRoot(path_);
        KLDataCache::setUserNameProvider([] { return std::string("bench"); });
    }
    ~Root() {
        KLDataCacheContacts::dispose();
        KLDataCache::setUserNameProvider(nullptr);
        os::setDataRoot("");
        os::removeTree(path_);
    }
    Root(const Root&) = delete;
    Root& operator=(const Root&) = delete;

    const std::string& path() const { return path_; }
    // Why the folder does not serve, or empty.
    std::string unsuitable() const {
        struct statfs fs {};
        if (path_.empty() || ::statfs(path_.c_str(), &fs) != 0) {
            return "no folder under " + benchFolder();
        }
        if (fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC) {
            return benchFolder() + " is a memory file system; set ZELVO_BENCH_DIR to a disk";
        }
        return "";
    }

  private:
    static std::string makeFolder() {
        std::string templ = os::joinPath(benchFolder(), "zelvo-bench.XXXXXX");
        return ::mkdtemp(templ.data()) ? templ : std::string();
    }

    std::string path_;
};

// False, with the benchmark skipped, when the root is not on a disk.
bool usable(benchmark::State& state, const Root& root) {
    const std::string why = root.unsuitable();
    if (!why.empty()) {
        state.SkipWithError(why.c_str());
    }
    return why.empty();
}

std::string mobileNumber(int i) {
    return "+1415" + std::to_string(5000000 + i);
}

os::Dictionary contactInformation(int i) {
    const std::string n = std::to_string(i);
    os::Dictionary info;
    info.set(kKLContactInfoDisplayName, "Person " + n);
    info.set(kKLContactInfoFirstName, "First" + n);
    info.set(kKLContactInfoLastName, "Last" + n);
    auto mobile = KLIdentityTelephone::identityWithIdentifier(mobileNumber(i));
    mobile->setLabel(kKLIdentityLabelMobile);
    info.set(kKLContactInfoOtherIdentities,
             KLContact::valueForIdentities(
                 {KLIdentityZIM::identityWithIdentifier("user" + n),
                  KLIdentityEmail::identityWithIdentifier("person" + n + "@example.com"), mobile}));
    return info;
}

// Opens a copy of the store's template as the store would (WAL,
// synchronous=NORMAL), for the bare figures.
sqlite3* openBareCopy(const std::string& folder) {
    const std::string path = os::joinPath(folder, "bare.db");
    const auto templ = os::readFile(os::Bundle::main().pathForResource("zelvo", "db"));
    if (!templ || !os::writeFileAtomically(path, *templ, 0600)) {
        return nullptr;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK ||
        sqlite3_exec(db,
                     "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; "
                     "PRAGMA wal_autocheckpoint=4000",
                     nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(db);
        return nullptr;
    }
    return db;
}

void setPerRow(benchmark::State& state, double seconds, double rows) {
    state.counters["us_per_row"] = seconds / rows * 1e6;
    if (bareInsertPerRow > 0) {
        state.counters["x_bare_insert"] = seconds / rows / bareInsertPerRow;
    }
}

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// (a) in a fresh data root: the seconds of the bare inserts, or nothing.
std::optional<double> bareInsertSeconds() {
    Root root;
    if (!root.unsuitable().empty()) {
        return std::nullopt;
    }
    sqlite3* db = openBareCopy(root.path());
    if (!db) {
        return std::nullopt;
    }
    sqlite3_stmt* contact = nullptr;
    sqlite3_stmt* identity[3] = {};
    sqlite3_prepare_v2(db,
                       "INSERT INTO contacts (identifier, displayname, firstname, lastname) "
                       "VALUES (?, ?, ?, ?)",
                       -1, &contact, nullptr);
    const char* tables[] = {"identities_im", "identities_email", "identities_phone"};
    for (int t = 0; t < 3; ++t) {
        const std::string sql = std::string("INSERT INTO ") + tables[t] +
                                " (identifier, label, masterrowid, classname) "
                                "VALUES (?, ?, ?, ?)";
        sqlite3_prepare_v2(db, sql.c_str(), -1, &identity[t], nullptr);
    }
    auto text = [](sqlite3_stmt* s, int i, const std::string& v) {
        sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    };
    const auto start = Clock::now();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < kContacts; ++i) {
        const std::string n = std::to_string(i);
        text(contact, 1, "contact-" + n);
        text(contact, 2, "Person " + n);
        text(contact, 3, "First" + n);
        text(contact, 4, "Last" + n);
        sqlite3_step(contact);
        sqlite3_reset(contact);
        const int64_t row = sqlite3_last_insert_rowid(db);
        const std::string ids[] = {"zmsgr:user" + n + " ;zelvo",
                                   "mailto:person" + n + "@example.com", "tel:" + mobileNumber(i)};
        const char* classes[] = {"KLIdentityZIM", "KLIdentityEmail", "KLIdentityTelephone"};
        for (int t = 0; t < 3; ++t) {
            text(identity[t], 1, ids[t]);
            text(identity[t], 2, t == 2 ? "mobile" : "home");
            sqlite3_bind_int64(identity[t], 3, row);
            text(identity[t], 4, classes[t]);
            sqlite3_step(identity[t]);
            sqlite3_reset(identity[t]);
        }
    }
    const bool committed = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    const double seconds = secondsSince(start);
    sqlite3_finalize(contact);
    for (auto* s : identity) {
        sqlite3_finalize(s);
    }
    sqlite3_close_v2(db);
    return committed ? std::optional<double>(seconds) : std::nullopt;
}

// (b) in a fresh data root: the seconds of the store's import, or nothing.
std::optional<double> importSeconds() {
    Root root;
    if (!root.unsuitable().empty()) {
        return std::nullopt;
    }
    auto store = KLDataCacheContacts::defaultCache();
    std::vector<KLDataCacheContacts::ContactEntry> contacts;
    for (int i = 0; i < kContacts; ++i) {
        contacts.emplace_back(std::make_shared<KLIdentityContact>(), contactInformation(i));
    }
    const auto start = Clock::now();
    const bool stored = store->addContactIdentities(contacts);
    const double seconds = secondsSince(start);
    if (!stored || store->numberOfUniqueIdentities() != static_cast<size_t>(3 * kContacts)) {
        return std::nullopt;
    }
    return seconds;
}

// (b) beside (a), each round both in fresh roots, the two taking turns at
// going first; the worst round's ratio as well as the ratio of the totals.
void BM_ImportContacts(benchmark::State& state) {
    {
        Root root;
        if (!usable(state, root)) {
            return;
        }
    }
    double importTotal = 0;
    double bareTotal = 0;
    std::vector<double> imports;
    std::vector<double> bares;
    const bool ran = benchsupport::alternateSelfTimedUntilFailure(
        state,
        [&] {
            const auto seconds = importSeconds();
            imports.push_back(seconds.value_or(0));
            return seconds;
        },
        [&] {
            const auto seconds = bareInsertSeconds();
            bares.push_back(seconds.value_or(0));
            return seconds;
        },
        importTotal, bareTotal);
    if (!ran || bareTotal <= 0) {
        state.SkipWithError("an import or the bare inserts failed");
        return;
    }
    const double rows = static_cast<double>(kContacts * kRowsPerContact) * state.iterations();
    bareInsertPerRow = bareTotal / rows;
    setPerRow(state, importTotal, rows);
    state.counters["bare_us_per_row"] = bareInsertPerRow * 1e6;
    double worst = 0;
    for (size_t round = 0; round < imports.size() && round < bares.size(); ++round) {
        worst = std::max(worst, imports[round] / bares[round]);
    }
    state.counters["x_bare_insert_worst"] = worst;
}
BENCHMARK(BM_ImportContacts)->Iterations(4)->Unit(benchmark::kMillisecond);

// A store with kChats chats of buddies and the messages made for them.
struct Conversations {
    std::shared_ptr<KLDataCacheContacts> store;
    std::shared_ptr<KLIdentity> me = KLIdentityZIM::identityWithIdentifier("bench");
    std::vector<std::shared_ptr<KLInstantMessage>> messages;

    bool make() {
        store = KLDataCacheContacts::defaultCache();
        std::vector<std::shared_ptr<KLIdentity>> buddies;
        std::vector<KLDataCacheContacts::ContactEntry> contacts;
        for (int c = 0; c < kChats; ++c) {
            buddies.push_back(KLIdentityZIM::identityWithIdentifier("buddy" + std::to_string(c)));
            contacts.emplace_back(
                std::make_shared<KLIdentityContact>(),
                os::Dictionary{{kKLContactInfoDisplayName, "Buddy"},
                               {kKLContactInfoOtherIdentities,
                                KLContact::valueForIdentities({buddies.back()})}});
        }
        if (!store->addContactIdentities(contacts)) {
            return false;
        }
        for (int c = 0; c < kChats; ++c) {
            if (!store->archiveChatWithID(chat(c), true, {buddies[c]}, me)) {
                return false;
            }
        }
        for (int i = 0; i < kMessages; ++i) {
            auto m = std::make_shared<KLInstantMessage>(
                "message number " + std::to_string(i) + " with a little text in it",
                buddies[i % kChats], me, false);
            m->setDate(os::Date::fromReferenceDate(800000000.0 + i));
            messages.push_back(std::move(m));
        }
        return true;
    }
    static std::string chat(int c) { return "chat" + std::to_string(c); }
};

// The bare side of (c): a copy of the template beside the store's file,
// with the store's chats, and the store's insert statement (its trigger
// keeps the chat's last message).
struct BareArchive {
    sqlite3* db = nullptr;
    sqlite3_stmt* insert = nullptr;

    explicit BareArchive(const std::string& folder) {
        db = openBareCopy(folder);
        if (!db ||
            sqlite3_exec(db,
                         "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n "
                         "WHERE i < 99) INSERT INTO chats (chat_id, is_active) "
                         "SELECT 'chat' || i, 1 FROM n",
                         nullptr, nullptr, nullptr) != SQLITE_OK ||
            sqlite3_prepare_v2(db,
                               "INSERT INTO messages (sender_id, text, recipient_id, date, "
                               "message_type, associated_chat, is_local) VALUES (?, ?, ?, ?, 0, "
                               "IFNULL((SELECT id FROM chats WHERE chat_id = ?), 2147483647), 0)",
                               -1, &insert, nullptr) != SQLITE_OK) {
            sqlite3_finalize(insert);
            insert = nullptr;
        }
    }
    ~BareArchive() {
        sqlite3_finalize(insert);
        sqlite3_close_v2(db);
    }
    BareArchive(const BareArchive&) = delete;
    BareArchive& operator=(const BareArchive&) = delete;

    // Message i as the store stores it, in a commit of its own.
    bool add(int i) {
        const std::string buddy = "zmsgr:buddy" + std::to_string(i % kChats) + " ;zelvo";
        const std::string text =
            "message number " + std::to_string(i) + " with a little text in it";
        const std::string chat = Conversations::chat(i % kChats);
        sqlite3_bind_text(insert, 1, buddy.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, text.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, "zmsgr:bench ;zelvo", -1, SQLITE_STATIC);
        sqlite3_bind_double(insert, 4, 800000000.0 + i);
        sqlite3_bind_text(insert, 5, chat.c_str(), -1, SQLITE_TRANSIENT);
        const bool ok = sqlite3_step(insert) == SQLITE_DONE;
        sqlite3_reset(insert);
        return ok;
    }
};

constexpr int kArchiveBlock = 1000;

// (c) beside the same rows by bare SQLite, one commit each, for what a
// commit costs on this disk: each iteration archives the next block of
// kArchiveBlock messages through the store and by bare SQLite, the two
// taking turns at going first.
void BM_ArchiveMessages(benchmark::State& state) {
    Root root;
    Conversations conversations;
    if (!usable(state, root) || !conversations.make()) {
        if (root.unsuitable().empty()) {
            state.SkipWithError("no store");
        }
        return;
    }
    BareArchive bare(root.path());
    if (!bare.insert) {
        state.SkipWithError("no bare copy");
        return;
    }
    int storeNext = 0;
    int bareNext = 0;
    auto block = [](int* next, auto&& add) -> std::optional<double> {
        const auto start = Clock::now();
        for (const int end = *next + kArchiveBlock; *next < end; ++*next) {
            if (!add(*next)) {
                return std::nullopt;
            }
        }
        return secondsSince(start);
    };
    double storeSeconds = 0;
    double bareSeconds = 0;
    const bool ran = benchsupport::alternateSelfTimedUntilFailure(
        state,
        [&] {
            return block(&storeNext, [&](int i) {
                return conversations.store->archiveInstantMessage(conversations.messages[i],
                                                                  Conversations::chat(i % kChats));
            });
        },
        [&] { return block(&bareNext, [&](int i) { return bare.add(i); }); }, storeSeconds,
        bareSeconds);
    if (!ran) {
        state.SkipWithError("a message was not archived");
        return;
    }
    setPerRow(state, storeSeconds, storeNext);
    state.counters["bare_us_per_row"] = bareSeconds / bareNext * 1e6;
    state.counters["x_bare_archive"] = storeSeconds / bareSeconds;
}
BENCHMARK(BM_ArchiveMessages)->Iterations(kMessages / kArchiveBlock)->Unit(benchmark::kMillisecond);

// Fills chat `chat` (made when missing) of a store file with `count`
// messages from one buddy, in one transaction; false on a failure.
bool fillChat(sqlite3* db, const std::string& chat, int count) {
    sqlite3_stmt* insert = nullptr;
    bool ok =
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "INSERT OR IGNORE INTO chats (chat_id, is_active) VALUES (?, 1)", -1,
                           &insert, nullptr) == SQLITE_OK;
    if (ok) {
        sqlite3_bind_text(insert, 1, chat.c_str(), -1, SQLITE_TRANSIENT);
        ok = sqlite3_step(insert) == SQLITE_DONE;
    }
    sqlite3_finalize(insert);
    insert = nullptr;
    ok = ok && sqlite3_prepare_v2(db,
                                  "INSERT INTO messages (sender_id, text, recipient_id, date, "
                                  "message_type, associated_chat, is_local) VALUES "
                                  "('zmsgr:buddy0 ;zelvo', ?, 'zmsgr:bench ;zelvo', ?, 0, "
                                  "(SELECT id FROM chats WHERE chat_id = ?), 0)",
                                  -1, &insert, nullptr) == SQLITE_OK;
    for (int i = 0; ok && i < count; ++i) {
        const std::string text = "message number " + std::to_string(i) + " with a little text";
        sqlite3_bind_text(insert, 1, text.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(insert, 2, 800000000.0 + i);
        sqlite3_bind_text(insert, 3, chat.c_str(), -1, SQLITE_TRANSIENT);
        ok = sqlite3_step(insert) == SQLITE_DONE;
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    return sqlite3_exec(db, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK &&
           ok;
}

// A store whose chat "long" holds kLongChat messages of buddy0, and a bare
// connection to its file.
struct LongChat {
    Root root;
    Conversations conversations;
    sqlite3* db = nullptr;
    bool ready = false;

    LongChat() {
        if (!root.unsuitable().empty() || !conversations.make()) {
            return;
        }
        const std::string path = conversations.store->databasePath();
        ready = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
                sqlite3_busy_timeout(db, 5000) == SQLITE_OK && fillChat(db, "long", kLongChat);
    }
    ~LongChat() { sqlite3_close_v2(db); }
    LongChat(const LongChat&) = delete;
    LongChat& operator=(const LongChat&) = delete;
};

// The plain query of a chat's newest messages, with the columns the store
// reads.
constexpr const char* kPlainNewestSQL =
    "SELECT id, sender_id, text, recipient_id, date, is_local, message_type FROM messages "
    "WHERE associated_chat = (SELECT id FROM chats WHERE chat_id = 'long') "
    "ORDER BY date DESC LIMIT 50";

void BM_ReadNewestMessages(benchmark::State& state) {
    LongChat fixture;
    sqlite3_stmt* stmt = nullptr;
    if (!fixture.ready ||
        sqlite3_prepare_v2(fixture.db, kPlainNewestSQL, -1, &stmt, nullptr) != SQLITE_OK) {
        state.SkipWithError("no archive");
        return;
    }
    auto& store = *fixture.conversations.store;
    size_t storeRows = 0;
    size_t bareRows = 0;
    double storeSeconds = 0;
    double bareSeconds = 0;
    benchsupport::alternate(
        state,
        [&] {
            const auto messages =
                store.archivedInstantMessagesForChatID("long", std::nullopt, kNewest, false);
            storeRows += messages.size();
            benchmark::DoNotOptimize(messages.data());
        },
        [&] {
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                benchmark::DoNotOptimize(sqlite3_column_int64(stmt, 0));
                for (int c : {1, 2, 3}) {
                    benchmark::DoNotOptimize(sqlite3_column_text(stmt, c));
                }
                benchmark::DoNotOptimize(sqlite3_column_double(stmt, 4));
                benchmark::DoNotOptimize(sqlite3_column_int(stmt, 5));
                benchmark::DoNotOptimize(sqlite3_column_int(stmt, 6));
                ++bareRows;
            }
            sqlite3_reset(stmt);
        },
        storeSeconds, bareSeconds);
    sqlite3_finalize(stmt);
    const size_t expected = static_cast<size_t>(kNewest) * state.iterations();
    if (storeRows != expected || bareRows != expected) {
        state.SkipWithError("messages missing");
    }
    setPerRow(state, storeSeconds, static_cast<double>(storeRows));
    state.counters["bare_us_per_row"] = bareSeconds / static_cast<double>(bareRows) * 1e6;
    state.counters["x_bare_read"] = storeSeconds / bareSeconds;
}
BENCHMARK(BM_ReadNewestMessages)->Unit(benchmark::kMicrosecond);

void BM_ClearChat(benchmark::State& state) {
    LongChat fixture;  // the store's file (its chat "long" is not used here)
    const std::string barePath = os::joinPath(fixture.root.path(), "bare-clear.db");
    sqlite3* bare = nullptr;
    if (!fixture.ready ||
        !os::writeFileAtomically(barePath,
                                 *os::readFile(fixture.conversations.store->databasePath())) ||
        sqlite3_open(barePath.c_str(), &bare) != SQLITE_OK ||
        sqlite3_exec(bare, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL", nullptr, nullptr,
                     nullptr) != SQLITE_OK) {
        state.SkipWithError("no store");
        sqlite3_close_v2(bare);
        return;
    }
    sqlite3_stmt* remove = nullptr;
    sqlite3_prepare_v2(bare,
                       "DELETE FROM messages WHERE associated_chat = "
                       "(SELECT id FROM chats WHERE chat_id = 'cleared')",
                       -1, &remove, nullptr);
    auto& store = *fixture.conversations.store;
    double storeSeconds = 0;
    double bareSeconds = 0;
    int64_t turn = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const bool filled = fillChat(fixture.db, "cleared", kClearedChat) &&
                            fillChat(bare, "cleared", kClearedChat);
        state.ResumeTiming();
        if (!filled) {
            state.SkipWithError("the chats were not filled");
            break;
        }
        for (int side = 0; side < 2; ++side) {
            const bool storeTurn = (side == 0) == (turn % 2 == 0);
            const auto start = Clock::now();
            const bool cleared = storeTurn ? store.deleteAllMessagesForChatWithID("cleared")
                                           : sqlite3_step(remove) == SQLITE_DONE;
            (storeTurn ? storeSeconds : bareSeconds) += secondsSince(start);
            if (!storeTurn) {
                sqlite3_reset(remove);
            }
            if (!cleared) {
                state.SkipWithError("a chat was not cleared");
            }
        }
        ++turn;
    }
    sqlite3_finalize(remove);
    sqlite3_close_v2(bare);
    const double iterations = static_cast<double>(state.iterations());
    state.counters["store_ms"] = storeSeconds / iterations * 1e3;
    state.counters["bare_ms"] = bareSeconds / iterations * 1e3;
    state.counters["x_bare_delete"] = storeSeconds / bareSeconds;
    setPerRow(state, storeSeconds, kClearedChat * iterations);
}
BENCHMARK(BM_ClearChat)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

/*
 * Keeps the voice state in one SQLite database and serialises access to it with mutex_. Public
 * methods take the lock once and then work through private helpers that expect it to be held;
 * std::mutex is not recursive, so a public method must not call another public one. Most methods
 * that deal with one user's account first call ensureAccount(), so that the SELECT or UPDATE after
 * it has a row to work on. A call is logged as one row per participant, which lets the log queries
 * filter on a single user column.
 */
#include "tools/network/voice/VoiceStore.h"

#include <chrono>
#include <set>

#include "platform/os/Files.h"
#include "tools/network/web/WebServiceDatabase.h"

namespace network {

namespace {

using Statement = WebServiceDatabase::Statement;

// Runs at each open, and IF NOT EXISTS leaves present tables as they are: a column added here does
// not reach a database that already has the table. The number is the key of its table, so it has
// one owner while a user may have several numbers. The index on user and time matches the filter
// and order of both log queries.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS accounts (user TEXT PRIMARY KEY, status TEXT NOT NULL,"
    " currency TEXT NOT NULL, cents INTEGER NOT NULL, address TEXT NOT NULL DEFAULT '',"
    " language TEXT NOT NULL DEFAULT '', forwarding INTEGER NOT NULL DEFAULT 0,"
    " forward_to TEXT NOT NULL DEFAULT '');"
    "CREATE TABLE IF NOT EXISTS numbers (number TEXT PRIMARY KEY, user TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS calls (id INTEGER PRIMARY KEY AUTOINCREMENT, user TEXT NOT NULL,"
    " caller TEXT NOT NULL, callee TEXT NOT NULL, time INTEGER NOT NULL,"
    " duration INTEGER NOT NULL, event TEXT NOT NULL, kind TEXT NOT NULL, video INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS calls_by_user ON calls (user, time);"
    "CREATE TABLE IF NOT EXISTS settings (name TEXT PRIMARY KEY, value TEXT NOT NULL);";

// The addresses a user's voicemail may go to: one of the network's own
// for the user, and the user's mailbox.
std::vector<std::string> addressesOf(const std::string& user) {
    return {"voice-" + user + "@zelvo.test", user + "@zelvo.test"};
}

// The column positions follow the SELECT lists of calls() and callsBetween(); a change to one
// needs the same change in the others.
VoiceCallRecord recordOf(const Statement& s) {
    VoiceCallRecord r;
    r.id = s.integer(0);
    r.caller = s.text(1);
    r.callee = s.text(2);
    r.time = s.integer(3);
    r.duration = s.integer(4);
    r.event = s.text(5);
    r.kind = s.text(6);
    r.video = s.integer(7) != 0;
    return r;
}

}  // namespace

std::unique_ptr<VoiceStore> VoiceStore::open(const std::string& folder, std::string* error) {
    if (!os::ensureDirectory(folder)) {
        *error = "cannot make " + folder;
        return nullptr;
    }
    auto db = WebServiceDatabase::open(os::joinPath(folder, "voice.db"), error);
    if (!db) {
        return nullptr;
    }
    if (!db->exec(kSchema)) {
        *error = "voice.db: " + db->error();
        return nullptr;
    }
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<VoiceStore>(new VoiceStore(std::move(db)));
}

VoiceStore::VoiceStore(std::unique_ptr<WebServiceDatabase> db) : db_(std::move(db)) {}

// Defined here because the header only declares WebServiceDatabase, and unique_ptr needs the
// complete type to delete it.
VoiceStore::~VoiceStore() = default;

// Expects mutex_ to be held. OR IGNORE leaves an existing row untouched, so this can run before
// each access without resetting a balance. The columns not named here take their defaults from the
// schema: no address, no language, forwarding off.
void VoiceStore::ensureAccount(const std::string& user) {
    (void)Statement(*db_,
                    "INSERT OR IGNORE INTO accounts (user, status, currency, cents)"
                    " VALUES (?, 'Active', '$', 0)")
        .bind(user)
        .run();
}

// Both queries run under one lock, so the balance and the numbers belong to the same moment. If no
// row can be read, the defaults of VoiceAccount stand.
VoiceAccount VoiceStore::account(const std::string& user) {
    std::lock_guard<std::mutex> lock(mutex_);
    ensureAccount(user);
    VoiceAccount account;
    Statement a(*db_, "SELECT status, currency, cents FROM accounts WHERE user = ?");
    if (a.bind(user).step()) {
        account.status = a.text(0);
        account.currency = a.text(1);
        account.balanceCents = a.integer(2);
    }
    Statement n(*db_, "SELECT number FROM numbers WHERE user = ? ORDER BY number");
    n.bind(user);
    while (n.step()) {
        account.numbers.push_back(n.text(0));
    }
    return account;
}

// Replaces the balance rather than adding to it. The account has to exist first, because an UPDATE
// that matches no row changes nothing.
bool VoiceStore::setBalance(const std::string& user, int64_t cents) {
    std::lock_guard<std::mutex> lock(mutex_);
    ensureAccount(user);
    return Statement(*db_, "UPDATE accounts SET cents = ? WHERE user = ?")
        .bind(cents)
        .bind(user)
        .run();
}

bool VoiceStore::setStatus(const std::string& user, const std::string& status) {
    std::lock_guard<std::mutex> lock(mutex_);
    ensureAccount(user);
    return Statement(*db_, "UPDATE accounts SET status = ? WHERE user = ?")
        .bind(status)
        .bind(user)
        .run();
}

// The number is the primary key, so OR REPLACE drops the previous owner's row: a number first
// given to alice and then to bob is bob's alone.
bool VoiceStore::addNumber(const std::string& user, const std::string& number) {
    std::lock_guard<std::mutex> lock(mutex_);
    ensureAccount(user);
    return Statement(*db_, "INSERT OR REPLACE INTO numbers (number, user) VALUES (?, ?)")
        .bind(number)
        .bind(user)
        .run();
}

std::optional<std::string> VoiceStore::numberOwner(const std::string& number) {
    std::lock_guard<std::mutex> lock(mutex_);
    return ownerOf(number);
}

// Expects mutex_ to be held. Numbers are compared as plain text, so "+1555" and "1555" are two
// different numbers.
std::optional<std::string> VoiceStore::ownerOf(const std::string& number) {
    Statement s(*db_, "SELECT user FROM numbers WHERE number = ?");
    if (!s.bind(number).step()) {
        return std::nullopt;
    }
    return s.text(0);
}

// The addresses to choose from are worked out from the user ID at each call; only the choice and
// its language are stored.
VoiceMailbox VoiceStore::mailbox(const std::string& user) {
    std::lock_guard<std::mutex> lock(mutex_);
    ensureAccount(user);
    VoiceMailbox box;
    box.addresses = addressesOf(user);
    Statement s(*db_, "SELECT address, language FROM accounts WHERE user = ?");
    if (s.bind(user).step()) {
        box.selected = s.text(0);
        box.language = s.text(1);
    }
    return box;
}

bool VoiceStore::chooseAddress(const std::string& user, const std::string& address,
                               const std::string& language) {
    std::lock_guard<std::mutex> lock(mutex_);
    ensureAccount(user);
    return Statement(*db_, "UPDATE accounts SET address = ?, language = ? WHERE user = ?")
        .bind(address)
        .bind(language)
        .bind(user)
        .run();
}

// Returns the stored number even while forwarding is off, unlike forwardedTo(), so a user's last
// number can still be shown.
VoiceForwarding VoiceStore::forwarding(const std::string& user) {
    std::lock_guard<std::mutex> lock(mutex_);
    ensureAccount(user);
    VoiceForwarding f;
    Statement s(*db_, "SELECT forwarding, forward_to FROM accounts WHERE user = ?");
    if (s.bind(user).step()) {
        f.enabled = s.integer(0) != 0;
        f.number = s.text(1);
    }
    return f;
}

// Only switching on is checked for loops, so a user can always switch forwarding off. A number
// saved while it is off passes the check later, since switching it on comes through here again. A
// refused change writes nothing.
VoiceStore::ForwardingChange VoiceStore::setForwarding(const std::string& user,
                                                       const VoiceForwarding& forwarding) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Checked and written under one lock: two users cannot each store
    // half of a loop at the same moment.
    if (forwarding.enabled && forwardingLoops(user, forwarding.number)) {
        return ForwardingChange::Loop;
    }
    ensureAccount(user);
    const bool stored =
        Statement(*db_, "UPDATE accounts SET forwarding = ?, forward_to = ? WHERE user = ?")
            .bind(int64_t{forwarding.enabled ? 1 : 0})
            .bind(forwarding.number)
            .bind(user)
            .run();
    return stored ? ForwardingChange::Stored : ForwardingChange::Failed;
}

std::optional<std::string> VoiceStore::forwardedTo(const std::string& user) {
    std::lock_guard<std::mutex> lock(mutex_);
    return forwardedToLocked(user);
}

// Expects mutex_ to be held. A user without an account and one with forwarding off both match no
// row and give none.
std::optional<std::string> VoiceStore::forwardedToLocked(const std::string& user) {
    Statement s(*db_, "SELECT forward_to FROM accounts WHERE user = ? AND forwarding != 0");
    if (!s.bind(user).step()) {
        return std::nullopt;
    }
    return s.text(0);
}

// Expects mutex_ to be held. Follows the chain from the new number, which is not stored yet. Say
// bob forwards to a number of alice's and alice now picks one of bob's: the first step adds bob
// and moves on to alice's number, the second finds alice already in the set and reports a loop. A
// user's own number is caught at the first step.
bool VoiceStore::forwardingLoops(const std::string& user, std::string number) {
    // The users the calls would reach one after the other, from the user on.
    std::set<std::string> reached = {user};
    // Each pass looks up one number. With a limit of 8, the eighth owner may still take the calls,
    // but if that owner forwards as well the chain counts as a loop.
    for (size_t step = 0; step < kMaxForwardingChain; ++step) {
        const auto owner = ownerOf(number);
        if (!owner) {
            return false;  // a number of no user's: the calls leave the network
        }
        // insert() reports false for a user already reached, which also catches a ring among other
        // users that this one would only lead into.
        if (!reached.insert(*owner).second) {
            return true;
        }
        const auto next = forwardedToLocked(*owner);
        if (!next) {
            return false;  // the owner takes the calls
        }
        number = *next;
    }
    return true;
}

// The user is the one whose log gets the line, whichever side of the call that is. The id is not
// bound, as SQLite assigns it.
bool VoiceStore::insertCall(const VoiceCallRecord& r, const std::string& user) {
    return Statement(*db_,
                     "INSERT INTO calls (user, caller, callee, time, duration, event, kind, video)"
                     " VALUES (?, ?, ?, ?, ?, ?, ?, ?)")
        .bind(user)
        .bind(r.caller)
        .bind(r.callee)
        .bind(r.time)
        .bind(r.duration)
        .bind(r.event)
        .bind(r.kind)
        .bind(int64_t{r.video ? 1 : 0})
        .run();
}

// Fills one record for the caller's line, then changes it for the callee's. If alice dials a
// number of bob's, her line is OUTGOING, PC2PSTN, to that number; his is PSTN2PC, INCOMING or
// MISSED, to bob.
bool VoiceStore::recordCall(const NetworkCall& call) {
    std::lock_guard<std::mutex> lock(mutex_);
    VoiceCallRecord r;
    r.time =
        std::chrono::duration_cast<std::chrono::seconds>(call.started.time_since_epoch()).count();
    r.duration = call.answered ? call.seconds : 0;
    r.video = call.video;
    const bool phone = !call.number.empty();
    // The caller dialled the number; the callee sees the call come from
    // the caller's own number when the caller has one.
    r.caller = call.caller;
    r.callee = phone ? call.number : call.callee;
    // The caller's line says OUTGOING even when nobody answered; only the callee's line can say
    // MISSED.
    r.event = "OUTGOING";
    r.kind = phone ? "PC2PSTN" : "PC2PC";
    // Kept rather than returned at once, so that the callee's line is still tried when this one
    // fails.
    bool written = insertCall(r, call.caller);
    if (call.callee.empty()) {
        return written;  // a line outside the network (the telephone gateway)
    }
    if (phone) {
        // The order makes the choice repeatable: a caller with several numbers is shown with the
        // first in text order.
        Statement n(*db_, "SELECT number FROM numbers WHERE user = ? ORDER BY number");
        r.caller = n.bind(call.caller).step() ? n.text(0) : call.caller;
        r.kind = "PSTN2PC";
    }
    r.callee = call.callee;
    r.event = call.answered ? "INCOMING" : "MISSED";
    // The insert comes before && so that it runs whatever happened to the caller's line. A false
    // result can therefore mean that one of the two lines was stored.
    return insertCall(r, call.callee) && written;
}

// Times are whole seconds, so the id settles the order of calls that began in the same second.
std::vector<VoiceCallRecord> VoiceStore::calls(const std::string& user, size_t limit) {
    std::lock_guard<std::mutex> lock(mutex_);
    Statement s(*db_,
                "SELECT id, caller, callee, time, duration, event, kind, video FROM calls"
                " WHERE user = ? ORDER BY time DESC, id DESC LIMIT ?");
    s.bind(user).bind(static_cast<int64_t>(limit));
    std::vector<VoiceCallRecord> out;
    while (s.step()) {
        out.push_back(recordOf(s));
    }
    return out;
}

// Both ends of the range are included, and the limit cuts off the newest lines: calls at 100, 150
// and 200 with a range of 100 to 200 and a limit of 2 give 100 and 150.
std::vector<VoiceCallRecord> VoiceStore::callsBetween(const std::string& user, int64_t since,
                                                      int64_t until, size_t limit) {
    std::lock_guard<std::mutex> lock(mutex_);
    Statement s(*db_,
                "SELECT id, caller, callee, time, duration, event, kind, video FROM calls"
                " WHERE user = ? AND time >= ? AND time <= ? ORDER BY time, id LIMIT ?");
    s.bind(user).bind(since).bind(until).bind(static_cast<int64_t>(limit));
    std::vector<VoiceCallRecord> out;
    while (s.step()) {
        out.push_back(recordOf(s));
    }
    return out;
}

// On unless "off" is stored, so a new database, which has no such row, starts with telephone
// calling on.
bool VoiceStore::phoneCalling() {
    std::lock_guard<std::mutex> lock(mutex_);
    Statement s(*db_, "SELECT value FROM settings WHERE name = 'phone-calling'");
    return !s.step() || s.text(0) != "off";
}

bool VoiceStore::setPhoneCalling(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    return Statement(*db_,
                     "INSERT OR REPLACE INTO settings (name, value) VALUES ('phone-calling', ?)")
        .bind(on ? "on" : "off")
        .run();
}

}  // namespace network

/*
 * Keeps records, queues and files for a web service: records and queues are served from memory, an
 * SQLite database holds them on disk, and files lie in a folder beside it. A change takes
 * writeMutex_, opens a transaction and edits memory under memoryMutex_. The edits are then set
 * aside, written to the database, committed and put back into memory. Readers can therefore go on
 * while the rows are written, and they never see a change that was not committed. The two locks
 * are taken in that order, and open() loads records and queues before it hands the store out.
 */
#include "tools/network/web/WebServiceStore.h"

#include <fcntl.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "platform/os/Files.h"
#include "platform/os/JsonText.h"
#include "platform/os/Random.h"
#include "tools/network/web/WebServiceDatabase.h"

namespace network {

namespace {

constexpr const char* kDatabaseFile = "web.db";
constexpr const char* kLegacyFile = "web.json";
constexpr const char* kFilesFolder = "files";
// A name with this prefix never passes isFileName and never equals an id in the files table, so a
// temporary file that was not adopted goes at the next open.
constexpr const char* kTemporaryPrefix = "tmp-";
// Used for new digests. The count is stored with each digest, so changing it here leaves the
// digests already stored usable.
constexpr int kPasswordIterations = 20000;

// Run at every open, hence IF NOT EXISTS. The primary keys of record_parts and queue are what let
// INSERT OR REPLACE overwrite a row instead of adding a second one.
constexpr const char* kSchema =
    // Whole records, as files of before the parts wrote them; read once and
    // moved into parts.
    "CREATE TABLE IF NOT EXISTS records(collection TEXT NOT NULL, key TEXT NOT NULL, "
    "value TEXT NOT NULL, PRIMARY KEY(collection, key)) WITHOUT ROWID;"
    // Records as parts (RecordParts below), each written when it changes.
    "CREATE TABLE IF NOT EXISTS record_parts(collection TEXT NOT NULL, key TEXT NOT NULL, "
    "part TEXT NOT NULL, position INTEGER NOT NULL, value TEXT NOT NULL, "
    "PRIMARY KEY(collection, key, part)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS queue(owner TEXT NOT NULL, sequence INTEGER NOT NULL, "
    "value TEXT NOT NULL, PRIMARY KEY(owner, sequence)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS kept(id INTEGER PRIMARY KEY, kind TEXT NOT NULL, "
    "value TEXT NOT NULL);"
    // A file's name is its id, never given twice.
    "CREATE TABLE IF NOT EXISTS files(id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "size INTEGER NOT NULL);";

// The collections, in the order of WebRecords, by the names the database
// (and the earlier document) gives them.
constexpr const char* kCollectionNames[] = {"users", "sessions", "relay", "partners"};
// Must stay in step with kCollectionNames: load() finds an index by name and uses it both here and
// in Memory::records.
constexpr WebRecords kCollections[] = {WebRecords::Users, WebRecords::Sessions, WebRecords::Relay,
                                       WebRecords::Partners};

// The enum value serves directly as an index into the tables above and Memory::records, so the
// enumerators must count up from zero in the same order.
size_t indexOf(WebRecords records) {
    return static_cast<size_t>(records);
}

// The JSON text of a value; none when it holds text that is not UTF-8.
std::optional<std::string> textOf(const nlohmann::ordered_json& value) {
    // dump() throws on text that is not UTF-8. Catching it here lets callers fail the change as a
    // whole instead of passing the exception on.
    try {
        return value.dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

// The parts a record is written as, so that a change rewrites only what
// it changed: each member of an object record on its own, and each member
// of a member that is itself an object with members (a user's contacts,
// one by one) on its own. A record that is not an object, or an empty
// one, is one part. A part is named by the JSON array of the names that
// lead to it ("[]" for the whole record); its position keeps the members'
// order when the record is read back.
struct RecordPart {
    int64_t position = 0;
    // Points into the record given to partsOf and owns nothing, so that record must stay in place
    // and unchanged while the parts are in use.
    const nlohmann::ordered_json* value = nullptr;
};
using RecordParts = std::map<std::string, RecordPart>;

// A position is the member's place times 2^24 (16777216) plus the place within it, so sorting by
// position sorts by member first and by inner member second.
constexpr int kPositionShift = 24;  // bits of a member's place within its member

// For {"name": "n", "contacts": {"x": 1, "y": 2}} this gives ["name"] at 0, ["contacts","x"] at
// 16777216 and ["contacts","y"] at 16777217. It goes no deeper than two names: an object further
// down is written whole within its part.
RecordParts partsOf(const nlohmann::ordered_json& record) {
    RecordParts parts;
    if (!record.is_object() || record.empty()) {
        parts["[]"] = {0, &record};
        return parts;
    }
    int64_t top = 0;
    for (auto member = record.begin(); member != record.end(); ++member, ++top) {
        const nlohmann::ordered_json& value = member.value();
        // An empty object must be a part itself. Going through its members would give no part at
        // all, and the member would be gone when the record is read back.
        if (!value.is_object() || value.empty()) {
            parts[nlohmann::json::array({member.key()}).dump()] = {top << kPositionShift, &value};
            continue;
        }
        int64_t inner = 0;
        for (auto sub = value.begin(); sub != value.end(); ++sub, ++inner) {
            parts[nlohmann::json::array({member.key(), sub.key()}).dump()] = {
                (top << kPositionShift) + inner, &sub.value()};
        }
    }
    return parts;
}

// Puts a part read back into its record; false for a name of no part.
bool putPart(nlohmann::ordered_json& record, const std::string& part,
             nlohmann::ordered_json value) {
    // With exceptions off, text that is not JSON gives a discarded value, which is not an array
    // and so is refused below.
    const nlohmann::json names = nlohmann::json::parse(part, nullptr, false);
    if (!names.is_array() || names.size() > 2 ||
        !std::all_of(names.begin(), names.end(), [](const auto& n) { return n.is_string(); })) {
        return false;
    }
    if (names.empty()) {
        record = std::move(value);
        return true;
    }
    // A record starts as null when its first part arrives, since load() makes it by indexing the
    // collection.
    if (!record.is_object()) {
        record = nlohmann::ordered_json::object();
    }
    // Indexing adds the member at the end of an ordered object, so the order in which the parts
    // are put is the order the members get. This is why load() sorts its rows by position.
    nlohmann::ordered_json& member = record[names[0].get<std::string>()];
    if (names.size() == 1) {
        member = std::move(value);
        return true;
    }
    if (!member.is_object()) {
        member = nlohmann::ordered_json::object();
    }
    member[names[1].get<std::string>()] = std::move(value);
    return true;
}

// Takes digits only, at most 19 of them, the length of the largest 64-bit id. A name with a slash
// or a dot is refused, so filePath() of an accepted name stays in the files folder.
bool isFileName(const std::string& name) {
    return !name.empty() && name.size() < 20 &&
           name.find_first_not_of("0123456789") == std::string::npos;
}

// Two digits a byte, the high half first: 0x3f gives "3f".
std::string hex(const unsigned char* bytes, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// Derives 32 bytes with HMAC-SHA-256 and returns them as 64 hex digits. The salt goes in as the
// characters of its text and is not decoded from hex first, so a stored salt must be passed
// exactly as it was made.
std::string pbkdf2(const std::string& password, const std::string& salt, int iterations) {
    unsigned char digest[32];
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                      reinterpret_cast<const unsigned char*>(salt.data()),
                      static_cast<int>(salt.size()), iterations, EVP_sha256(), sizeof digest,
                      digest);
    return hex(digest, sizeof digest);
}

}  // namespace

// What readers see. It is changed under an exclusive memoryMutex_, except while open() is still
// loading it and nobody else has the store.
struct WebServiceStore::Memory {
    Collection records[std::size(kCollections)];
    std::map<std::string, Change::Queue> queues;
};

struct WebServiceStore::Change::Steps {
    // Set by a step that could not be done. The callback may go on, but commit() then writes
    // nothing and rolls back.
    bool failed = false;
    // The records as they were before the change touched them; once set
    // aside, memory holds those again and `after` what the change made of
    // them (none: removed).
    std::map<std::pair<WebRecords, std::string>, std::optional<Json>> before;
    std::map<std::pair<WebRecords, std::string>, std::optional<Json>> after;
    // The queue steps in order, to write them, take them back or do them
    // again: an entry added (with its text), or one dropped. `entry` holds
    // the entry while memory does not: a dropped one until it is put back,
    // an added one while the change is set aside.
    struct QueueStep {
        std::string owner;
        uint64_t sequence;
        std::string text;
        bool drop = false;
        std::optional<Json> entry;
    };
    std::vector<QueueStep> queue;
    // Kind and text of the records to keep. They wait here until commit() and are not put into
    // memory.
    std::vector<std::pair<std::string, std::string>> kept;
    // Files already on disk under their final names. They are removed again if the change does not
    // go through.
    std::vector<std::string> newFiles;
    // Files whose rows are deleted in the transaction. The files themselves go only after COMMIT,
    // because a rollback brings the rows back and then needs them.
    std::vector<std::string> releasedFiles;
};

// ---- opening ----

WebServiceStore::WebServiceStore(std::string folder, std::unique_ptr<WebServiceDatabase> db)
    : folder_(std::move(folder)), db_(std::move(db)), memory_(std::make_unique<Memory>()) {}

// Defaulted here and not in the class because destroying memory_ needs the complete Memory type.
WebServiceStore::~WebServiceStore() = default;

// Returns null on failure and, if error is given, the reason in it. The older document is removed
// only after the database has loaded, so a conversion or load that fails leaves it in place.
std::unique_ptr<WebServiceStore> WebServiceStore::open(const std::string& folder,
                                                       std::string* error) {
    const auto fail = [&](const std::string& why) {
        if (error) {
            *error = why;
        }
        return nullptr;
    };
    if (!os::ensureDirectory(folder, 0700) ||
        !os::ensureDirectory(os::joinPath(folder, kFilesFolder), 0700)) {
        return fail("cannot make " + folder);
    }
    const std::string path = os::joinPath(folder, kDatabaseFile);
    const std::string legacy = os::joinPath(folder, kLegacyFile);
    if (!os::fileExists(path) && os::fileExists(legacy)) {
        // Converted into a database of another name, which becomes the
        // state only once it holds everything.
        const std::string converting = path + ".converting";
        // Clears what an unfinished conversion may have left, with SQLite's side files, since a
        // journal of the old attempt must not be applied to the new database.
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
            os::removeFile(converting + suffix);
        }
        std::string why;
        auto db = WebServiceDatabase::open(converting, &why);
        if (!db || !db->exec(kSchema)) {
            return fail(db ? db->error() : why);
        }
        std::unique_ptr<WebServiceStore> converter(new WebServiceStore(folder, std::move(db)));
        if (!converter->convert(legacy, &why)) {
            return fail(why);
        }
        // Destroys the converter and the database object it owns before the file is renamed, so
        // nothing here still works on it under the old name.
        converter.reset();
        // From here on the database exists under its real name. If the process stops before the
        // document is removed, the next open skips the conversion and removes the document after
        // loading.
        if (::rename(converting.c_str(), path.c_str()) != 0) {
            return fail("cannot put the converted state in " + path);
        }
    }
    std::string why;
    auto db = WebServiceDatabase::open(path, &why);
    if (!db || !db->exec(kSchema)) {
        return fail(db ? db->error() : why);
    }
    ::chmod(path.c_str(), 0600);
    std::unique_ptr<WebServiceStore> store(new WebServiceStore(folder, std::move(db)));
    if (!store->load(&why)) {
        return fail(path + ": " + why);
    }
    // A state converted before: the document has done its work.
    os::removeFile(legacy);
    // Done before the store is returned, while no caller can yet have a temporary file or an
    // uncommitted file in the folder.
    store->removeStrayFiles();
    return store;
}

// Fills memory from the database; a single row that cannot be read fails the whole load. Record
// parts come first, then whole records, which replace a record of the same key.
bool WebServiceStore::load(std::string* error) {
    auto indexOfName = [](const std::string& name) -> std::optional<size_t> {
        const auto* found =
            std::find(std::begin(kCollectionNames), std::end(kCollectionNames), name);
        return found == std::end(kCollectionNames)
                   ? std::nullopt
                   : std::optional<size_t>(found - std::begin(kCollectionNames));
    };
    WebServiceDatabase::Statement parts(*db_,
                                        "SELECT collection, key, part, value FROM record_parts "
                                        "ORDER BY collection, key, position, part");
    while (parts.step()) {
        const auto index = indexOfName(parts.text(0));
        Json value = os::parseJSON(parts.text(3));
        // The order of the tests matters: index is used in putPart's arguments only after it is
        // known to be set.
        if (value.is_discarded() || !index ||
            !putPart(memory_->records[*index][parts.text(1)], parts.text(2), std::move(value))) {
            *error = "a record that cannot be read";
            return false;
        }
    }
    // Whole records of a file of before the parts: read, then written as
    // parts in one transaction.
    std::vector<std::pair<WebRecords, std::string>> whole;
    WebServiceDatabase::Statement records(*db_, "SELECT collection, key, value FROM records");
    while (records.step()) {
        const auto index = indexOfName(records.text(0));
        Json value = os::parseJSON(records.text(2));
        if (value.is_discarded() || !index) {
            *error = "a record that cannot be read";
            return false;
        }
        memory_->records[*index][records.text(1)] = std::move(value);
        // The names are collected and moved after the loop, so the table is not changed while its
        // rows are being read.
        whole.emplace_back(kCollections[*index], records.text(1));
    }
    if (!whole.empty() && !moveIntoParts(whole)) {
        *error = "the records cannot be written as parts: " + db_->error();
        return false;
    }
    // Sorted by sequence, so the front of each queue is its lowest entry, which dropBelow() relies
    // on.
    WebServiceDatabase::Statement queue(
        *db_, "SELECT owner, sequence, value FROM queue ORDER BY owner, sequence");
    while (queue.step()) {
        Json value = os::parseJSON(queue.text(2));
        if (value.is_discarded()) {
            *error = "a notification that cannot be read";
            return false;
        }
        memory_->queues[queue.text(0)].emplace_back(static_cast<uint64_t>(queue.integer(1)),
                                                    std::move(value));
    }
    // step() gives only true or false, so the loops cannot tell a failure from the last row; the
    // database is asked for an error once after them.
    if (!db_->error().empty()) {
        *error = db_->error();
        return false;
    }
    return true;
}

// Removes whatever in the files folder has no row in the files table: temporary files never
// adopted, files of a change that was not committed, and released files whose removal was cut
// short.
void WebServiceStore::removeStrayFiles() {
    std::vector<std::string> known;
    WebServiceDatabase::Statement files(*db_, "SELECT id FROM files");
    while (files.step()) {
        known.push_back(std::to_string(files.integer(0)));
    }
    std::error_code failed;
    for (const auto& entry :
         std::filesystem::directory_iterator(os::joinPath(folder_, kFilesFolder), failed)) {
        const std::string name = entry.path().filename().string();
        if (std::find(known.begin(), known.end(), name) == known.end()) {
            std::filesystem::remove_all(entry.path(), failed);
        }
    }
}

std::string WebServiceStore::filePath(const std::string& name) const {
    return os::joinPath(os::joinPath(folder_, kFilesFolder), name);
}

std::optional<std::string> WebServiceStore::readFile(const std::string& name) const {
    if (!isFileName(name)) {
        return std::nullopt;
    }
    return os::readFile(filePath(name));
}

// The caller owns the descriptor and must close it. It gives -1 for a name that is not an id as
// well as for a failed open. A descriptor already open still reads the file after a release
// removes its name.
int WebServiceStore::openFile(const std::string& name) const {
    return isFileName(name) ? ::open(filePath(name).c_str(), O_RDONLY | O_CLOEXEC) : -1;
}

// Only makes up a path and creates nothing. The path lies in the files folder, so adoptFile() can
// rename the file within one filesystem.
std::string WebServiceStore::temporaryFile() const {
    return filePath(kTemporaryPrefix + os::randomHex(16));
}

// Reads from the database, as kept records are not in memory. writeMutex_ keeps it out of a
// transaction under way on the same connection; for the same reason it must not be called from
// inside change().
std::vector<WebServiceStore::Json> WebServiceStore::keptRecords(const std::string& kind) const {
    std::lock_guard<std::mutex> lock(writeMutex_);
    std::vector<Json> out;
    WebServiceDatabase::Statement kept(*db_, "SELECT value FROM kept WHERE kind = ? ORDER BY id");
    kept.bind(kind);
    while (kept.step()) {
        out.push_back(os::parseJSON(kept.text(0)));
    }
    return out;
}

// ---- changes ----

bool WebServiceStore::change(const std::function<bool(Change&)>& f) {
    // Held until commit() is done, so one change runs at a time. The callback must not call
    // change(), read() or keptRecords(): the locks they take are already held by this thread and
    // are not recursive.
    std::lock_guard<std::mutex> writing(writeMutex_);
    // IMMEDIATE takes SQLite's write lock at once, so a database locked by someone else fails
    // here, before the callback has touched anything.
    if (!db_->exec("BEGIN IMMEDIATE")) {
        return false;
    }
    Change change(*this, *memory_);
    {
        std::unique_lock<std::shared_mutex> memory(memoryMutex_);
        bool wanted = false;
        try {
            wanted = f(change);
        } catch (...) {
            // Memory is put back while the exclusive lock is still held, so no reader sees the
            // half-made change; the exception then goes on to the caller.
            change.undo();
            (void)db_->exec("ROLLBACK");
            throw;
        }
        if (!wanted) {
            change.undo();
            (void)db_->exec("ROLLBACK");
            // A callback that wants no change is not a failure. False means that the transaction
            // could not be begun or the change could not be committed.
            return true;
        }
        // While it is written, readers see the state before it.
        change.setAside();
    }
    return change.commit();
}

// Many readers may run together. Pointers and references taken from the view hold only until f
// returns, as the next change may move or erase what they refer to.
void WebServiceStore::read(const std::function<void(const Change&)>& f) const {
    std::shared_lock<std::shared_mutex> lock(memoryMutex_);
    // The cast is needed for the constructor alone: the view is const, so f can reach only the
    // const methods of Change.
    const Change view(const_cast<WebServiceStore&>(*this), *memory_);
    f(view);
}

WebServiceStore::Change::Change(WebServiceStore& store, Memory& memory)
    : store_(store), memory_(memory), steps_(std::make_unique<Steps>()) {}

// Defaulted here because Steps is complete only in this file.
WebServiceStore::Change::~Change() = default;

const WebServiceStore::Json* WebServiceStore::Change::get(WebRecords records,
                                                          const std::string& key) const {
    const Collection& c = memory_.records[indexOf(records)];
    const auto found = c.find(key);
    return found == c.end() ? nullptr : &found->second;
}

// Copies the record before handing out a pointer for changing it, so undo and the comparison of
// parts have the old value. Null if there is no such record. The pointer must not outlive the
// callback, since setAside() moves the record away.
WebServiceStore::Json* WebServiceStore::Change::edit(WebRecords records, const std::string& key) {
    Collection& c = memory_.records[indexOf(records)];
    const auto found = c.find(key);
    if (found == c.end()) {
        return nullptr;
    }
    backUp(records, key);
    return &found->second;
}

// Gives the existing record if there is one, otherwise a new empty object. The backup must come
// first: taken after try_emplace it would note a new record as one that had been there before.
WebServiceStore::Json& WebServiceStore::Change::make(WebRecords records, const std::string& key) {
    backUp(records, key);
    return memory_.records[indexOf(records)].try_emplace(key, Json::object()).first->second;
}

bool WebServiceStore::Change::remove(WebRecords records, const std::string& key) {
    if (!get(records, key)) {
        return false;
    }
    backUp(records, key);
    memory_.records[indexOf(records)].erase(key);
    return true;
}

const WebServiceStore::Collection& WebServiceStore::Change::all(WebRecords records) const {
    return memory_.records[indexOf(records)];
}

void WebServiceStore::Change::backUp(WebRecords records, const std::string& key) {
    const auto id = std::make_pair(records, key);
    // Only the first touch counts. If a record is edited twice, the second call must not replace
    // the copy with the half-changed record.
    if (steps_->before.count(id) == 0) {
        const Json* now = get(records, key);
        steps_->before.emplace(id, now ? std::optional<Json>(*now) : std::nullopt);
    }
}

const WebServiceStore::Change::Queue& WebServiceStore::Change::queue(
    const std::string& owner) const {
    // An owner without a queue gets this shared empty one, so looking does not add an owner to
    // memory.
    static const Queue kEmpty;
    const auto found = memory_.queues.find(owner);
    return found == memory_.queues.end() ? kEmpty : found->second;
}

// Adds an entry and drops the oldest ones above the limit. With a limit of 2 and entries 5 and 6,
// adding 7 notes two steps, add 7 and drop 5, and leaves 6 and 7.
void WebServiceStore::Change::enqueue(const std::string& owner, uint64_t sequence, Json entry,
                                      size_t limit) {
    auto text = textOf(entry);
    if (!text) {
        steps_->failed = true;
        return;
    }
    Queue& q = memory_.queues[owner];
    q.emplace_back(sequence, std::move(entry));
    steps_->queue.push_back({owner, sequence, std::move(*text), false, std::nullopt});
    while (q.size() > limit) {
        steps_->queue.push_back({owner, q.front().first, "", true, std::move(q.front().second)});
        q.pop_front();
    }
}

// Drops entries from the front while their sequence is lower than the given one, and returns how
// many. For 3, 4, 5 and a sequence of 5 it drops two and keeps 5.
size_t WebServiceStore::Change::dropBelow(const std::string& owner, uint64_t sequence) {
    const auto found = memory_.queues.find(owner);
    size_t dropped = 0;
    while (found != memory_.queues.end() && !found->second.empty() &&
           found->second.front().first < sequence) {
        Queue& q = found->second;
        steps_->queue.push_back({owner, q.front().first, "", true, std::move(q.front().second)});
        q.pop_front();
        ++dropped;
    }
    return dropped;
}

void WebServiceStore::Change::keep(const std::string& kind, const Json& record) {
    auto text = textOf(record);
    if (!text) {
        steps_->failed = true;
        return;
    }
    steps_->kept.emplace_back(kind, std::move(*text));
}

// Inserts the row within the open transaction, so a rollback takes it away again. Returns "" on
// failure, which both callers turn into a failed change.
std::string WebServiceStore::Change::registerFile(int64_t size) {
    WebServiceDatabase::Statement insert(*store_.db_, "INSERT INTO files(size) VALUES(?)");
    if (!insert.bind(size).run()) {
        steps_->failed = true;
        return "";
    }
    // This is the id of the last insert on this connection; writeMutex_, held for the whole
    // change, keeps another insert from coming between.
    WebServiceDatabase::Statement id(*store_.db_, "SELECT last_insert_rowid()");
    return id.step() ? std::to_string(id.integer(0)) : "";
}

std::string WebServiceStore::Change::keepFile(const std::string& bytes) {
    const std::string name = registerFile(static_cast<int64_t>(bytes.size()));
    if (name.empty() || !os::writeFileAtomically(store_.filePath(name), bytes, 0600)) {
        steps_->failed = true;
        return "";
    }
    // Noted only once the file is there, so commit() or undo() can remove it if the change fails.
    steps_->newFiles.push_back(name);
    return name;
}

// Takes over a finished file by renaming it, without copying. After that the file belongs to the
// change: if the change fails it is removed, not moved back to its old path.
std::string WebServiceStore::Change::adoptFile(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        steps_->failed = true;
        return "";
    }
    const std::string name = registerFile(static_cast<int64_t>(st.st_size));
    if (name.empty() || ::rename(path.c_str(), store_.filePath(name).c_str()) != 0) {
        steps_->failed = true;
        return "";
    }
    steps_->newFiles.push_back(name);
    return name;
}

void WebServiceStore::Change::releaseFile(const std::string& name) {
    if (!isFileName(name)) {
        return;
    }
    WebServiceDatabase::Statement drop(*store_.db_, "DELETE FROM files WHERE id = ?");
    if (!drop.bind(static_cast<int64_t>(std::stoll(name))).run()) {
        steps_->failed = true;
        return;
    }
    steps_->releasedFiles.push_back(name);
}

// Writes the steps in the open transaction. Once one fails, ok stays false, the loops stop and
// everything is rolled back. Memory already holds the old state after setAside(), so a failure
// needs no repair there.
bool WebServiceStore::Change::commit() {
    WebServiceDatabase& db = *store_.db_;
    bool ok = !steps_->failed;
    {
        // Memory holds the state before the change: readers share it.
        std::shared_lock<std::shared_mutex> reading(store_.memoryMutex_);
        // At this point get() gives the record as it was and `after` what it becomes, which is the
        // pair writeParts() compares.
        for (const auto& [id, now] : steps_->after) {
            if (!ok) {
                break;
            }
            ok = store_.writeParts(id.first, id.second, get(id.first, id.second),
                                   now ? &*now : nullptr);
        }
    }
    // The order counts: an entry added and dropped in the same change must be inserted before its
    // delete runs, or its row would remain.
    for (const auto& step : steps_->queue) {
        if (!ok) {
            break;
        }
        const auto sequence = static_cast<int64_t>(step.sequence);
        if (step.drop) {
            WebServiceDatabase::Statement drop(
                db, "DELETE FROM queue WHERE owner = ? AND sequence = ?");
            ok = drop.bind(step.owner).bind(sequence).run();
        } else {
            WebServiceDatabase::Statement put(
                db, "INSERT OR REPLACE INTO queue(owner, sequence, value) VALUES(?, ?, ?)");
            ok = put.bind(step.owner).bind(sequence).bind(step.text).run();
        }
    }
    for (const auto& [kind, text] : steps_->kept) {
        if (!ok) {
            break;
        }
        WebServiceDatabase::Statement put(db, "INSERT INTO kept(kind, value) VALUES(?, ?)");
        ok = put.bind(kind).bind(text).run();
    }
    if (ok && db.exec("COMMIT")) {
        {
            std::unique_lock<std::shared_mutex> memory(store_.memoryMutex_);
            // Comes after COMMIT, so memory never shows readers something the database might still
            // refuse.
            publish();
        }
        for (const auto& name : steps_->releasedFiles) {
            // If the process stops before this, the rows are gone and removeStrayFiles() takes the
            // files at the next open.
            os::removeFile(store_.filePath(name));
        }
        return true;
    }
    (void)db.exec("ROLLBACK");
    for (const auto& name : steps_->newFiles) {
        os::removeFile(store_.filePath(name));
    }
    steps_ = std::make_unique<Steps>();
    return false;
}

// Puts memory back for a change that is given up before setAside(), and removes its new files. The
// caller rolls back the transaction.
void WebServiceStore::Change::undo() {
    for (auto& [id, was] : steps_->before) {
        Collection& c = memory_.records[indexOf(id.first)];
        if (was) {
            c[id.second] = std::move(*was);
        } else {
            c.erase(id.second);
        }
    }
    // Goes backwards because each step is undone at the end of the queue it worked on. After add 7
    // and drop 5 on 5, 6 the queue is 6, 7: first 5 returns to the front, then 7 leaves the back.
    for (auto step = steps_->queue.rbegin(); step != steps_->queue.rend(); ++step) {
        Queue& q = memory_.queues[step->owner];
        if (step->drop) {
            q.emplace_front(step->sequence, std::move(*step->entry));
        } else {
            q.pop_back();
        }
    }
    for (const auto& name : steps_->newFiles) {
        os::removeFile(store_.filePath(name));
    }
    steps_ = std::make_unique<Steps>();
}

// Swaps the old state back into memory and keeps the new one in the steps, moving values instead
// of copying them. It must run under the exclusive lock the callback ran under, so that no reader
// gets in between.
void WebServiceStore::Change::setAside() {
    for (auto& [id, was] : steps_->before) {
        Collection& c = memory_.records[indexOf(id.first)];
        // Indexing makes an empty entry, which stays empty if the record is no longer in memory
        // and so stands for a removal.
        std::optional<Json>& now = steps_->after[id];
        if (const auto found = c.find(id.second); found != c.end()) {
            now = std::move(found->second);
        }
        if (was) {
            c[id.second] = std::move(*was);
        } else {
            c.erase(id.second);
        }
    }
    steps_->before.clear();
    for (auto step = steps_->queue.rbegin(); step != steps_->queue.rend(); ++step) {
        Queue& q = memory_.queues[step->owner];
        if (step->drop) {
            q.emplace_front(step->sequence, std::move(*step->entry));
            step->entry.reset();
        } else {
            // Afterwards an added step holds its entry and a dropped one holds none, which is what
            // publish() expects.
            step->entry = std::move(q.back().second);
            q.pop_back();
        }
    }
}

// Does again what setAside() took back, this time with the queue steps forwards. It relies on no
// other change having touched the queues meanwhile, which writeMutex_ ensures.
void WebServiceStore::Change::publish() {
    for (auto& [id, now] : steps_->after) {
        Collection& c = memory_.records[indexOf(id.first)];
        if (now) {
            c[id.second] = std::move(*now);
        } else {
            c.erase(id.second);
        }
    }
    for (auto& step : steps_->queue) {
        Queue& q = memory_.queues[step.owner];
        if (step.drop) {
            q.pop_front();
        } else {
            q.emplace_back(step.sequence, std::move(*step.entry));
        }
    }
}

// Writes the difference between two states of a record, within the caller's transaction. A null
// `was` writes every part; a null `now` deletes every part. If one contact among many changes, one
// row is rewritten.
bool WebServiceStore::writeParts(WebRecords records, const std::string& key, const Json* was,
                                 const Json* now) {
    const char* collection = kCollectionNames[indexOf(records)];
    const RecordParts before = was ? partsOf(*was) : RecordParts();
    const RecordParts after = now ? partsOf(*now) : RecordParts();
    for (const auto& [name, part] : after) {
        const auto old = before.find(name);
        if (old != before.end() && *old->second.value == *part.value) {
            continue;
        }
        const auto text = textOf(*part.value);
        WebServiceDatabase::Statement put(*db_,
                                          "INSERT OR REPLACE INTO record_parts(collection, key, "
                                          "part, position, value) VALUES(?, ?, ?, ?, ?)");
        if (!text ||
            !put.bind(collection).bind(key).bind(name).bind(part.position).bind(*text).run()) {
            return false;
        }
    }
    // Parts can vanish though the member stays: when an empty "contacts" gets its first entry "x",
    // the part ["contacts"] gives way to ["contacts","x"], and the old row must go.
    for (const auto& [name, part] : before) {
        if (after.count(name)) {
            continue;
        }
        WebServiceDatabase::Statement drop(
            *db_, "DELETE FROM record_parts WHERE collection = ? AND key = ? AND part = ?");
        if (!drop.bind(collection).bind(key).bind(name).run()) {
            return false;
        }
    }
    return true;
}

// Writes each record as parts and deletes its whole row in one transaction, so after a failure the
// records are still there in the old form and the next open can try again.
bool WebServiceStore::moveIntoParts(const std::vector<std::pair<WebRecords, std::string>>& whole) {
    if (!db_->exec("BEGIN IMMEDIATE")) {
        return false;
    }
    for (const auto& [records, key] : whole) {
        const Collection& c = memory_->records[indexOf(records)];
        WebServiceDatabase::Statement drop(*db_,
                                           "DELETE FROM records WHERE collection = ? AND key = ?");
        if (!writeParts(records, key, nullptr, &c.at(key)) ||
            !drop.bind(kCollectionNames[indexOf(records)]).bind(key).run()) {
            (void)db_->exec("ROLLBACK");
            return false;
        }
    }
    if (!db_->exec("COMMIT")) {
        (void)db_->exec("ROLLBACK");
        return false;
    }
    return true;
}

// ---- passwords ----

WebServiceStore::Json WebServiceStore::passwordDigest(const std::string& password) {
    const std::string salt = os::randomHex(32);
    // The salt and the count are stored beside the digest because passwordMatches() needs both to
    // derive the same bytes again.
    return Json{{"salt", salt},
                {"iterations", kPasswordIterations},
                {"digest", pbkdf2(password, salt, kPasswordIterations)}};
}

bool WebServiceStore::passwordMatches(const Json& digest, const std::string& password) {
    // value() gives null for a missing member, so a missing one and one of the wrong type are both
    // refused here, before the members are read below.
    if (!digest.is_object() || !digest.value("salt", Json()).is_string() ||
        !digest.value("digest", Json()).is_string() ||
        !digest.value("iterations", Json()).is_number_integer()) {
        return false;
    }
    const int iterations = digest["iterations"].get<int>();
    // The count comes from stored data. The upper bound limits how long one comparison can take.
    if (iterations < 1 || iterations > 10000000) {
        return false;
    }
    const std::string expected = digest["digest"].get<std::string>();
    const std::string given = pbkdf2(password, digest["salt"].get<std::string>(), iterations);
    // CRYPTO_memcmp reads the same number of bytes from both sides, so the sizes must be compared
    // first. Its time does not depend on where the digests differ.
    return expected.size() == given.size() &&
           CRYPTO_memcmp(expected.data(), given.data(), given.size()) == 0;
}

}  // namespace network

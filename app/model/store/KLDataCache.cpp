#include "app/model/store/KLDataCache.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iterator>

#include "app/model/store/KLDataCacheRecovery.h"
#include "platform/os/Assert.h"
#include "platform/os/Bundle.h"
#include "platform/os/FileCreation.h"
#include "platform/os/Files.h"
#include "platform/os/Log.h"

namespace {

std::mutex& providerMutex() {
    static std::mutex m;
    return m;
}

std::function<std::string()>& userNameProvider() {
    static std::function<std::string()> provider;
    return provider;
}

std::atomic<int64_t> busyTimeoutMs{KLDataCache::kDefaultBusyTimeout.count()};

// Result codes that say the file is there and ours to read, but someone
// else holds it at the moment (or the system refused it): it is reported,
// never taken for a file of another version.
bool isUnavailable(int rc) {
    switch (rc & 0xff) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_IOERR:
        case SQLITE_CANTOPEN:
        case SQLITE_PERM:
        case SQLITE_NOMEM:
        case SQLITE_FULL:
        case SQLITE_READONLY:
        case SQLITE_PROTOCOL:
        case SQLITE_INTERRUPT:
            return true;
        default:
            return false;
    }
}

// Result codes that say the file's content is damaged.
bool isDamage(int rc) {
    return (rc & 0xff) == SQLITE_CORRUPT || (rc & 0xff) == SQLITE_NOTADB;
}

// The pages a connection keeps, and those it keeps during a batch: a batch
// (an import's pass) reads and writes the indexes all over, and with the
// smaller cache it reads most pages again from the file; shrinking the
// cache at the batch's end hands the pages back.
constexpr const char* kPageCache = "PRAGMA cache_size=-512";
constexpr const char* kBatchPageCache = "PRAGMA cache_size=-8192";

// The connection's settings: the busy time-out, and for a writable file
// WAL journal mode with synchronous=NORMAL. Answers SQLite's result code.
int configure(sqlite3* db, bool writable) {
    int rc = sqlite3_busy_timeout(db, static_cast<int>(busyTimeoutMs.load()));
    if (rc != SQLITE_OK || !writable) {
        return rc;
    }
    // Switching a file to WAL needs it to itself for a moment; a connection
    // that meets another one switching it at the same time is refused at
    // once (SQLite's guard against a deadlock, which waits for nothing), so
    // it tries again until the busy time-out has passed.
    const auto deadline = std::chrono::steady_clock::now() + KLDataCache::busyTimeout();
    for (int pause = 1;; pause = std::min(pause * 2, 50)) {
        sqlite3_stmt* stmt = nullptr;
        rc = sqlite3_prepare_v2(db, "PRAGMA journal_mode=WAL", -1, &stmt, nullptr);
        if (rc == SQLITE_OK) {
            rc = sqlite3_step(stmt);
            rc = rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(db);
        }
        sqlite3_finalize(stmt);
        if ((rc & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        sqlite3_sleep(pause);
    }
    if (rc != SQLITE_OK) {
        return rc;
    }
    // Checkpoints (which sync the file) after some 16 MB of log rather than
    // 4 MB: a burst of single commits syncs a quarter as often, and pages
    // written again and again (a chat's row, the indexes) are copied once.
    // Each connection keeps 512 KB of pages rather than 2 MB: every thread
    // has its own, and with a large address book they filled to the bound
    // and stayed resident. A batch has more while it lasts (see Batch).
    return sqlite3_exec(
        db,
        (std::string("PRAGMA synchronous=NORMAL; PRAGMA wal_autocheckpoint=4000; ") + kPageCache)
            .c_str(),
        nullptr, nullptr, nullptr);
}

int schemaRevisionOf(sqlite3* db, int* revision) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &stmt, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW) {
            *revision = sqlite3_column_int(stmt, 0);
            rc = SQLITE_OK;
        }
    }
    sqlite3_finalize(stmt);
    return rc;
}

constexpr const char* kJournalSuffixes[] = {"-journal", "-wal", "-shm"};

// Which file lies at a path (device and inode); none when nothing does.
std::optional<std::pair<dev_t, ino_t>> fileIdentity(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return std::make_pair(st.st_dev, st.st_ino);
}

// The first of "<path><suffix>", "<path><suffix>-2", ... at which neither a
// file nor any of its journals lies.
std::string freeAsideName(const std::string& path, const std::string& suffix) {
    auto taken = [](const std::string& name) {
        if (os::fileExists(name)) {
            return true;
        }
        for (const char* journal : kJournalSuffixes) {
            if (os::fileExists(name + journal)) {
                return true;
            }
        }
        return false;
    };
    std::string aside = path + suffix;
    for (int n = 2; taken(aside); ++n) {
        aside = path + suffix + "-" + std::to_string(n);
    }
    return aside;
}

// Moves the journals of `path` beside `aside`, under the same suffixes.
// They are kept, never deleted: one that cannot be moved stays (logged).
void moveJournals(const std::string& path, const std::string& aside) {
    for (const char* suffix : kJournalSuffixes) {
        const std::string journal = path + suffix;
        if (os::fileExists(journal) &&
            std::rename(journal.c_str(), (aside + suffix).c_str()) != 0) {
            os::log("KLDataCache: cannot move " + journal + " beside " + aside);
        }
    }
}

// Moves a file that will not be opened (and its journals) out of the way,
// as "<path><suffix>"; answers the new path, or empty when it could not be
// moved. Call with the folder locked.
std::string keepFileAside(const std::string& path, const std::string& suffix) {
    const std::string aside = freeAsideName(path, suffix);
    if (std::rename(path.c_str(), aside.c_str()) != 0) {
        return "";
    }
    moveJournals(path, aside);
    return aside;
}

// Journals at `path` while no file is there belong to no file (a file
// deleted by hand): a new file would take them for its own, so they are
// kept aside as "<path>.orphaned". Call with the folder locked.
void keepOrphanedJournalsAside(const std::string& path) {
    const bool any = std::any_of(std::begin(kJournalSuffixes), std::end(kJournalSuffixes),
                                 [&](const char* suffix) { return os::fileExists(path + suffix); });
    if (any) {
        const std::string aside = freeAsideName(path, ".orphaned");
        moveJournals(path, aside);
        os::log("KLDataCache: journals of no file at " + path + " kept as " + aside);
    }
}

// The folder of a path ("." for a bare name).
std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

KLDataCache::KLDataCache(Kind kind)
    : kind_(std::move(kind)), sqlLock_(std::make_shared<std::recursive_mutex>()) {
    createEditableCopyOfDatabaseIfNeeded();
}

KLDataCache::KLDataCache(Kind kind, const std::string& path)
    : kind_(std::move(kind)), sqlLock_(std::make_shared<std::recursive_mutex>()), path_(path) {
    const Opening opening = openDatabase(path, kind_, SQLITE_OPEN_READWRITE,
                                         os::fileExists(klstore::uncleanEndMarker(path)));
    database_ = opening.db;
    if (database_) {
        markOpen();
    }
    if (opening.check == Check::Unavailable || opening.check == Check::Damaged) {
        setOpenError(path, opening.rc);
    }
}

KLDataCache::KLDataCache(Kind kind, ReadonlyTag)
    : kind_(std::move(kind)), sqlLock_(std::make_shared<std::recursive_mutex>()) {
    path_ = os::Bundle::main().pathForResource(kind_.databaseName, kind_.databaseExtension);
    if (!path_.empty()) {
        database_ = openDatabase(path_, kind_, SQLITE_OPEN_READONLY, false).db;
    }
}

std::shared_ptr<KLDataCache> KLDataCache::initReadonly(Kind kind) {
    std::shared_ptr<KLDataCache> cache(new KLDataCache(std::move(kind), ReadonlyTag{}));
    return cache->database_ ? cache : nullptr;
}

KLDataCache::~KLDataCache() {
    close();
}

void KLDataCache::setBusyTimeout(std::chrono::milliseconds timeout) {
    busyTimeoutMs = timeout.count();
}

std::chrono::milliseconds KLDataCache::busyTimeout() {
    return std::chrono::milliseconds(busyTimeoutMs.load());
}

void KLDataCache::setUserNameProvider(std::function<std::string()> provider) {
    std::lock_guard lock(providerMutex());
    userNameProvider() = std::move(provider);
}

std::string KLDataCache::currentUserName() {
    std::function<std::string()> provider;
    {
        std::lock_guard lock(providerMutex());
        provider = userNameProvider();
    }
    return provider ? provider() : std::string();
}

std::string KLDataCache::userDatabaseName() const {
    std::string name = kind_.databaseName;
    if (kind_.userSpecific) {
        const std::string user = currentUserName();
        if (!user.empty()) {
            name.push_back('-');
            name.append(os::safeFileName(user));
        }
    }
    return name;
}

std::string KLDataCache::currentDatabasePath() const {
    const std::string folder = kind_.persistent ? os::documentsDirectory() : os::cachesDirectory();
    return os::joinPath(folder, userDatabaseName() + "." + kind_.databaseExtension);
}

std::string KLDataCache::databasePath() const {
    {
        std::lock_guard lock(*sqlLock_);
        if (!path_.empty()) {
            return path_;
        }
    }
    return currentDatabasePath();
}

std::optional<os::Error> KLDataCache::openError() const {
    std::lock_guard lock(*sqlLock_);
    return openError_;
}

void KLDataCache::setOpenError(const std::string& path, int rc) {
    openError_ = os::Error::make(kKLDataCacheErrorDomain, rc, sqlite3_errstr(rc));
    openError_->userInfo().set("NSFilePath", path);
    os::log("KLDataCache: " + path + " cannot be opened now (" + std::to_string(rc) + ", " +
            sqlite3_errstr(rc) + "); not opened");
}

void KLDataCache::createEditableCopyOfDatabaseIfNeeded() {
    const std::string path = currentDatabasePath();
    std::lock_guard lock(*sqlLock_);
    if (database_) {
        return;
    }
    path_ = path;
    openError_.reset();
    std::string damagedAside;
    openOrReplace(path, &damagedAside);
    if (damagedAside.empty()) {
        return;
    }
    // The damage in one line, with what became of its rows.
    std::string outcome = "no fresh store could be opened";
    if (database_) {
        const klstore::CarriedRows carried = klstore::carryReadableRows(damagedAside, database_);
        outcome = std::to_string(carried.rows) + " rows of " + std::to_string(carried.tables) +
                  " tables carried into a fresh store (" + std::to_string(carried.tablesWhole) +
                  " of them read whole)";
    }
    os::log("KLDataCache: " + path + " is damaged (" + std::to_string(openError_->code()) + ", " +
            openError_->localizedDescription() + "); kept as " + damagedAside + ", " + outcome);
}

void KLDataCache::openOrReplace(const std::string& path, std::string* damagedAside) {
    // Each round opens the file, or changes what lies at the path (moves a
    // file aside, puts the template there); another process changing it
    // at the same moment costs a round.
    std::optional<std::pair<dev_t, ino_t>> made;
    constexpr int kRounds = 4;
    for (int round = 0; round < kRounds; ++round) {
        const auto identity = fileIdentity(path);
        if (!identity) {
            if (!putTemplateInPlace(path)) {
                return;
            }
            made = fileIdentity(path);
            continue;
        }
        const bool uncleanEnd = os::fileExists(klstore::uncleanEndMarker(path));
        const Opening opening = openDatabase(path, kind_, SQLITE_OPEN_READWRITE, uncleanEnd);
        if (opening.check == Check::Opened) {
            database_ = opening.db;
            markOpen();
            return;
        }
        if (opening.check == Check::Unavailable) {
            setOpenError(path, opening.rc);
            return;
        }
        if (identity == made) {
            os::log("KLDataCache: the template " + kind_.databaseName + "." +
                    kind_.databaseExtension + " does not pass the check of version " +
                    kind_.databaseVersion);
            return;
        }
        if (!moveAsideIfUnchanged(path, *identity, opening, damagedAside)) {
            return;
        }
    }
    os::log("KLDataCache: " + path + " kept changing while being opened; not opened");
}

void KLDataCache::markOpen() {
    marker_ = klstore::uncleanEndMarker(path_);
    if (!os::writeFileAtomically(marker_, "")) {
        os::log("KLDataCache: cannot write " + marker_);
        marker_.clear();
    }
}

bool KLDataCache::putTemplateInPlace(const std::string& path) {
    const std::string templ =
        os::Bundle::main().pathForResource(kind_.databaseName, kind_.databaseExtension);
    const auto content = templ.empty() ? std::nullopt : os::readFile(templ);
    if (!content) {
        os::log("KLDataCache: no template " + kind_.databaseName + "." + kind_.databaseExtension +
                " in the bundle");
        return false;
    }
    // Under the folder's lock, so that no other process looks at the path
    // between the look here and the file being put there.
    const os::FolderLock folder(folderOf(path));
    if (os::fileExists(path)) {
        return true;  // made by another process meanwhile: opened next round
    }
    keepOrphanedJournalsAside(path);
    if (os::createFileExclusively(path, *content, 0600) == os::CreateOutcome::Failed) {
        os::log("KLDataCache: cannot copy the template to " + path);
        return false;
    }
    return true;
}

bool KLDataCache::moveAsideIfUnchanged(const std::string& path,
                                       const std::pair<dev_t, ino_t>& identity,
                                       const Opening& opening, std::string* damagedAside) {
    const os::FolderLock folder(folderOf(path));
    if (fileIdentity(path) != identity) {
        return true;  // another process has dealt with it: look again
    }
    const bool damaged = opening.check == Check::Damaged;
    const std::string aside = keepFileAside(path, damaged ? ".damaged" : ".replaced");
    if (aside.empty()) {
        if (damaged) {
            setOpenError(path, opening.rc);
        }
        os::log("KLDataCache: cannot move aside " + path +
                (damaged ? ", which is damaged" : " of another version") + "; not opened");
        return false;
    }
    if (damaged) {
        // Reported, even when a fresh store takes its place (and logged
        // once its rows have been carried).
        openError_ =
            os::Error::make(kKLDataCacheErrorDomain, opening.rc, sqlite3_errstr(opening.rc));
        openError_->userInfo().set("NSFilePath", path);
        *damagedAside = aside;
    } else {
        os::log("KLDataCache: " + path + " is not of version " + kind_.databaseVersion +
                "; kept as " + aside);
    }
    return true;
}

sqlite3* KLDataCache::openDatabaseAtPath(const std::string& path, const std::string& version,
                                         bool asserting) {
    (void)asserting;  // the check's outcome is the same either way
    Kind kind;
    kind.databaseVersion = version;
    return openDatabase(path, kind, SQLITE_OPEN_READWRITE,
                        os::fileExists(klstore::uncleanEndMarker(path)))
        .db;
}

KLDataCache::Opening KLDataCache::openDatabase(const std::string& path, const Kind& kind, int flags,
                                               bool checkWhole) {
    Opening result;
    sqlite3* db = nullptr;
    auto fail = [&](int rc) {
        sqlite3_close_v2(db);
        result.db = nullptr;
        result.rc = rc;
        if (isUnavailable(rc)) {
            result.check = Check::Unavailable;
        } else if (isDamage(rc)) {
            result.check = Check::Damaged;
        } else if (rc != SQLITE_OK && klstore::headerIsDamaged(path)) {
            // SQLite names a damaged header a file of another format.
            result.check = Check::Damaged;
            result.rc = SQLITE_NOTADB;
        } else {
            result.check = Check::OtherVersion;
        }
        return result;
    };
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        return fail(rc);
    }
    sqlite3_extended_result_codes(db, 1);
    const bool writable = (flags & SQLITE_OPEN_READWRITE) != 0 && !sqlite3_db_readonly(db, "main");
    // The time-out first, so that a locked file is waited for by the check.
    if ((rc = sqlite3_busy_timeout(db, static_cast<int>(busyTimeoutMs.load()))) != SQLITE_OK) {
        return fail(rc);
    }
    sqlite3_stmt* stmt = nullptr;
    rc = sqlite3_prepare_v2(db, "SELECT version FROM dbversion", -1, &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return fail(rc);
    }
    std::string found;
    bool hasVersion = false;
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW && sqlite3_column_type(stmt, 0) != SQLITE_NULL) {
        const auto* text = sqlite3_column_text(stmt, 0);
        found.assign(reinterpret_cast<const char*>(text),
                     static_cast<size_t>(sqlite3_column_bytes(stmt, 0)));
        hasVersion = true;
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        return fail(rc);
    }
    if (!hasVersion || found != kind.databaseVersion) {
        return fail(SQLITE_OK);
    }
    // A file whose pages are damaged would fail every write that touches
    // them, for ever. Checking the whole file costs its length, so it is
    // done only when the last connection did not close (see
    // KLDataCacheRecovery.h); damaged indexes are rebuilt from their tables.
    if (writable && checkWhole && (rc = klstore::quickCheck(db)) != SQLITE_OK) {
        if (isUnavailable(rc) || klstore::rebuildIndexes(db) != SQLITE_OK) {
            return fail(rc);
        }
        os::log("KLDataCache: " + path + " had damaged indexes (" + std::to_string(rc) +
                "); rebuilt from their tables, every row kept");
    }
    if ((rc = configure(db, writable)) != SQLITE_OK) {
        return fail(rc);
    }
    int revision = 0;
    if ((rc = schemaRevisionOf(db, &revision)) != SQLITE_OK) {
        return fail(rc);
    }
    if (revision < kind.schemaRevision && writable) {
        // One transaction for every step, so that a file is never left
        // between revisions.
        rc = sqlite3_exec(db, "BEGIN IMMEDIATE TRANSACTION;", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            return fail(rc);
        }
        bool ok = static_cast<bool>(kind.upgradeSchema);
        for (int from = revision; ok && from < kind.schemaRevision; ++from) {
            ok = kind.upgradeSchema(db, from);
        }
        const std::string setRevision =
            "PRAGMA user_version = " + std::to_string(kind.schemaRevision);
        ok = ok && sqlite3_exec(db, setRevision.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
        rc = ok ? sqlite3_exec(db, "COMMIT TRANSACTION;", nullptr, nullptr, nullptr)
                : sqlite3_errcode(db);
        if (!ok || rc != SQLITE_OK) {
            sqlite3_exec(db, "ROLLBACK TRANSACTION;", nullptr, nullptr, nullptr);
            os::log("KLDataCache: " + path + " could not be brought to schema revision " +
                    std::to_string(kind.schemaRevision) + " (" + std::to_string(rc) + ")");
            // A step that failed on the file's content leaves a file of
            // another version; one that found the file busy, a busy file.
            return fail(isUnavailable(rc) ? rc : SQLITE_OK);
        }
    }
    result.db = db;
    result.check = Check::Opened;
    return result;
}

bool KLDataCache::isOpen() const {
    std::lock_guard lock(*sqlLock_);
    return database_ != nullptr;
}

void KLDataCache::close() {
    std::lock_guard lock(*sqlLock_);
    if (database_) {
        finalizeStatements();
        // Statements still held by iterators keep the connection until they
        // are finalized; the iterators stop stepping once it is closed here.
        sqlite3_close_v2(database_);
        database_ = nullptr;
    }
    // A clean end: the next open need not check the whole file.
    if (!marker_.empty()) {
        os::removeFile(marker_);
        marker_.clear();
    }
}

sqlite3_stmt* KLDataCache::borrowStatement(const std::string& sql, bool* cached) {
    *cached = false;
    if (!database_) {
        return nullptr;
    }
    // Texts built at run time (lists of n values) are many; past a bound
    // the new ones are prepared for their one use.
    constexpr size_t kMaxCachedStatements = 256;
    auto found = statements_.find(sql);
    if (found == statements_.end() && statements_.size() >= kMaxCachedStatements) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(database_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            sqlite3_finalize(stmt);
            return nullptr;
        }
        return stmt;
    }
    auto [it, inserted] = statements_.try_emplace(sql);
    CachedStatement& entry = it->second;
    if (!inserted && !entry.lent && entry.stmt) {
        entry.lent = true;
        *cached = true;
        return entry.stmt;
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(database_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        if (inserted) {
            statements_.erase(it);
        }
        return nullptr;
    }
    if (inserted) {
        entry.stmt = stmt;
        entry.lent = true;
        *cached = true;
    }
    return stmt;
}

void KLDataCache::returnStatement(const std::string& sql, sqlite3_stmt* stmt) {
    const auto it = statements_.find(sql);
    if (it == statements_.end() || it->second.stmt != stmt) {
        sqlite3_finalize(stmt);  // no longer cached: the connection was closed
        return;
    }
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    it->second.lent = false;
}

void KLDataCache::forgetStatement(sqlite3_stmt* stmt) {
    std::erase_if(statements_, [stmt](const auto& item) { return item.second.stmt == stmt; });
}

void KLDataCache::finalizeStatements() {
    for (auto& [sql, entry] : statements_) {
        if (!entry.lent) {
            sqlite3_finalize(entry.stmt);
        }
    }
    // Statements lent out now are finalized by their users.
    statements_.clear();
}

bool KLDataCache::execute(const char* sql) {
    if (!database_) {
        os::log(std::string("KLDataCache: not run, the store is not open: ") + sql);
        return false;
    }
    if (refusesStatements()) {
        os::log(std::string("KLDataCache: not run, the transaction did not begin: ") + sql);
        return false;
    }
    char* message = nullptr;
    const int rc = sqlite3_exec(database_, sql, nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        os::log(std::string("KLDataCache: ") + sql + " failed (" + std::to_string(rc) + ", " +
                (message ? message : "") + ")");
    }
    sqlite3_free(message);
    return rc == SQLITE_OK;
}

int64_t KLDataCache::lastInsertRowID() const {
    return database_ ? sqlite3_last_insert_rowid(database_) : 0;
}

// --- Transactions ---

bool KLDataCache::beginTransaction(Access access) {
    if (transactionDepth_++ > 0) {
        return false;  // joins the open one
    }
    beginFailed_ = false;
    transactionFailed_ = false;
    const bool begun = database_ && execute(access == Access::Write ? "BEGIN IMMEDIATE TRANSACTION;"
                                                                    : "BEGIN TRANSACTION;");
    beginFailed_ = !begun;
    transactionFailed_ = !begun;
    return true;
}

bool KLDataCache::endTransaction(bool outermost) {
    ZELVO_ASSERT(transactionDepth_ > 0);
    if (--transactionDepth_ > 0 || !outermost) {
        return !transactionFailed_;
    }
    if (!database_ || beginFailed_) {
        return false;
    }
    if (transactionFailed_) {
        execute("ROLLBACK TRANSACTION;");
        return false;
    }
    if (!execute("END TRANSACTION;")) {
        execute("ROLLBACK TRANSACTION;");
        return false;
    }
    return true;
}

KLDataCache::Transaction::Transaction(KLDataCache& cache, Access access) : cache_(cache) {
    outermost_ = cache_.beginTransaction(access);
    ok_ = !cache_.transactionFailed_;
}

KLDataCache::Transaction::~Transaction() {
    end();
}

bool KLDataCache::Transaction::check(bool ok) {
    if (!ok) {
        ok_ = false;
        cache_.transactionFailed_ = true;
    }
    return ok;
}

bool KLDataCache::Transaction::end() {
    if (ended_) {
        return ok_;
    }
    ended_ = true;
    const bool stored = cache_.endTransaction(outermost_);
    ok_ = ok_ && (outermost_ ? stored : true);
    return ok_;
}

KLDataCache::Batch::Batch(KLDataCache& cache) : lock_(*cache.sqlLock_), cache_(cache) {
    outermost_ = cache_.beginTransaction(Access::Write);
    if (outermost_ && cache_.database_) {
        sqlite3_exec(cache_.database_, kBatchPageCache, nullptr, nullptr, nullptr);
    }
}

KLDataCache::Batch::~Batch() {
    if (!ended_) {
        cache_.transactionFailed_ = true;
        ended_ = true;
        cache_.endTransaction(outermost_);
        restorePageCache();
    }
}

bool KLDataCache::Batch::commit() {
    if (ended_) {
        return false;
    }
    ended_ = true;
    const bool stored = cache_.endTransaction(outermost_);
    restorePageCache();
    return stored;
}

void KLDataCache::Batch::restorePageCache() {
    if (outermost_ && cache_.database_) {
        sqlite3_exec(cache_.database_, kPageCache, nullptr, nullptr, nullptr);
    }
}

bool KLDataCache::Batch::isGood() const {
    return !cache_.transactionFailed_;
}

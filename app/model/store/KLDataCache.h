#pragma once
// The base of the application's SQLite stores (the per-user contacts store,
// the shared image store). A store finds its file, puts a fresh copy of its
// template from the bundle there when the file is missing or of another
// version, and holds one connection to it, guarded by one recursive lock.
//
// Every store file holds a table `dbversion` whose first row's `version` is
// the file's version. A file that fails the check is never opened: it is
// kept beside the new copy under the name "<file>.replaced" (or
// "<file>.replaced-<n>" when that exists already), with its journal files.
//
// A damaged file is told apart from one of another version: SQLite fails
// on its pages, or its header is not SQLite's. Its whole content is checked
// at open only after an unclean end (the last connection to it did not
// close; see KLDataCacheRecovery.h), where damage found in indexes alone is
// mended in place (the indexes rebuilt from their tables). A file damaged
// otherwise is kept as "<file>.damaged" with its journals, a fresh store
// takes its place, and every row SQLite can still read from the damaged
// file is carried into it (table by table, past damaged pages row by row);
// that is logged in one line and reported (openError()). Journal files are
// never deleted.
//
// Several processes may open one file at the same moment (two windows of
// one user): the template is copied to a temporary name and moved into
// place only where no file is (os::createFileExclusively), and files are
// moved aside only while still the one found, both under the folder's
// lock (os::FolderLock), so no process writes over another's file or takes
// away its journals.
// A file that is only locked or busy (another connection in a long write)
// is waited for up to busyTimeout() and then reported (openError()); it is
// neither moved nor opened. Within one version a kind may have schema
// revisions (SQLite's user_version): a file of an older revision is brought
// up to the kind's revision in one transaction when it is opened.
//
// Connections run in WAL journal mode with synchronous=NORMAL: a write whose
// call has returned survives the process being killed (only a power loss
// may cost the last commits), and other connections to the same file, in
// this process or another, wait up to busyTimeout() for a lock instead of
// failing. Statements are prepared once per connection and reused.
//
// Store operations take the lock before their first statement and give it
// back after their last, so a store may be used from several threads at
// once. Every value reaches SQLite as a bound parameter. Reads answer their
// not-found value when a statement fails; writes answer whether they were
// stored (failures are logged). A store that has been closed (its kind's
// dispose, or its end) keeps answering as with failed statements and never
// writes again.
//
// Many writes at once go into one Batch (below): one transaction and one
// commit for all of them.
//
// Store kinds give their class-level answers as static members (the base's
// are below) and hand them to the base as a Kind.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/gfx/Image.h"
#include "platform/os/Error.h"
#include "platform/os/Object.h"
#include "platform/os/Value.h"

struct sqlite3;
struct sqlite3_stmt;

// An image as the stores hand it out; null for no image. The stores keep
// images as PNG data and decode them when read.
using KLDataCacheImage = gfx::ImagePtr;
// The bytes of a blob column; null for NULL or empty.
using KLDataCacheBlob = std::shared_ptr<const os::Data>;

// The error domain of the files that could not be opened.
inline constexpr const char* kKLDataCacheErrorDomain = "NSSQLiteErrorDomain";

// The row number answered when a row is not found.
inline constexpr int64_t kKLDataCacheRowNotFound = 2147483647;

class KLDataCache : public os::Object {
  public:
    // The class-level answers of a store kind.
    struct Kind {
        std::string databaseName;  // base name of the file and of the template
        std::string databaseExtension = "db";
        std::string databaseVersion = "0.2";
        bool persistent = true;    // Documents (true) or Caches (false)
        bool userSpecific = true;  // the file name carries the user name
        // The schema revision the kind's code expects (the template's
        // user_version), and the step that brings a connection from an
        // older revision to the next one; it runs inside the opening
        // transaction and answers whether it succeeded.
        int schemaRevision = 0;
        std::function<bool(sqlite3* db, int fromRevision)> upgradeSchema;
    };

    static std::string databaseVersion() { return "0.2"; }
    static std::string databaseName() { return ""; }
    static std::string databaseExtension() { return "db"; }
    static bool persistent() { return true; }
    static bool userSpecific() { return true; }

    // How long a connection waits for a lock held by another connection
    // before the statement fails with "database is locked". Process-wide;
    // applies to connections opened afterwards.
    static constexpr std::chrono::milliseconds kDefaultBusyTimeout{5000};
    static void setBusyTimeout(std::chrono::milliseconds timeout);
    static std::chrono::milliseconds busyTimeout();

    // init: locates, refreshes and opens the kind's file
    // (createEditableCopyOfDatabaseIfNeeded). The store exists even when no
    // connection could be opened.
    explicit KLDataCache(Kind kind);
    // initWithDatabasePath: opens the file at `path` when it holds the
    // kind's version; otherwise the store has no connection.
    KLDataCache(Kind kind, const std::string& path);
    ~KLDataCache() override;
    KLDataCache(const KLDataCache&) = delete;
    KLDataCache& operator=(const KLDataCache&) = delete;

    // initReadonly: the kind's bundle template itself, opened read-only;
    // null when it fails the version check.
    static std::shared_ptr<KLDataCache> initReadonly(Kind kind);

    // Where the signed-in user's name comes from (the messenger credential
    // manager); until set, no user name is known.
    static void setUserNameProvider(std::function<std::string()> provider);
    static std::string currentUserName();

    const Kind& kind() const { return kind_; }
    // The instance's databaseName: the class-level name, then "-" and the
    // user name (as a safe file name) when the kind is user-specific and a
    // user name is known.
    std::string userDatabaseName() const;
    // The store's file: the one it opened (or tried to open). Before the
    // first open, the folder, userDatabaseName(), "." and the extension.
    std::string databasePath() const;
    // Where the kind's file of the user signed in now lies.
    std::string currentDatabasePath() const;

    void createEditableCopyOfDatabaseIfNeeded();
    // An open connection to the file at `path` when its version is exactly
    // `version`; null otherwise (a missing file is not created). The
    // caller owns the connection.
    static sqlite3* openDatabaseAtPath(const std::string& path, const std::string& version,
                                       bool asserting);

    const std::shared_ptr<std::recursive_mutex>& sqlLock() const { return sqlLock_; }
    // The connection, or null; use it only while holding sqlLock().
    sqlite3* database() const { return database_; }
    bool isOpen() const;
    // Why the file could not be opened (domain "NSSQLiteErrorDomain", the
    // SQLite result code, the path under "NSFilePath"); none when it was
    // opened, or replaced by the template because of its version. A damaged
    // file is reported (SQLITE_CORRUPT or one of its extended codes, or
    // SQLITE_NOTADB for a damaged header) also when a fresh store replaced
    // it and took its readable rows.
    std::optional<os::Error> openError() const;
    // Closes the connection under the lock.
    void close();

    // Many writes in one transaction, for callers that store many rows at
    // once (an import, a buddy list, a batch of messages). The batch holds
    // the store's lock from its start to its end, so the writes of other
    // threads wait; store operations called meanwhile (on this thread) run
    // inside it and commit nothing of their own.
    //
    // All or nothing: commit() stores every write made in the batch, and
    // answers false (storing none of them) when any write in it failed or
    // the commit itself failed. A batch that ends without commit() is
    // rolled back, as is everything in it when the process dies before the
    // commit. Batches nest with each other and with the store's own
    // transactions: an inner batch joins the outer one, its commit() only
    // answers whether its writes have failed so far, and the outermost
    // decides. On a store without connection every write fails and so does
    // commit().
    //
    //   KLDataCache::Batch batch(*store);
    //   for (const auto& [contact, info] : imported) {
    //       if (!store->addContactIdentity(contact, info)) break;
    //   }
    //   if (!batch.commit()) { /* nothing of the import was stored */ }
    class Batch {
      public:
        explicit Batch(KLDataCache& cache);
        // Rolls back unless commit() was called.
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

        // Ends the batch; true when every write in it is stored.
        [[nodiscard]] bool commit();
        // True while no write in the batch (or in the batch it joined) has
        // failed.
        bool isGood() const;

      private:
        // The connection's own page cache again (a batch has a larger one).
        void restorePageCache();

        std::unique_lock<std::recursive_mutex> lock_;
        KLDataCache& cache_;
        bool outermost_ = false;
        bool ended_ = false;
    };

  protected:
    struct ReadonlyTag {};
    KLDataCache(Kind kind, ReadonlyTag);

    // What a transaction begins with: a write transaction takes the file's
    // write lock at once (BEGIN IMMEDIATE), so that it waits for another
    // connection's write at its start rather than failing halfway.
    enum class Access { Read, Write };

    // A transaction of one operation, under the lock. Transactions do not
    // nest: one begun while another is open joins it, and only the
    // outermost ends it: "END TRANSACTION;" when every step in it
    // succeeded, else a rollback. When the BEGIN fails, no statement of
    // the store runs until the outermost transaction has ended, so the
    // operation fails without writing anything.
    class Transaction {
      public:
        explicit Transaction(KLDataCache& cache, Access access = Access::Write);
        ~Transaction();
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;

        // Records one step's result and answers it.
        bool check(bool ok);
        // Ends the transaction; true when its steps and its end succeeded.
        bool end();

      private:
        KLDataCache& cache_;
        bool outermost_ = false;
        bool ended_ = false;
        bool ok_ = true;
    };

    // Runs `write` for each item in one batch; false, with nothing of it
    // stored, as soon as one write fails.
    template <class Items, class Write>
    bool writeEachInBatch(const Items& items, Write&& write) {
        Batch batch(*this);
        for (const auto& item : items) {
            if (!write(item)) {
                return false;  // the batch rolls back
            }
        }
        return batch.commit();
    }

    // Runs a statement text without values; true on success.
    bool execute(const char* sql);
    // The row of the connection's last insert.
    int64_t lastInsertRowID() const;

  private:
    friend class KLDataCacheStatement;

    // The outcome of opening a file through the version check.
    // Damaged: SQLite found the file's pages or its header damaged.
    enum class Check { Opened, OtherVersion, Damaged, Unavailable };
    struct Opening {
        sqlite3* db = nullptr;
        Check check = Check::Unavailable;
        int rc = 0;  // SQLite's result code when unavailable or damaged
    };
    // `checkWhole`: SQLite's check of the whole file as well (after an
    // unclean end).
    static Opening openDatabase(const std::string& path, const Kind& kind, int flags,
                                bool checkWhole);
    // The rounds of createEditableCopyOfDatabaseIfNeeded; the path a
    // damaged file was moved aside to, if one was.
    void openOrReplace(const std::string& path, std::string* damagedAside);
    // The marker of an unclosed connection put beside the file just opened.
    void markOpen();
    // The template copied to `path` when no file is there (under the
    // folder's lock, never over a file); false when it could not be.
    bool putTemplateInPlace(const std::string& path);
    // The file that failed `opening` moved aside (with its journals) when
    // it is still the one at `path`; false when it could not be moved.
    bool moveAsideIfUnchanged(const std::string& path, const std::pair<dev_t, ino_t>& identity,
                              const Opening& opening, std::string* damagedAside);
    void setOpenError(const std::string& path, int rc);
    bool beginTransaction(Access access);
    bool endTransaction(bool ok);

    // Statements prepared once per connection, by text. A statement is
    // lent to one user at a time; a second user of the same text at once
    // (an operation calling another) gets one of its own.
    sqlite3_stmt* borrowStatement(const std::string& sql, bool* cached);
    void returnStatement(const std::string& sql, sqlite3_stmt* stmt);
    void forgetStatement(sqlite3_stmt* stmt);
    void finalizeStatements();
    // True while statements must not run: the BEGIN of the open
    // transaction failed.
    bool refusesStatements() const { return transactionDepth_ > 0 && beginFailed_; }

    struct CachedStatement {
        sqlite3_stmt* stmt = nullptr;
        bool lent = false;
    };

    Kind kind_;
    std::shared_ptr<std::recursive_mutex> sqlLock_;
    sqlite3* database_ = nullptr;
    std::string path_;
    std::string marker_;  // the unclosed-connection marker this store put there
    std::optional<os::Error> openError_;
    std::unordered_map<std::string, CachedStatement> statements_;
    int transactionDepth_ = 0;
    bool transactionFailed_ = false;
    bool beginFailed_ = false;
};

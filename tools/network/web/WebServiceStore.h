#pragma once
// The state of the stand-in's web services, in "<folder>/web.db" (SQLite):
// the records of four collections (users, with their credentials, buddy
// lists, groups, presence, preferences, ignore list and buddy requests;
// sessions; relay tokens; partner credentials), each user's queue of
// notifications, the records the services only keep (reports, text
// messages, messages for other networks), and files (display images,
// relayed files, problem reports) under "files", named by the database.
// Records and queues are also held in memory; the rest is on disk only.
//
// Every change is one transaction. Of the records it touched only the
// parts it changed are written (a member of a record, or one entry of a
// member that is an object, such as one contact of a user), and only what
// is written stays: a change that cannot be written (a text that is
// not UTF-8, a full disk) leaves memory and disk as they were and is
// reported as failed. A file belongs to the change that keeps it: it goes
// with a change that fails, when it is released, and at open when no row
// names it (a change cut short by a kill).
//
// A state folder of the earlier format ("web.json", the whole state as one
// JSON document, beside "files" under random names) is read once at open
// and converted; "web.json" is then removed.
//
// Passwords are kept as salted PBKDF2 digests. The credentials the service
// hands out itself (tokens, cookies, crumbs, session ids) are kept as they
// are: it must give them back and recognise them.
//
// Threads: any thread. Changes run one at a time. A read waits only for a
// change that is running its function or putting its written state in
// memory, never for one being written to disk: until its commit, readers
// see the state before it. keptRecords() reads the disk, after any change
// under way.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace network {

class WebServiceDatabase;

enum class WebRecords { Users, Sessions, Relay, Partners };

class WebServiceStore {
  public:
    using Json = nlohmann::ordered_json;
    using Collection = std::map<std::string, Json>;
    class Change;

    // The store of `folder` (made when missing); nothing with `error` set
    // when its state cannot be read.
    static std::unique_ptr<WebServiceStore> open(const std::string& folder, std::string* error);
    ~WebServiceStore();
    WebServiceStore(const WebServiceStore&) = delete;
    WebServiceStore& operator=(const WebServiceStore&) = delete;

    // Runs `f` under the lock. When it answers true what it changed is
    // committed; when it answers false, or the commit fails, nothing of it
    // stays. False when the commit failed.
    [[nodiscard]] bool change(const std::function<bool(Change&)>& f);
    void read(const std::function<void(const Change&)>& f) const;

    // A kept file's bytes.
    std::optional<std::string> readFile(const std::string& name) const;
    // A kept file opened for reading (the caller closes it), or -1.
    int openFile(const std::string& name) const;
    // A new path in the files folder for bytes that arrive before the
    // change that keeps them (Change::adoptFile); open() removes it when no
    // change did.
    std::string temporaryFile() const;

    // The records kept of a kind, oldest first.
    std::vector<Json> keptRecords(const std::string& kind) const;

    // The salted digest of a password, and whether a password matches one.
    static Json passwordDigest(const std::string& password);
    static bool passwordMatches(const Json& digest, const std::string& password);

  private:
    struct Memory;
    WebServiceStore(std::string folder, std::unique_ptr<WebServiceDatabase> db);
    bool load(std::string* error);
    bool convert(const std::string& legacyPath, std::string* error);
    void removeStrayFiles();
    // Writes the parts of a record that differ from what it was (none: it
    // is new, or removed); false when one cannot be written.
    bool writeParts(WebRecords records, const std::string& key, const Json* was, const Json* now);
    // Rewrites whole records of an earlier file as parts, in one transaction.
    bool moveIntoParts(const std::vector<std::pair<WebRecords, std::string>>& whole);
    std::string filePath(const std::string& name) const;

    std::string folder_;
    std::unique_ptr<WebServiceDatabase> db_;
    // Changes one at a time, and the database connection.
    mutable std::mutex writeMutex_;
    // The records and queues in memory: readers share it; a change holds
    // it alone while it runs and while it makes its written state the one
    // in memory, never while it writes.
    mutable std::shared_mutex memoryMutex_;
    std::unique_ptr<Memory> memory_;
};

// One change (or, as const, one read) of the store's state.
class WebServiceStore::Change {
  public:
    using Queue = std::deque<std::pair<uint64_t, Json>>;

    // A record, or null. Records taken through edit() and make(), and
    // those removed, are written at the commit.
    const Json* get(WebRecords records, const std::string& key) const;
    Json* edit(WebRecords records, const std::string& key);
    // The record, made an empty object when there was none.
    Json& make(WebRecords records, const std::string& key);
    bool remove(WebRecords records, const std::string& key);
    const Collection& all(WebRecords records) const;

    // The owner's queue, oldest first: each entry with its sequence.
    const Queue& queue(const std::string& owner) const;
    // Appends an entry; the oldest go past `limit` entries.
    void enqueue(const std::string& owner, uint64_t sequence, Json entry, size_t limit);
    // Drops the entries below `sequence`; how many went.
    size_t dropBelow(const std::string& owner, uint64_t sequence);

    // A record kept on disk only, by kind ("abuse", "sms", ...).
    void keep(const std::string& kind, const Json& record);

    // Keeps bytes as a file, or a file written to temporaryFile(): the name
    // the records use for it; empty (and the change fails) when it cannot be
    // kept.
    std::string keepFile(const std::string& bytes);
    std::string adoptFile(const std::string& path);
    // Removes a kept file once the change commits.
    void releaseFile(const std::string& name);

  private:
    friend class WebServiceStore;
    struct Steps;
    Change(WebServiceStore& store, Memory& memory);
    ~Change();
    // Writes and commits a change set aside, then puts what it made in
    // memory; false when it failed (memory keeps the state before it).
    bool commit();
    void undo();
    // Puts the state before the change back in memory, keeping what the
    // change made for publish(), which puts it in memory again.
    void setAside();
    void publish();
    void backUp(WebRecords records, const std::string& key);
    std::string registerFile(int64_t size);

    WebServiceStore& store_;
    Memory& memory_;
    std::unique_ptr<Steps> steps_;
};

}  // namespace network

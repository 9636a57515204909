#pragma once
// The phone's address book, kept here in a vCard 3.0 file in the data root
// ("Documents/AddressBook.vcf"): people with names, organisation,
// telephone numbers and e-mail addresses with labels, instant-messaging
// accounts per service, a note, a picture, a modification date and a
// stable record ID; and groups with their names and members.
//
// Records are values: readers get copies, writers hand records back and
// save() writes the file (atomically). Multi-values (numbers, addresses,
// accounts) keep their entries in order, each with a label and an
// identifier that is stable while the record is not rewritten.
//
// In the file, record IDs, groups and their members are the properties
// X-ZELVO-RECORD-ID, X-ZELVO-KIND:group and X-ZELVO-MEMBER; a card without a
// record ID gets the next free one when first read, and keeps it while the
// book is open (known by its UID, else its names); save() writes it. Accounts are X-ZELVO, X-AIM,
// X-ICQ, X-MSN and X-JABBER properties (or IMPP with the service's scheme);
// labels come from the TYPE parameters.
//
// A damaged file (cut short, another vCard version, bytes that are not
// UTF-8) is read as far as it is valid: the records read replace theirs,
// records known before are kept, the problem is logged once per damaged
// content, and lastReadComplete() is false until a whole file is read, so
// that no reader takes the missing records for deleted ones.
//
// Changes on disk: checkForExternalChanges() rereads the file when its
// size or modification time changed and then calls the change callbacks.
// While a callback is registered it runs when the system reports a change
// of the file (FileChangeWatch), and every `pollInterval` on a timer of the
// current run loop (os::Clock time).
//
// Threads: one thread at a time (the owner's); callbacks and the timer run
// on the run loop that was current at registration.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/os/Clock.h"
#include "platform/os/Date.h"
#include "platform/os/NotificationCenter.h"
#include "platform/os/RunLoop.h"
#include "platform/os/Value.h"

namespace os {

class FileChangeWatch;

using ABRecordID = int32_t;
inline constexpr ABRecordID kABRecordInvalidID = -1;

enum class ABRecordType { Person = 0, Group = 1 };

// Labels of entries (as stored; localizedLabel gives the text to show).
inline constexpr const char* kABHomeLabel = "home";
inline constexpr const char* kABWorkLabel = "work";
inline constexpr const char* kABOtherLabel = "other";
inline constexpr const char* kABPersonPhoneMobileLabel = "mobile";
inline constexpr const char* kABPersonPhoneMainLabel = "main";
inline constexpr const char* kABPersonPhoneHomeFAXLabel = "home fax";
inline constexpr const char* kABPersonPhoneWorkFAXLabel = "work fax";
inline constexpr const char* kABPersonPhonePagerLabel = "pager";

// Instant-messaging services.
inline constexpr const char* kABPersonInstantMessageServiceZelvo = "Zelvo";
inline constexpr const char* kABPersonInstantMessageServiceAIM = "AIM";
inline constexpr const char* kABPersonInstantMessageServiceICQ = "ICQ";
inline constexpr const char* kABPersonInstantMessageServiceMSN = "MSN";
inline constexpr const char* kABPersonInstantMessageServiceJabber = "Jabber";

struct ABInstantMessage {
    std::string service;
    std::string username;
    bool operator==(const ABInstantMessage&) const = default;
};

template <class T>
class ABMultiValue {
  public:
    struct Entry {
        int32_t identifier = 0;
        std::string label;
        T value;
    };

    size_t count() const { return entries_.size(); }
    const T& valueAtIndex(size_t index) const { return entries_.at(index).value; }
    const std::string& labelAtIndex(size_t index) const { return entries_.at(index).label; }
    int32_t identifierAtIndex(size_t index) const { return entries_.at(index).identifier; }
    // The index of the identifier; none when no entry has it.
    std::optional<size_t> indexForIdentifier(int32_t identifier) const {
        for (size_t i = 0; i < entries_.size(); ++i) {
            if (entries_[i].identifier == identifier) {
                return i;
            }
        }
        return std::nullopt;
    }
    // Appends an entry with the next identifier; answers the identifier.
    int32_t add(T value, std::string label) {
        const int32_t identifier = entries_.empty() ? 0 : entries_.back().identifier + 1;
        entries_.push_back({identifier, std::move(label), std::move(value)});
        return identifier;
    }
    const std::vector<Entry>& entries() const { return entries_; }

  private:
    std::vector<Entry> entries_;
};

struct ABRecord {
    ABRecordID recordID = kABRecordInvalidID;
    ABRecordType type = ABRecordType::Person;
    // People.
    std::string firstName;
    std::string lastName;
    std::string organization;
    std::string note;
    ABMultiValue<std::string> phones;
    ABMultiValue<std::string> emails;
    ABMultiValue<ABInstantMessage> instantMessages;
    std::optional<Date> modificationDate;
    // The picture's encoded data; empty for none.
    Data image;
    // Groups.
    std::string groupName;
    std::vector<ABRecordID> members;
};

class AddressBook {
  public:
    struct Settings {
        // The file; empty for "AddressBook.vcf" in the data root's Documents.
        std::string path;
        // While callbacks are registered the system tells of changes to
        // the file as they happen; the file is also looked at this often,
        // where it cannot (and in case it did not).
        Duration pollInterval = std::chrono::seconds(60);
        // False: a book that only watches its file for the change
        // callbacks, holding no records (it reads as empty and is never
        // saved).
        bool readsRecords = true;
    };

    // Opens the address book and reads its file (a missing file is an
    // empty book).
    static std::unique_ptr<AddressBook> create();
    static std::unique_ptr<AddressBook> create(Settings settings);
    explicit AddressBook(Settings settings);
    ~AddressBook();
    AddressBook(const AddressBook&) = delete;
    AddressBook& operator=(const AddressBook&) = delete;

    const std::string& path() const { return path_; }

    // ---- reading ----
    std::vector<ABRecord> people() const;
    // Each person in turn, without a copy of them all.
    void forEachPerson(const std::function<void(const ABRecord&)>& visit) const;
    std::vector<ABRecord> groups() const;
    size_t personCount() const;
    size_t groupCount() const;
    // The person or group of the ID; none when there is no such record.
    std::optional<ABRecord> recordWithID(ABRecordID recordID) const;
    // The same without a copy; null when there is none. Valid until the
    // book next changes (a write, a reread).
    const ABRecord* findRecord(ABRecordID recordID) const;
    // False while the last read of the file stopped at damage.
    bool lastReadComplete() const { return complete_; }
    // The text to show for an entry's label.
    static std::string localizedLabel(const std::string& label);

    // ---- writing (kept in memory until save) ----
    // The record with a new ID (its recordID is ignored) and, for a person,
    // the modification date now; answers the ID.
    ABRecordID addRecord(ABRecord record);
    // Replaces the record of the same ID (a person gets the date now);
    // false when there is none.
    bool updateRecord(ABRecord record);
    bool removeRecord(ABRecordID recordID);
    // Writes every record to the file; false when it could not be written.
    [[nodiscard]] bool save();

    // ---- changes on disk ----
    [[nodiscard]] ObserverToken registerExternalChangeCallback(std::function<void()> callback);
    // Rereads the file when it changed on disk and tells the callbacks;
    // true when it changed.
    bool checkForExternalChanges();

  private:
    struct Callbacks;
    struct FileStamp {
        int64_t size = -1;
        int64_t modified = 0;
        int64_t inode = 0;
        bool operator==(const FileStamp&) const = default;
    };

    void read();
    // Rebuilds index_ from records_.
    void reindex();
    FileStamp stamp() const;

    Settings settings_;
    std::string path_;
    std::vector<ABRecord> records_;
    // Where in records_ each record ID is.
    std::unordered_map<ABRecordID, size_t> index_;
    // The IDs given to cards that have none, by what tells them apart.
    std::map<std::string, ABRecordID> assigned_;
    bool complete_ = true;
    FileStamp stamp_;
    size_t reportedDamage_ = 0;
    std::shared_ptr<Callbacks> callbacks_;
    TimerHandle timer_;
    std::unique_ptr<FileChangeWatch> watch_;
};

}  // namespace os

#include "app/model/store/KLDataCacheContactsWorkingSet.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "app/model/KLContact.h"
#include "app/model/KLIdentityContact.h"
#include "app/model/store/KLDataCacheContacts.h"
#include "app/model/store/KLDataCacheContactsReads.h"
#include "app/model/store/KLDataCacheContactsRows.h"
#include "app/model/store/KLDataCacheStatement.h"
#include "platform/os/Strings.h"

namespace {

using kl_contacts_reads::eachChunk;
using kl_contacts_reads::kNameColumns;
using kl_contacts_reads::kNameKeys;
using kl_contacts_reads::kProbesPerIdentifier;
using kl_contacts_reads::Read;

// The parts of an address, which a set lookup leaves out.
bool isAddressPart(const std::string& className) {
    static const std::set<std::string> kParts = {
        "KLIdentityApartment", "KLIdentityCity",    "KLIdentityCountry", "KLIdentityState",
        "KLIdentityStreet1",   "KLIdentityStreet2", "KLIdentityZip"};
    return kParts.count(className) != 0;
}

size_t tableIndex(const KLIdentity& identity) {
    const auto& tables = KLDataCacheContacts::_identityTables();
    const std::string_view table = kl_contacts_rows::identityTable(identity);
    return static_cast<size_t>(std::find(tables.begin(), tables.end(), table) - tables.begin());
}

std::optional<std::string> infoText(const os::Dictionary& info, const char* key) {
    const os::Value* v = info.get(key);
    const std::string* text = v ? v->getString() : nullptr;
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

// Where identitiesForContactRow meets the rows of each table.
constexpr std::array<int, 4> kContactRowsPlace = {1, 2, 0, 3};

// The identities to come hashed so far (see identitiesHashedToCome).
std::atomic<uint64_t>& hashedToCome() {
    static std::atomic<uint64_t> count{0};
    return count;
}

// A stamp never given before, in any working set.
uint64_t newStamp() {
    static std::atomic<uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

struct KLDataCacheContactsWorkingSet::Rows {
    // An identity row: its place among rows by age (the row id, or above
    // every row read for one written since) and what it holds.
    struct Row {
        int64_t order = 0;
        std::string className, identifier, label;
    };
    // A row's table (its place in _identityTables()) and folded identifier.
    using RowKey = std::pair<size_t, std::string>;
    struct Contact {
        bool stored = false;
        // Made by makeContact() and not stored yet.
        bool made = false;
        // Made by makeContact() at all: the set's own, which endBatch lets go.
        bool madeHere = false;
        std::string identifier;  // as stored
        std::array<std::optional<std::string>, kNameKeys.size()> names;
        std::map<RowKey, Row> rows;
        // The groups it is stored in; none when not known (a group named
        // twice in its rows is left for the store to write again).
        std::optional<std::set<std::string>> groups;
        // Replaced at each change of the above (see contactStamp).
        uint64_t stamp = newStamp();
    };

    KLDataCacheContacts& store;
    // By folded identifier.
    std::unordered_map<std::string, Contact> contacts;
    // The contacts with a row of a folded identifier, each once (a contact
    // stays where it is in `contacts`, which loses none).
    std::unordered_map<std::string, std::vector<Contact*>> holders;
    // The folded identifiers whose rows were read.
    std::unordered_set<std::string> identifiersRead;
    int64_t nextOrder = INT64_C(1) << 62;
    // False once a read failed: the rows are not whole then.
    bool good = true;
    // Every row of the store was read (and is kept up to date), but for
    // those of the contacts let go.
    bool everythingRead = false;
    // The contacts made here that an earlier batch stored and let go (see
    // endBatch), and the folded identifiers of their rows, as hashes (sorted;
    // an identifier's once for each contact let go that held it): a lookup
    // that meets one reads the store again; a hash that two share costs a
    // read, never a wrong answer.
    std::vector<uint64_t> contactsLetGo, identifiersLetGo;
    // Of the identifiers let go, those read again since.
    std::unordered_set<std::string> readAgain;

    explicit Rows(KLDataCacheContacts& s) : store(s) {}

    static uint64_t hashOf(const std::string& folded) { return std::hash<std::string>()(folded); }
    static bool holds(const std::vector<uint64_t>& sorted, const std::string& folded) {
        return std::binary_search(sorted.begin(), sorted.end(), hashOf(folded));
    }
    // The folded identifier's rows are to be read (again).
    bool unread(const std::string& folded) const {
        if (holds(identifiersLetGo, folded) && !readAgain.count(folded)) {
            return true;
        }
        return !everythingRead && !identifiersRead.count(folded);
    }

    // Lets go of the contacts made here and stored: the store answers for
    // them from now on, read again when a lookup meets one. What the set
    // read from the store it keeps, as a merge comes back to it.
    // A contact holding a row of an identity to come stays.
    void letGoOfMadeContacts(const ToCome& kept) {
        std::vector<uint64_t> newContacts, newIdentifiers;
        const auto keeps = [&](const Contact& c) {
            return std::any_of(c.rows.begin(), c.rows.end(), [&](const auto& row) {
                return kept.holds(hashOf(row.first.second));
            });
        };
        for (auto it = contacts.begin(); it != contacts.end();) {
            Contact& c = it->second;
            if (!c.madeHere || !c.stored || c.made || keeps(c)) {
                ++it;
                continue;
            }
            // One let go before counts again only what it was read with
            // beside others, or has had added since.
            const bool before = holds(contactsLetGo, it->first);
            if (!before) {
                newContacts.push_back(hashOf(it->first));
            }
            std::set<std::string_view> own;
            for (const auto& [key, row] : c.rows) {
                if (own.insert(key.second).second && !(before && readAgain.count(key.second))) {
                    newIdentifiers.push_back(hashOf(key.second));
                }
                auto held = holders.find(key.second);
                if (held != holders.end()) {
                    auto& list = held->second;
                    list.erase(std::remove(list.begin(), list.end(), &c), list.end());
                    if (list.empty()) {
                        holders.erase(held);
                    }
                }
            }
            it = contacts.erase(it);
        }
        // The identifiers' hashes once for each contact that held them (so
        // that markReadAgain can tell one holder from several).
        for (auto [sorted, added] : {std::pair{&contactsLetGo, &newContacts},
                                     std::pair{&identifiersLetGo, &newIdentifiers}}) {
            std::sort(added->begin(), added->end());
            const auto middle = static_cast<std::ptrdiff_t>(sorted->size());
            sorted->insert(sorted->end(), added->begin(), added->end());
            std::inplace_merge(sorted->begin(), sorted->begin() + middle, sorted->end());
        }
        readAgain.clear();
    }

    void putRow(Contact& contact, const RowKey& key, Row row) {
        contact.stamp = newStamp();
        contact.rows[key] = std::move(row);
        auto& held = holders[key.second];
        if (std::find(held.begin(), held.end(), &contact) == held.end()) {
            held.push_back(&contact);
        }
    }

    void setNames(Contact& contact, const os::Dictionary& information) {
        contact.stamp = newStamp();
        for (size_t n = 0; n < kNameKeys.size(); ++n) {
            contact.names[n] = infoText(information, kNameKeys[n]);
        }
    }

    void putRow(Contact& contact, const KLIdentity& identity) {
        putRow(contact, {tableIndex(identity), os::asciiLowercase(identity.identifier())},
               Row{nextOrder++, identity.className(), identity.identifier(), identity.label()});
    }

    // Reads the stored contacts whose `column` ("id" or "identifier") is
    // one of the values, with their rows, leaving those known as they are.
    // A contact's row (id, identifier, names) not known yet; `read` gets
    // its row id.
    void addContact(KLDataCacheStatement& s, std::map<int64_t, std::string>& read) {
        std::string key = os::asciiLowercase(s.string(1));
        if (contacts.count(key)) {
            return;
        }
        Contact& c = contacts[key];
        c.stored = true;
        // One let go before goes again at the batch's end.
        c.madeHere = holds(contactsLetGo, key);
        c.identifier = s.string(1);
        c.groups.emplace();
        for (size_t n = 0; n < kNameKeys.size(); ++n) {
            c.names[n] = s.text(static_cast<int>(2 + n));
        }
        read[s.integer(0)] = std::move(key);
    }

    // An identity row (place, rowid, class name, identifier, label, owner)
    // of a contact just read.
    void addRow(KLDataCacheStatement& s, const std::map<int64_t, std::string>& read) {
        const auto owner = read.find(s.integer(5));
        if (owner == read.end()) {
            return;
        }
        std::string identifier = s.string(3);
        RowKey key{static_cast<size_t>(s.integer(0)), os::asciiLowercase(identifier)};
        putRow(contacts[owner->second], key,
               Row{s.integer(1), s.string(2), std::move(identifier), s.string(4)});
    }

    // Reads the stored contacts whose id or identifier (as `by` says) is
    // one of the values, with their rows, leaving those known as they are.
    template <class T>
    void readContacts(Read by, const std::vector<T>& values) {
        std::map<int64_t, std::string> read;  // row id -> folded identifier
        good =
            eachChunk(store, by, values, [&](KLDataCacheStatement& s) { addContact(s, read); }) &&
            good;
        if (read.empty()) {
            return;
        }
        std::vector<int64_t> owners;
        for (const auto& entry : read) {
            owners.push_back(entry.first);
        }
        good = eachChunk(store, Read::Rows, owners,
                         [&](KLDataCacheStatement& s) { addRow(s, read); }) &&
               good;
        std::vector<std::string> identifiers;
        for (const auto& entry : read) {
            identifiers.push_back(contacts[entry.second].identifier);
        }
        const auto justRead = keysOf(read);
        good = eachChunk(store, Read::Groups, identifiers,
                         [&](KLDataCacheStatement& s) { addGroup(s, justRead); }) &&
               good;
        for (const auto& key : justRead) {
            markReadAgain(contacts[key]);
        }
    }

    // The identifiers of a contact let go and just read again that no other
    // contact let go holds: all their rows are held again.
    void markReadAgain(const Contact& contact) {
        if (!contact.madeHere) {
            return;
        }
        for (const auto& [key, row] : contact.rows) {
            const auto [first, last] = std::equal_range(identifiersLetGo.begin(),
                                                        identifiersLetGo.end(), hashOf(key.second));
            if (last - first == 1) {
                readAgain.insert(key.second);
            }
        }
    }

    static std::unordered_set<std::string> keysOf(const std::map<int64_t, std::string>& read) {
        std::unordered_set<std::string> keys;
        for (const auto& entry : read) {
            keys.insert(entry.second);
        }
        return keys;
    }

    // A group row (identifier, group name) of a contact just read.
    void addGroup(KLDataCacheStatement& s, const std::unordered_set<std::string>& justRead) {
        const std::string key = os::asciiLowercase(s.string(0));
        if (!justRead.count(key)) {
            return;
        }
        Contact& contact = contacts[key];
        contact.stamp = newStamp();
        auto& groups = contact.groups;
        if (groups && !groups->insert(s.string(1)).second) {
            groups.reset();
        }
    }

    // Every contact and row of the store in one pass over each table: for
    // about as many identifiers as the store holds rows, far less work
    // than an index probe of each in each table.
    void readEverything() {
        std::lock_guard lock(*store.sqlLock());
        std::map<int64_t, std::string> read;
        {
            KLDataCacheStatement s(
                store, "SELECT id, identifier, " + std::string(kNameColumns) + " FROM contacts");
            while (s.step()) {
                addContact(s, read);
            }
            good = good && s.isPrepared() && !s.failed();
        }
        const auto& tables = KLDataCacheContacts::_identityTables();
        for (size_t t = 0; t < tables.size() && !read.empty(); ++t) {
            KLDataCacheStatement s(store, "SELECT " + std::to_string(t) +
                                              ", rowid, classname, identifier, label, "
                                              "masterrowid FROM " +
                                              tables[t]);
            while (s.step()) {
                addRow(s, read);
            }
            good = good && s.isPrepared() && !s.failed();
        }
        if (!read.empty()) {
            const auto justRead = keysOf(read);
            KLDataCacheStatement s(store, "SELECT identifier, group_name FROM group_members");
            while (s.step()) {
                addGroup(s, justRead);
            }
            good = good && s.isPrepared() && !s.failed();
        }
        everythingRead = true;
        // The contacts let go are among those read.
        contactsLetGo.clear();
        identifiersLetGo.clear();
        readAgain.clear();
    }

    // Reads the contacts holding rows of the identifiers not read yet.
    void readIdentifiers(const std::vector<std::string>& identifiers) {
        if (everythingRead && identifiersLetGo.empty()) {
            return;
        }
        std::vector<std::string> missing;
        for (const auto& identifier : identifiers) {
            std::string key = os::asciiLowercase(identifier);
            if (unread(key)) {
                missing.push_back(std::move(key));
            }
        }
        std::sort(missing.begin(), missing.end());
        missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
        if (missing.empty()) {
            return;
        }
        if (missing.size() * kProbesPerIdentifier >= store.numberOfUniqueIdentities()) {
            readEverything();
            return;
        }
        for (const auto& key : missing) {
            (holds(identifiersLetGo, key) ? readAgain : identifiersRead).insert(key);
        }
        std::vector<int64_t> owners;
        good = eachChunk(store, Read::Holders, missing,
                         [&](KLDataCacheStatement& s) { owners.push_back(s.integer(1)); }) &&
               good;
        std::sort(owners.begin(), owners.end());
        owners.erase(std::unique(owners.begin(), owners.end()), owners.end());
        if (!owners.empty()) {
            readContacts(Read::ContactsByRow, owners);
        }
    }

    // The contact of that identifier, read when not known yet.
    Contact& contact(const std::string& identifier) {
        const std::string key = os::asciiLowercase(identifier);
        if (!contacts.count(key) && (!everythingRead || holds(contactsLetGo, key))) {
            readContacts(Read::ContactsByIdentifier, std::vector<std::string>{identifier});
        }
        return contacts[key];
    }
};

namespace {

// The identity a row makes, as the store makes it from its columns.
std::shared_ptr<KLIdentity> identityOf(const std::string& className, const std::string& identifier,
                                       const std::string& label) {
    auto identity = kl_contacts_rows::identityFromRow(className, identifier);
    if (identity) {
        identity->setLabel(label);
        identity->setIsFavorite(false);
    }
    return identity;
}

// The rows this connection has changed, and the version of the file as
// other connections' commits change it; none when it cannot be told.
std::optional<std::pair<int64_t, int64_t>> changeStamp(KLDataCacheContacts& store) {
    std::lock_guard lock(*store.sqlLock());
    KLDataCacheStatement s(store, "PRAGMA data_version");
    if (!store.database() || !s.step()) {
        return std::nullopt;
    }
    return std::pair<int64_t, int64_t>{sqlite3_total_changes64(store.database()), s.integer(0)};
}

}  // namespace

KLDataCacheContactsWorkingSet::KLDataCacheContactsWorkingSet(KLDataCacheContacts& store)
    : store_(store) {}

KLDataCacheContactsWorkingSet::~KLDataCacheContactsWorkingSet() = default;

bool KLDataCacheContactsWorkingSet::wrote(bool ok) {
    if (!ok) {
        rows_.reset();
    }
    return ok;
}

bool KLDataCacheContactsWorkingSet::resume() {
    if (rows_ && (!keptAt_ || keptAt_ != changeStamp(store_))) {
        rows_.reset();
    }
    keptAt_.reset();
    return rows_ != nullptr;
}

void KLDataCacheContactsWorkingSet::load(
    const std::vector<std::shared_ptr<KLIdentity>>& identities) {
    if (!resume()) {
        rows_ = std::make_unique<Rows>(store_);
    }
    readRowsOf(identities);
}

void KLDataCacheContactsWorkingSet::readAhead(
    const std::vector<std::shared_ptr<KLIdentity>>& identities) {
    if (rows_) {
        readRowsOf(identities);
    }
}

void KLDataCacheContactsWorkingSet::readRowsOf(
    const std::vector<std::shared_ptr<KLIdentity>>& identities) {
    std::vector<std::string> identifiers;
    identifiers.reserve(identities.size());
    for (const auto& identity : identities) {
        if (identity) {
            identifiers.push_back(identity->identifier());
        }
    }
    rows_->readIdentifiers(identifiers);
    if (!rows_->good) {
        rows_.reset();
    }
}

void KLDataCacheContactsWorkingSet::discard() {
    rows_.reset();
    keptAt_.reset();
}

KLDataCacheContactsWorkingSet::ToCome::ToCome(
    const std::vector<std::shared_ptr<KLIdentity>>& identities) {
    hashes_.reserve(identities.size());
    uint64_t hashed = 0;
    for (const auto& identity : identities) {
        std::optional<uint64_t> hash;
        if (identity) {
            hash = Rows::hashOf(os::asciiLowercase(identity->identifier()));
            ++remaining_[*hash];
            ++hashed;
        }
        hashes_.push_back(hash);
    }
    hashedToCome().fetch_add(hashed, std::memory_order_relaxed);
}

void KLDataCacheContactsWorkingSet::ToCome::passTo(size_t index) {
    for (; passed_ < std::min(index, hashes_.size()); ++passed_) {
        const auto it = hashes_[passed_] ? remaining_.find(*hashes_[passed_]) : remaining_.end();
        if (it != remaining_.end() && --it->second == 0) {
            remaining_.erase(it);
        }
    }
}

uint64_t KLDataCacheContactsWorkingSet::identitiesHashedToCome() {
    return hashedToCome().load(std::memory_order_relaxed);
}

void KLDataCacheContactsWorkingSet::endBatch(
    const std::vector<std::shared_ptr<KLIdentity>>& toCome) {
    if (rows_) {
        endBatch(ToCome(toCome));
    }
}

void KLDataCacheContactsWorkingSet::endBatch(const ToCome& toCome) {
    if (rows_) {
        rows_->letGoOfMadeContacts(toCome);
        keptAt_ = changeStamp(store_);
    }
}

size_t KLDataCacheContactsWorkingSet::contactsHeld() const {
    return rows_ ? rows_->contacts.size() : 0;
}

std::shared_ptr<KLIdentityContact> KLDataCacheContactsWorkingSet::contactIdentityForIdentity(
    const std::shared_ptr<KLIdentity>& identity) {
    if (!identity || std::dynamic_pointer_cast<KLIdentityContact>(identity)) {
        return store_.contactIdentityForIdentity(identity);
    }
    if (rows_) {
        rows_->readIdentifiers({identity->identifier()});
    }
    if (!rows_ || !rows_->good) {
        rows_.reset();
        return store_.contactIdentityForIdentity(identity);
    }
    // The contact of the newest row of the identity's table.
    const Rows::RowKey key{tableIndex(*identity), os::asciiLowercase(identity->identifier())};
    const Rows::Contact* newest = nullptr;
    int64_t newestOrder = 0;
    const auto holders = rows_->holders.find(key.second);
    if (holders == rows_->holders.end()) {
        return nullptr;
    }
    for (const Rows::Contact* holder : holders->second) {
        const Rows::Contact& contact = *holder;
        const auto row = contact.rows.find(key);
        if (row != contact.rows.end() && (!newest || row->second.order > newestOrder)) {
            newest = &contact;
            newestOrder = row->second.order;
        }
    }
    return newest ? kl_contacts_rows::contactFromIdentifier(newest->identifier) : nullptr;
}

std::shared_ptr<KLIdentityContact>
KLDataCacheContactsWorkingSet::contactIdentityForUniqueIdentitiesFromSet(
    const KLIdentitySet& identities, std::shared_ptr<KLIdentity>* matched) {
    std::vector<std::string> identifiers;
    for (const auto& identity : identities) {
        if (identity) {
            identifiers.push_back(identity->identifier());
        }
    }
    if (rows_) {
        rows_->readIdentifiers(identifiers);
    }
    if (!rows_ || !rows_->good) {
        rows_.reset();
        return store_.contactIdentityForUniqueIdentitiesFromSet(identities, matched);
    }
    if (matched) {
        *matched = nullptr;
    }
    // The first table in order that holds one of the identifiers, the
    // first identifier it holds, outside the parts of an address.
    const size_t tables = KLDataCacheContacts::_identityTables().size();
    std::vector<std::string> folded;
    folded.reserve(identifiers.size());
    for (const auto& identifier : identifiers) {
        folded.push_back(os::asciiLowercase(identifier));
    }
    for (size_t t = 0; t < tables; ++t) {
        for (const auto& identifier : folded) {
            const Rows::RowKey key{t, identifier};
            const auto holders = rows_->holders.find(key.second);
            if (holders == rows_->holders.end()) {
                continue;
            }
            const Rows::Contact* found = nullptr;
            const Rows::Row* foundRow = nullptr;
            size_t count = 0;
            for (const Rows::Contact* holder : holders->second) {
                const Rows::Contact& contact = *holder;
                const auto row = contact.rows.find(key);
                if (row != contact.rows.end() && !isAddressPart(row->second.className)) {
                    found = &contact;
                    foundRow = &row->second;
                    ++count;
                }
            }
            if (count > 1) {
                // Which one SQLite meets first is the store's to say.
                return store_.contactIdentityForUniqueIdentitiesFromSet(identities, matched);
            }
            if (found) {
                if (matched) {
                    *matched =
                        identityOf(foundRow->className, foundRow->identifier, foundRow->label);
                }
                return kl_contacts_rows::contactFromIdentifier(found->identifier);
            }
        }
    }
    return nullptr;
}

std::optional<os::Dictionary> KLDataCacheContactsWorkingSet::cachedContactInformation(
    const std::shared_ptr<KLIdentityContact>& contact) {
    if (!rows_ || !contact) {
        return store_.cachedContactInformationForContactIdentity(contact, true, false);
    }
    const Rows::Contact& stored = rows_->contact(contact->identifier());
    if (!rows_->good) {
        rows_.reset();
        return store_.cachedContactInformationForContactIdentity(contact, true, false);
    }
    if (!stored.stored) {
        return std::nullopt;
    }
    os::Dictionary info;
    for (size_t n = 0; n < kNameKeys.size(); ++n) {
        if (stored.names[n]) {
            info.set(kNameKeys[n], *stored.names[n]);
        }
    }
    // The rows in the order the store reads them: by table, then by age.
    std::vector<std::pair<std::pair<int, int64_t>, const Rows::Row*>> ordered;
    ordered.reserve(stored.rows.size());
    for (const auto& [key, row] : stored.rows) {
        ordered.push_back({{kContactRowsPlace[key.first], row.order}, &row});
    }
    std::sort(ordered.begin(), ordered.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    KLIdentitySet identities;
    for (const auto& entry : ordered) {
        if (auto identity = identityOf(entry.second->className, entry.second->identifier,
                                       entry.second->label)) {
            identities.insert(std::move(identity));
        }
    }
    info.set(kKLContactInfoOtherIdentities, KLContact::valueForIdentities(identities));
    return info;
}

std::optional<uint64_t> KLDataCacheContactsWorkingSet::contactStamp(
    const std::shared_ptr<KLIdentityContact>& contact) const {
    if (!rows_ || !rows_->good || !contact) {
        return std::nullopt;
    }
    const auto it = rows_->contacts.find(os::asciiLowercase(contact->identifier()));
    return it == rows_->contacts.end() ? std::nullopt : std::optional(it->second.stamp);
}

std::shared_ptr<KLIdentityContact> KLDataCacheContactsWorkingSet::makeContact() {
    auto contact = std::make_shared<KLIdentityContact>();
    if (rows_) {
        Rows::Contact made;
        made.made = true;
        made.madeHere = true;
        made.groups.emplace();
        rows_->contacts.emplace(os::asciiLowercase(contact->identifier()), std::move(made));
    }
    return contact;
}

bool KLDataCacheContactsWorkingSet::addContactIdentity(
    const std::shared_ptr<KLIdentityContact>& contact, const os::Dictionary& information) {
    if (!rows_ || !contact || information.empty()) {
        return wrote(store_.addContactIdentity(contact, information));
    }
    Rows::Contact& stored = rows_->contact(contact->identifier());
    // A contact made here has no row yet: no upsert needed.
    const bool ok = stored.made ? store_.addNewContactIdentity(contact, information)
                                : store_.addContactIdentity(contact, information);
    if (!ok || !rows_->good) {
        rows_.reset();
        return ok;
    }
    if (!stored.stored) {
        stored.stored = true;
        stored.identifier = contact->identifier();
    }
    stored.made = false;
    stored.groups = KLDataCacheContacts::groupNamesInInformation(information);
    rows_->setNames(stored, information);
    for (const auto& identity : KLContact::identitiesInDetails(information)) {
        if (identity) {
            rows_->putRow(stored, *identity);
        }
    }
    return true;
}

bool KLDataCacheContactsWorkingSet::updateContactIdentity(
    const std::shared_ptr<KLIdentityContact>& contact, const os::Dictionary& information,
    const os::Dictionary* stored) {
    const auto write = [&](const std::set<std::string>* groups) {
        return stored ? store_.updateContactIdentity(contact, information, *stored, groups)
                      : store_.updateContactIdentity(contact, information);
    };
    if (!rows_ || !contact) {
        return wrote(write(nullptr));
    }
    Rows::Contact& row = rows_->contact(contact->identifier());
    const bool ok = write(row.groups ? &*row.groups : nullptr);
    if (!ok || !rows_->good) {
        rows_.reset();
        return ok;
    }
    if (!row.stored) {
        // Stored without a row known here: the rows are not the store's.
        rows_.reset();
        return true;
    }
    rows_->setNames(row, information);
    row.groups = KLDataCacheContacts::groupNamesInInformation(information);
    for (const auto& identity : KLContact::identitiesInDetails(information)) {
        if (identity && !(stored && KLDataCacheContacts::listsIdentity(*stored, *identity))) {
            rows_->putRow(row, *identity);
        }
    }
    return true;
}

bool KLDataCacheContactsWorkingSet::addIdentity(const std::shared_ptr<KLIdentity>& identity,
                                                const std::shared_ptr<KLIdentityContact>& contact) {
    if (!rows_ || !identity) {
        return wrote(store_.addIdentity(identity, contact));
    }
    Rows::Contact* owner = contact ? &rows_->contact(contact->identifier()) : nullptr;
    const bool ok = store_.addIdentity(identity, contact);
    if (!ok || !rows_->good) {
        rows_.reset();
        return ok;
    }
    // Without a stored contact the row has none, and no lookup meets it.
    if (owner && owner->stored) {
        rows_->putRow(*owner, *identity);
    }
    return true;
}

/*
 * Stores contacts and their identities in SQLite and reads them back as objects. A write takes the
 * store's lock, opens a transaction, writes the contacts row and ties the identity rows to its id
 * through masterrowid; group members, availability and status messages are tied to the contact by
 * its identifier text instead. Write steps report to Transaction::check, so one failed step makes
 * end() roll back the whole operation. Reads rebuild identities from the stored class name and
 * identifier and skip rows that yield no object. Operations call each other freely, because the
 * lock is recursive and an inner transaction joins the open one.
 */
#include "app/model/store/KLDataCacheContacts.h"

#include <sqlite3.h>

#include <algorithm>
#include <mutex>

#include "app/model/KLContact.h"
#include "app/model/KLIdentityContact.h"
#include "app/model/store/KLDataCacheContactsRows.h"
#include "app/model/store/KLDataCacheContactsSchema.h"
#include "app/model/store/KLDataCacheStatement.h"
#include "platform/os/SharedInstance.h"
#include "platform/os/Strings.h"

using kl_contacts_rows::contactFromIdentifier;
using kl_contacts_rows::identityFromRow;
using kl_contacts_rows::identityTable;
using kl_contacts_rows::identityWithLabel;

namespace kl_contacts_rows {

// Answers one of the literals below, never the identity's own string. Callers paste the result
// into statement text, where a table name cannot be a bound parameter, so only these names can get
// there. An identity whose table is not listed goes to "identities".
const char* identityTable(const KLIdentity& identity) {
    static const char* const kTables[] = {"identities_im", "identities_email", "identities",
                                          "identities_phone"};
    for (const char* table : kTables) {
        if (identity.tableName() == table) {
            return table;
        }
    }
    return "identities";
}

// Null when either column is NULL or empty, or when the stored class name is unknown. The reading
// loops rely on this to pass over such a row and go on with the next.
std::shared_ptr<KLIdentity> identityFromRow(const std::optional<std::string>& className,
                                            const std::optional<std::string>& identifier) {
    if (!className || !identifier || className->empty() || identifier->empty()) {
        return nullptr;
    }
    const KLIdentityClass* c = KLIdentityClass::classNamed(*className);
    return c ? c->identityWithRawIdentifier(*identifier) : nullptr;
}

std::shared_ptr<KLIdentityContact> contactFromIdentifier(
    const std::optional<std::string>& identifier) {
    if (!identifier || identifier->empty()) {
        return nullptr;
    }
    return KLIdentityContact::identityWithRawIdentifier(*identifier);
}

// Gives the SQL expression for the first (which = 1) or second (which = 2) sort key. With
// lastNameFirst true, which = 1 compares true == true and picks lastname, and which = 2 compares
// false == true and picks firstname; with false the two swap.
std::string sortName(int which, bool lastNameFirst, const std::string& prefix) {
    const bool last = (which == 1) == lastNameFirst;
    // IFNULL falls back to displayname only for NULL, so an empty stored name stays an empty key.
    // The prefix goes into the text as it is and must therefore be empty or a table alias with its
    // dot.
    return "IFNULL(" + prefix + (last ? "lastname" : "firstname") + ", " + prefix + "displayname)";
}

// For lastNameFirst false and an empty prefix this gives "IFNULL(firstname, displayname) COLLATE
// NOCASE, IFNULL(lastname, displayname) COLLATE NOCASE, displayname COLLATE NOCASE". The last key
// separates contacts whose first two keys are equal.
std::string contactOrder(bool lastNameFirst, const std::string& prefix) {
    return sortName(1, lastNameFirst, prefix) + " COLLATE NOCASE, " +
           sortName(2, lastNameFirst, prefix) + " COLLATE NOCASE, " + prefix +
           "displayname COLLATE NOCASE";
}

// The column numbers are positions in the caller's SELECT, so they must change along with its
// column list. The favorite flag comes from the caller because not every query looks it up.
std::shared_ptr<KLIdentity> identityWithLabel(const KLDataCacheStatement& s, int classColumn,
                                              int identifierColumn, int labelColumn,
                                              bool favorite) {
    auto identity = identityFromRow(s.text(classColumn), s.text(identifierColumn));
    if (identity) {
        identity->setLabel(s.string(labelColumn));
        identity->setIsFavorite(favorite);
    }
    return identity;
}

}  // namespace kl_contacts_rows

namespace {

// The function-local static is created at first use, whichever thread comes first. The second
// argument is what disposal runs on the store: it closes the connection, so holders of an older
// pointer are left with a closed store.
os::SharedInstance<KLDataCacheContacts>& contactCacheInstance() {
    static os::SharedInstance<KLDataCacheContacts> h({}, [](KLDataCacheContacts& c) { c.close(); });
    return h;
}

std::mutex& orderingMutex() {
    static std::mutex m;
    return m;
}

// Read or replace this only while holding orderingMutex(), since the setter and
// contactsSortOrdering() may run on different threads.
std::function<int()>& orderingProvider() {
    static std::function<int()> provider;
    return provider;
}

// A text value of the information, none when absent or not a text.
std::optional<std::string> contactInfoText(const os::Dictionary& info, const char* key) {
    // Keeps an absent value apart from an empty text. holdsAlready depends on that: an absent
    // title and an empty title count as different.
    const os::Value* v = info.get(key);
    const std::string* text = v ? v->getString() : nullptr;
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

// Binds the contact row's display name, first and last name, title and
// company, in that order, from the information.
KLDataCacheStatement& bindNameColumns(KLDataCacheStatement& s, const os::Dictionary& information) {
    // The order must match the column lists of the statements that use it, as parameters are bound
    // by position. The INSERTs bind the identifier before these five values, the UPDATE binds it
    // after them.
    return s.bindText(contactInfoText(information, kKLContactInfoDisplayName))
        .bindText(contactInfoText(information, kKLContactInfoFirstName))
        .bindText(contactInfoText(information, kKLContactInfoLastName))
        .bindText(contactInfoText(information, kKLContactInfoTitle))
        .bindText(contactInfoText(information, kKLContactInfoCompany));
}

}  // namespace

// Persistence, user name and extension keep the defaults of Kind, so the file lies in Documents,
// one per user, with the extension "db". The revision and the upgrade step belong together: a file
// of an older revision is brought up to kRevision through upgrade.
KLDataCache::Kind KLDataCacheContacts::kind() {
    Kind k;
    k.databaseName = databaseName();
    k.databaseVersion = databaseVersion();
    k.schemaRevision = kl_contacts_schema::kRevision;
    k.upgradeSchema = kl_contacts_schema::upgrade;
    return k;
}

KLDataCacheContacts::KLDataCacheContacts() : KLDataCache(kind()) {}

KLDataCacheContacts::KLDataCacheContacts(const std::string& path) : KLDataCache(kind(), path) {}

KLDataCacheContacts::KLDataCacheContacts(ReadonlyTag tag) : KLDataCache(kind(), tag) {}

// A store object exists even when opening failed, so the connection is tested here and a store
// without one is turned into null.
std::shared_ptr<KLDataCacheContacts> KLDataCacheContacts::initReadonly() {
    std::shared_ptr<KLDataCacheContacts> cache(new KLDataCacheContacts(ReadonlyTag{}));
    return cache->database() ? cache : nullptr;
}

std::shared_ptr<KLDataCacheContacts> KLDataCacheContacts::defaultCache() {
    return contactCacheInstance().get();
}

void KLDataCacheContacts::dispose() {
    contactCacheInstance().dispose();
}

void KLDataCacheContacts::setContactsSortOrderingProvider(std::function<int()> provider) {
    std::lock_guard lock(orderingMutex());
    orderingProvider() = std::move(provider);
}

// The provider is copied under the mutex and called after its release. Called inside, a provider
// that sets a new provider would lock the same non-recursive mutex twice. Without a provider the
// ordering is 0.
int KLDataCacheContacts::contactsSortOrdering() {
    std::function<int()> provider;
    {
        std::lock_guard lock(orderingMutex());
        provider = orderingProvider();
    }
    return provider ? provider() : 0;
}

// Must hold the same names as the list in identityTable: that one decides where an identity is
// written, this one where the identities of a class are looked for.
const std::vector<std::string>& KLDataCacheContacts::_identityTables() {
    static const std::vector<std::string> kTables = {"identities_im", "identities_email",
                                                     "identities", "identities_phone"};
    return kTables;
}

// --- Contacts ---

bool KLDataCacheContacts::storeContactDetails(const std::shared_ptr<KLIdentityContact>& contact,
                                              int64_t row, const os::Dictionary& information,
                                              Transaction& transaction, StoredDetails stored) {
    // A missing contact row is recorded as a failed step, so the caller's end() rolls back and
    // answers false. This is how an update of an unknown contact fails, although its UPDATE
    // statement itself succeeds.
    if (!transaction.check(row != kKLDataCacheRowNotFound)) {
        return false;
    }
    for (const auto& identity : KLContact::identitiesInDetails(information)) {
        // Only identities that the caller's earlier read did not list are inserted; without such a
        // read every one is. Nothing is removed here: a stored identity that the information no
        // longer names keeps its row.
        if (identity && !(stored.information && listsIdentity(*stored.information, *identity)) &&
            !transaction.check(_addIdentity(identity, row))) {
            return false;
        }
    }
    auto groups = groupNamesInInformation(information);
    // Null stored groups mean that the caller does not know them, so the names are written again.
    // Equal sets need no write, and the order of the names plays no part.
    if (stored.groups && *stored.groups == groups) {
        return true;
    }
    return transaction.check(setGroupNames(groups, contact));
}

// Items that are not texts are passed over and repeated names collapse in the set, so the tags
// "a", "b", "a" give two names. A missing or non-array value gives an empty set, which stands for
// no groups.
std::set<std::string> KLDataCacheContacts::groupNamesInInformation(
    const os::Dictionary& information) {
    std::set<std::string> names;
    const os::Value* v = information.get(kKLContactInfoOrganizationalTags);
    if (const os::Array* array = v ? v->getArray() : nullptr) {
        for (const auto& item : *array) {
            if (const std::string* name = item.getString()) {
                names.insert(*name);
            }
        }
    }
    return names;
}

// Class and label must match exactly, the identifier apart from ASCII case: "ANN" and "ann" with
// one class and label are the same entry. A changed label makes the identity count as not listed,
// so it is inserted.
bool KLDataCacheContacts::listsIdentity(const os::Dictionary& stored, const KLIdentity& identity) {
    const os::Value* v = stored.get(kKLContactInfoOtherIdentities);
    const os::Array* listed = v ? v->getArray() : nullptr;
    if (!listed) {
        return false;
    }
    return std::any_of(listed->begin(), listed->end(), [&](const os::Value& e) {
        const auto k = e.getObjectAs<KLIdentity>();
        return k && k->className() == identity.className() &&
               os::equalsIgnoringASCIICase(k->identifier(), identity.identifier()) &&
               k->label() == identity.label();
    });
}

// An upsert rather than a delete and insert: a contact that exists already keeps its id, and the
// identity rows that point to it through masterrowid stay attached. Empty information is refused,
// as it would blank the names of an existing contact.
bool KLDataCacheContacts::addContactIdentity(const std::shared_ptr<KLIdentityContact>& contact,
                                             const os::Dictionary& information) {
    if (!contact || information.empty()) {
        return false;
    }
    std::lock_guard lock(*sqlLock());
    Transaction transaction(*this);
    KLDataCacheStatement s(*this,
                           "INSERT INTO contacts (identifier, displayname, firstname, lastname, "
                           "title, company) VALUES (?, ?, ?, ?, ?, ?) "
                           "ON CONFLICT (identifier) DO UPDATE SET "
                           "displayname = excluded.displayname, firstname = excluded.firstname, "
                           "lastname = excluded.lastname, title = excluded.title, "
                           "company = excluded.company RETURNING id");
    bindNameColumns(s.bindText(contact->identifier()), information);
    // The new or kept row of the contact.
    const bool stored = s.step();
    // The id has to be read before the next step, which moves the statement off this row.
    const int64_t row = stored ? s.integer(0) : kKLDataCacheRowNotFound;
    // The second step must find no further row. It runs the statement to its end, which has to
    // happen before the transaction ends, because SQLite refuses a COMMIT while a writing
    // statement is still under way.
    if (transaction.check(stored && !s.step() && !s.failed())) {
        // The answer can be dropped, since a failure inside has already been recorded in the
        // transaction and end() reports it.
        storeContactDetails(contact, row, information, transaction, {});
    }
    return transaction.end();
}

// For contacts that are not stored yet. The upsert in addContactIdentity needs a unique identifier
// column, so this plain INSERT fails for an identifier that exists already; the answer is then
// false and the stored contact stays as it was.
bool KLDataCacheContacts::addNewContactIdentity(const std::shared_ptr<KLIdentityContact>& contact,
                                                const os::Dictionary& information) {
    if (!contact || information.empty()) {
        return false;
    }
    std::lock_guard lock(*sqlLock());
    Transaction transaction(*this);
    KLDataCacheStatement s(*this,
                           "INSERT INTO contacts (identifier, displayname, firstname, lastname, "
                           "title, company) VALUES (?, ?, ?, ?, ?, ?)");
    bindNameColumns(s.bindText(contact->identifier()), information);
    if (transaction.check(s.run())) {
        // Taken before the identities go in, because each of their inserts replaces the
        // connection's last row number.
        const int64_t row = sqlite3_last_insert_rowid(database());
        for (const auto& identity : KLContact::identitiesInDetails(information)) {
            if (identity && !transaction.check(_addIdentity(identity, row))) {
                // end() rolls back here, since the failed check was recorded; the contact row
                // inserted above goes with it.
                return transaction.end();
            }
        }
        // A new row has no group members to replace.
        transaction.check(addGroupMembers(groupNamesInInformation(information), *contact));
    }
    return transaction.end();
}

// Passes no stored details, so holdsAlready answers false and the row is always written.
bool KLDataCacheContacts::updateContactIdentity(const std::shared_ptr<KLIdentityContact>& contact,
                                                const os::Dictionary& information) {
    return updateContact(contact, information, {});
}

// For a caller that has just read the contact: what it read is compared with the new information,
// and only the differences in identities and groups are written. Only pointers are passed on, so
// both objects must live until the call returns. A null storedGroups means that the groups are not
// known.
bool KLDataCacheContacts::updateContactIdentity(const std::shared_ptr<KLIdentityContact>& contact,
                                                const os::Dictionary& information,
                                                const os::Dictionary& stored,
                                                const std::set<std::string>* storedGroups) {
    return updateContact(contact, information, {&stored, storedGroups});
}

// Answers true only when an update would change nothing. Both the information and the groups must
// have been read, since an unknown part could differ.
bool KLDataCacheContacts::holdsAlready(const os::Dictionary& information, StoredDetails stored) {
    if (!stored.information || !stored.groups) {
        return false;
    }
    for (const char* key : {kKLContactInfoDisplayName, kKLContactInfoFirstName,
                            kKLContactInfoLastName, kKLContactInfoTitle, kKLContactInfoCompany}) {
        // Absent in the new information but present in the stored one counts as a difference,
        // because the UPDATE sets all five columns and would overwrite the stored text.
        if (contactInfoText(information, key) != contactInfoText(*stored.information, key)) {
            return false;
        }
    }
    // Checked in one direction only: stored identities missing from the information are no
    // difference, as an update would not remove them either. The groups below must match exactly,
    // because an update replaces them.
    for (const auto& identity : KLContact::identitiesInDetails(information)) {
        if (identity && !listsIdentity(*stored.information, *identity)) {
            return false;
        }
    }
    return groupNamesInInformation(information) == *stored.groups;
}

bool KLDataCacheContacts::updateContact(const std::shared_ptr<KLIdentityContact>& contact,
                                        const os::Dictionary& information, StoredDetails stored) {
    if (!contact) {
        return false;
    }
    // The caller has just read the contact's row: nothing to write when it
    // holds every value already.
    if (holdsAlready(information, stored)) {
        return true;
    }
    // Unlike the adds, an update accepts empty information; the five columns are then overwritten
    // with absent values and the contact's groups become an empty set.
    std::lock_guard lock(*sqlLock());
    Transaction transaction(*this);
    KLDataCacheStatement s(*this,
                           "UPDATE contacts SET displayname = ?, firstname = ?, lastname = ?, "
                           "title = ?, company = ? WHERE identifier = ? RETURNING id");
    bindNameColumns(s, information).bindText(contact->identifier());
    // The row of the contact; none when it has none.
    const bool found = s.step();
    const int64_t row = found ? s.integer(0) : kKLDataCacheRowNotFound;
    // Finding no row is not an error of the statement, so it passes this check and
    // storeContactDetails then fails on the not-found row number. When a row was found, the second
    // step has to finish the statement without another row or an error.
    if (transaction.check(!s.failed() && (!found || (!s.step() && !s.failed())))) {
        storeContactDetails(contact, row, information, transaction, stored);
    }
    return transaction.end();
}

// Each entry's own transaction joins the batch. One entry with a null contact or empty information
// therefore stops the loop and undoes the entries stored before it.
bool KLDataCacheContacts::addContactIdentities(const std::vector<ContactEntry>& contacts) {
    return writeEachInBatch(contacts, [this](const ContactEntry& entry) {
        return addContactIdentity(entry.first, entry.second);
    });
}

bool KLDataCacheContacts::removeContactIdentity(const std::shared_ptr<KLIdentityContact>& contact,
                                                bool andAllData) {
    (void)andAllData;  // the contact's own rows always go with it
    if (!contact) {
        return false;
    }
    std::lock_guard lock(*sqlLock());
    Transaction transaction(*this);
    // Looked up inside the write transaction, so the id cannot change hands before the deletes. An
    // unknown contact, or a lookup that failed, makes the removal answer false.
    const int64_t row = _rowIDForContactID(contact);
    if (!transaction.check(row != kKLDataCacheRowNotFound)) {
        return transaction.end();
    }
    // These tables know the contact by its row id, so they are cleared with the id found above.
    // The contacts row goes last, after the rows that refer to it.
    for (const char* sql : {"DELETE FROM identities WHERE masterrowid = ?",
                            "DELETE FROM identities_im WHERE masterrowid = ?",
                            "DELETE FROM identities_email WHERE masterrowid = ?",
                            "DELETE FROM identities_phone WHERE masterrowid = ?",
                            "DELETE FROM identities_favorite WHERE masterrowid = ?",
                            "DELETE FROM contacts WHERE id = ?"}) {
        KLDataCacheStatement s(*this, sql);
        s.bindInt(row);
        if (!transaction.check(s.run())) {
            return transaction.end();
        }
    }
    // These tables hold the contact's identifier text, not its row id. A failure does not stop the
    // loop, but it is recorded and the deletes above are rolled back with it.
    for (const char* sql : {"DELETE FROM group_members WHERE identifier = ?",
                            "DELETE FROM availability WHERE contact_id = ?",
                            "DELETE FROM status_messages WHERE contact_id = ?"}) {
        KLDataCacheStatement s(*this, sql);
        s.bindText(contact->identifier());
        transaction.check(s.run());
    }
    return transaction.end();
}

std::optional<os::Dictionary> KLDataCacheContacts::cachedContactInformationForContactIdentity(
    const std::shared_ptr<KLIdentityContact>& contact, bool withIdentities, bool andFavorites) {
    if (!contact) {
        return std::nullopt;
    }
    std::lock_guard lock(*sqlLock());
    // One read transaction spans the contact's row and its identities, so a write by another
    // connection between the two queries cannot mix old and new data in the answer.
    Transaction transaction(*this, Access::Read);
    os::Dictionary info;
    int64_t row = kKLDataCacheRowNotFound;
    {
        KLDataCacheStatement s(
            *this, withIdentities ? "SELECT displayname, firstname, lastname, title, company, id "
                                    "FROM contacts WHERE identifier = ? ORDER BY id DESC LIMIT 1"
                                  : "SELECT displayname, firstname, lastname FROM contacts WHERE "
                                    "identifier = ? ORDER BY id DESC LIMIT 1");
        s.bindText(contact->identifier());
        // A missing contact and a failed statement both end here with no value; an existing
        // contact without names gives a dictionary instead.
        if (!s.step()) {
            return std::nullopt;
        }
        const char* keys[] = {kKLContactInfoDisplayName, kKLContactInfoFirstName,
                              kKLContactInfoLastName, kKLContactInfoTitle, kKLContactInfoCompany};
        // Without identities only the three names are selected, so the title and the company are
        // absent from the result even when they are stored. The keys stand in the order of the
        // selected columns.
        const int columns = withIdentities ? 5 : 3;
        for (int c = 0; c < columns; ++c) {
            if (auto text = s.text(c)) {
                info.set(keys[c], std::move(*text));
            }
        }
        // Column 5 is the id and exists only in the longer SELECT. It is read inside the block,
        // while the statement still stands on the row.
        row = withIdentities ? s.integer(5) : kKLDataCacheRowNotFound;
    }
    if (withIdentities) {
        info.set(kKLContactInfoOtherIdentities,
                 KLContact::valueForIdentities(identitiesForContactRow(row, andFavorites)));
    }
    return info;
}

// Not found is also the answer for a null contact and for a failed statement, so callers cannot
// tell these apart. Called within another operation, it reads in that operation's transaction and
// sees its uncommitted writes.
int64_t KLDataCacheContacts::_rowIDForContactID(const std::shared_ptr<KLIdentityContact>& contact) {
    if (!contact) {
        return kKLDataCacheRowNotFound;
    }
    std::lock_guard lock(*sqlLock());
    Transaction transaction(*this, Access::Read);
    KLDataCacheStatement s(*this,
                           "SELECT id FROM contacts WHERE identifier = ? ORDER BY id DESC LIMIT 1");
    s.bindText(contact->identifier());
    return s.step() ? s.integer(0) : kKLDataCacheRowNotFound;
}

size_t KLDataCacheContacts::numberOfContactIdentities() {
    std::lock_guard lock(*sqlLock());
    KLDataCacheStatement s(*this, "SELECT COUNT(rowid) FROM contacts;");
    return s.step() ? static_cast<size_t>(s.integer(0)) : 0;
}

std::vector<std::shared_ptr<KLIdentityContact>> KLDataCacheContacts::allContactIdentities() {
    // Asked before the lock is taken, so that the provider's code does not run while other threads
    // wait for the store.
    const bool lastNameFirst = contactsSortOrdering() == 1;
    std::vector<std::shared_ptr<KLIdentityContact>> result;
    std::lock_guard lock(*sqlLock());
    Transaction transaction(*this, Access::Read);
    KLDataCacheStatement s(*this, "SELECT identifier FROM contacts ORDER BY " +
                                      kl_contacts_rows::contactOrder(lastNameFirst, ""));
    while (s.step()) {
        if (auto contact = contactFromIdentifier(s.text(0))) {
            result.push_back(std::move(contact));
        }
    }
    return result;
}

// Lists every readable contact with the letter of its section. For firstname "ann" and lastname
// "Bell" the sort key is "ann" and the letter "A"; with last names first they are "Bell" and "B".
// A NULL name falls back to the other name, then to displayname.
std::vector<os::Dictionary> KLDataCacheContacts::allContactGroupIdentities() {
    const bool lastNameFirst = contactsSortOrdering() != 0;
    const std::string first = lastNameFirst ? "lastname" : "firstname";
    const std::string second = lastNameFirst ? "firstname" : "lastname";
    std::vector<os::Dictionary> result;
    std::lock_guard lock(*sqlLock());
    Transaction transaction(*this, Access::Read);
    // The first ORDER BY term is 1 for letters A to Z and 0 for others, so digits, signs and
    // non-ASCII letters follow after Z. SQLite's built-in upper() changes ASCII letters only. A
    // contact without any name has a NULL letter, which sorts last in descending order.
    KLDataCacheStatement s(
        *this,
        "SELECT identifier, upper(substr(sortkey, 1, 1)) AS letter FROM "
        "(SELECT identifier, COALESCE(" +
            first + ", " + second + ", displayname) AS sortkey, " +
            kl_contacts_rows::sortName(1, lastNameFirst, "") + " AS sort1, " +
            kl_contacts_rows::sortName(2, lastNameFirst, "") +
            " AS sort2 FROM contacts) "
            "ORDER BY (letter BETWEEN 'A' AND 'Z') DESC, letter, sortkey COLLATE NOCASE, "
            "sort1 COLLATE NOCASE, sort2 COLLATE NOCASE");
    while (s.step()) {
        auto contact = contactFromIdentifier(s.text(0));
        if (!contact) {
            continue;
        }
        os::Dictionary entry;
        entry.set(kKLDataCacheGroupNameKey, s.string(1));
        entry.set(kKLDataCacheIdentityKey, os::Value(contact));
        result.push_back(std::move(entry));
    }
    return result;
}

namespace {

// A search text as a LIKE pattern's literal part: '%', '_' and the escape
// character itself are escaped with '\' (the statements say ESCAPE '\').
std::string likeLiteral(const std::string& text) {
    // The text "50%_a" becomes "50\%\_a", so it finds these very characters. Going byte by byte is
    // enough for UTF-8, whose multi-byte characters contain none of the three.
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '%' || c == '_' || c == '\\') {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    return out;
}

}  // namespace

std::vector<std::shared_ptr<KLIdentityContact>>
KLDataCacheContacts::identitiesForDisplayNameSearchString(const std::string& searchString,
                                                          size_t limit) {
    std::vector<std::shared_ptr<KLIdentityContact>> result;
    // The wildcard is added after the escaping, so it is the only one in the pattern and the
    // search finds beginnings of names. An empty text gives "%", which matches any contact with at
    // least one name that is not NULL.
    const std::string pattern = likeLiteral(searchString) + "%";
    std::lock_guard lock(*sqlLock());
    KLDataCacheStatement s(
        *this,
        "SELECT identifier FROM contacts WHERE displayname LIKE ? ESCAPE '\\' "
        "OR firstname LIKE ? ESCAPE '\\' OR lastname LIKE ? ESCAPE '\\' ORDER BY "
        "COALESCE(displayname, firstname, lastname) COLLATE NOCASE LIMIT ?");
    // SQLite takes a negative LIMIT as no limit, so a limit of 0 means all matches. The limit
    // counts rows, and a row that yields no contact still uses up one of them.
    s.bindText(pattern).bindText(pattern).bindText(pattern).bindInt(
        limit ? static_cast<int64_t>(limit) : -1);
    while (s.step()) {
        if (auto contact = contactFromIdentifier(s.text(0))) {
            result.push_back(std::move(contact));
        }
    }
    return result;
}

std::vector<os::Dictionary> KLDataCacheContacts::chatIdentitiesForSearchString(
    const std::string& searchString, size_t limit) {
    // The parts of the text between single blanks, empty ones included.
    std::vector<std::string> parts(1);
    // The text "ann  bell" with two blanks gives "ann", "" and "bell". The empty part later
    // becomes the pattern "%%", which matches any text, so extra blanks do not narrow the search.
    for (char c : searchString) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            parts.emplace_back();
        } else {
            parts.back().push_back(c);
        }
    }
    // The inner join drops identities whose masterrowid names no contact. Of the telephone
    // identities only those labelled "mobile" pass. The OR of the classes needs its parentheses,
    // since the conditions for the parts are added with AND.
    std::string sql =
        "SELECT i.classname, i.identifier, i.label, c.displayname, c.firstname, c.lastname FROM "
        "(SELECT identifier, label, masterrowid, classname FROM identities_im UNION ALL "
        "SELECT identifier, label, masterrowid, classname FROM identities_phone) AS i "
        "INNER JOIN contacts AS c ON c.id = i.masterrowid "
        "WHERE (i.classname IN ('KLIdentityZIM', 'KLIdentityMSN') OR "
        "(i.classname = 'KLIdentityTelephone' AND i.label = 'mobile'))";
    // Every part must match, but each may match in a different column: "ann bell" finds firstname
    // "Ann" with lastname "Bell". Only the number of parts shapes the statement text; their
    // contents are bound below.
    for (size_t i = 0; i < parts.size(); ++i) {
        sql +=
            " AND (c.firstname LIKE ? ESCAPE '\\' OR c.lastname LIKE ? ESCAPE '\\' OR "
            "i.identifier LIKE ? ESCAPE '\\')";
    }
    sql +=
        " ORDER BY COALESCE(c.displayname, c.firstname, c.lastname, i.identifier) "
        "COLLATE NOCASE LIMIT ?";
    std::vector<os::Dictionary> result;
    std::lock_guard lock(*sqlLock());
    KLDataCacheStatement s(*this, sql);
    // Binds in the order of the placeholders: three patterns for each part, then the limit. Two
    // parts make seven values, so a column added to the condition above needs one more binding
    // here.
    for (const auto& part : parts) {
        const std::string pattern = "%" + likeLiteral(part) + "%";
        s.bindText(pattern).bindText(pattern).bindText(pattern);
    }
    s.bindInt(limit ? static_cast<int64_t>(limit) : -1);
    while (s.step()) {
        auto identity = identityFromRow(s.text(0), s.text(1));
        if (!identity) {
            continue;
        }
        identity->setLabel(s.string(2));
        os::Dictionary entry;
        entry.set(kKLContactInfoPreferredIdentity, os::Value(identity));
        const char* keys[] = {kKLContactInfoDisplayName, kKLContactInfoFirstName,
                              kKLContactInfoLastName};
        for (int c = 0; c < 3; ++c) {
            // Column 3 is where the names start in the SELECT, in the order of the keys. Empty
            // names are left out of the entry.
            const std::string text = s.string(3 + c);
            if (!text.empty()) {
                entry.set(keys[c], text);
            }
        }
        result.push_back(std::move(entry));
    }
    return result;
}

// First finds the contact that owns the identity, then reads that contact; when there is none, the
// null contact gives no value.
std::optional<os::Dictionary> KLDataCacheContacts::contactInformationForIdentity(
    const std::shared_ptr<KLIdentity>& identity) {
    return cachedContactInformationForContactIdentity(contactIdentityForIdentity(identity));
}

// --- Identities ---

bool KLDataCacheContacts::_addIdentity(const std::shared_ptr<KLIdentity>& identity, int64_t row) {
    if (!identity) {
        return false;
    }
    // Opens no transaction of its own: inside an operation the insert belongs to that operation,
    // and called alone SQLite commits it by itself. The row is not checked here, so callers pass
    // either a real contact id or -1.
    std::lock_guard lock(*sqlLock());
    KLDataCacheStatement s(*this, std::string("INSERT INTO ") + identityTable(*identity) +
                                      " (identifier, label, masterrowid, classname) "
                                      "VALUES (?, ?, ?, ?)");
    s.bindText(identity->identifier())
        .bindText(identity->label())
        .bindInt(row)
        .bindText(identity->className());
    return s.run();
}

// An identity whose contact is null or not stored is kept under masterrowid -1. removeIdentity
// uses the same number to find such rows again.
bool KLDataCacheContacts::addIdentity(const std::shared_ptr<KLIdentity>& identity,
                                      const std::shared_ptr<KLIdentityContact>& contact) {
    std::lock_guard lock(*sqlLock());
    int64_t row = _rowIDForContactID(contact);
    if (row == kKLDataCacheRowNotFound) {
        row = -1;
    }
    return _addIdentity(identity, row);
}

// Stores an identity without naming a contact: masterrowid is not in the column list and takes the
// default of the schema. The favorite flag goes into the row's own isfavorite column here.
bool KLDataCacheContacts::addIdentity(const std::shared_ptr<KLIdentity>& identity) {
    if (!identity) {
        return false;
    }
    return runInTransaction(std::string("INSERT INTO ") + identityTable(*identity) +
                                " (identifier, isfavorite, label, classname) VALUES (?, ?, ?, ?)",
                            [&](KLDataCacheStatement& s) {
                                s.bindText(identity->identifier())
                                    .bindInt(identity->isFavorite() ? 1 : 0)
                                    .bindText(identity->label())
                                    .bindText(identity->className());
                            });
}

bool KLDataCacheContacts::removeIdentity(const std::shared_ptr<KLIdentity>& identity) {
    if (!identity) {
        return false;
    }
    std::lock_guard lock(*sqlLock());
    Transaction transaction(*this);
    // The contact and its row are settled before anything is deleted, because they decide which
    // rows go: the same identifier under another contact stays.
    const auto contact = contactIdentityForIdentity(identity);
    int64_t row = _rowIDForContactID(contact);
    if (row == kKLDataCacheRowNotFound) {
        row = -1;  // the identity's rows without a contact
    }
    const std::string table = identityTable(*identity);
    for (const std::string& sql :
         {"DELETE FROM " + table + " WHERE identifier = ? AND masterrowid = ?",
          std::string(
              "DELETE FROM identities_favorite WHERE identifier = ? AND masterrowid = ?")}) {
        KLDataCacheStatement s(*this, sql);
        s.bindText(identity->identifier()).bindInt(row);
        transaction.check(s.run());
    }
    // The presence the identity had as this contact's goes with it.
    for (const char* sql :
         {"DELETE FROM availability WHERE identifier = ? AND contact_id IS ?",
          "DELETE FROM status_messages WHERE identifier = ? AND contact_id IS ?"}) {
        KLDataCacheStatement s(*this, sql);
        s.bindText(identity->identifier()).bindIdentifier(contact);
        transaction.check(s.run());
    }
    return transaction.end();
}

// Writes the label and the favorite mark as two steps, each with its own end, and answers true
// only when both succeeded. Within a batch both join it, and the batch decides about them
// together.
bool KLDataCacheContacts::updateIdentity(const std::shared_ptr<KLIdentity>& identity) {
    if (!identity) {
        return false;
    }
    std::lock_guard lock(*sqlLock());
    bool ok;
    {
        Transaction transaction(*this);
        KLDataCacheStatement s(*this, std::string("UPDATE ") + identityTable(*identity) +
                                          " SET label = ? WHERE identifier = ?");
        // The contact is not part of the condition, so each row of this identifier in the table
        // gets the new label.
        s.bindText(identity->label()).bindText(identity->identifier());
        transaction.check(s.run());
        ok = transaction.end();
    }
    if (identity->isFavorite()) {
        int64_t row = _rowIDForContactID(contactIdentityForIdentity(identity));
        if (row == kKLDataCacheRowNotFound) {
            row = -1;
        }
        Transaction transaction(*this);
        KLDataCacheStatement s(*this,
                               "INSERT INTO identities_favorite (identifier, label, masterrowid, "
                               "classname) VALUES (?, ?, ?, ?)");
        s.bindText(identity->identifier())
            .bindText(identity->label())
            .bindInt(row)
            .bindText(identity->className());
        transaction.check(s.run());
        // The earlier result stands on the right, so that end() runs even when the label could not
        // be stored; with the operands swapped it would be skipped.
        ok = transaction.end() && ok;
    } else {
        // Takes the mark away under every contact, as only the identifier is compared. A single
        // statement is atomic by itself and needs no transaction here.
        KLDataCacheStatement s(*this, "DELETE FROM identities_favorite WHERE identifier = ?");
        s.bindText(identity->identifier());
        ok = s.run() && ok;
    }
    return ok;
}

KLIdentitySet KLDataCacheContacts::identitiesForContactIdentity(
    const std::shared_ptr<KLIdentityContact>& contact, bool withFavorites) {
    std::lock_guard lock(*sqlLock());
    // Covers the lookup of the row and the query for its identities, so that both see the same
    // state of the file.
    Transaction transaction(*this, Access::Read);
    return identitiesForContactRow(_rowIDForContactID(contact), withFavorites);
}

KLIdentitySet KLDataCacheContacts::identitiesForContactRow(int64_t row, bool withFavorites) {
    KLIdentitySet result;
    // The not-found number is a plain integer and could be bound like any other, so it is sorted
    // out before a query runs.
    if (row == kKLDataCacheRowNotFound) {
        return result;
    }
    std::lock_guard lock(*sqlLock());
    std::string sql = "SELECT u.classname, u.identifier, u.label";
    // Both variants supply a fourth column, so the loop can read column 3 either way. An identity
    // counts as a favorite when its identifier is marked at all, whichever contact the mark was
    // stored with.
    sql += withFavorites ? ", EXISTS (SELECT 1 FROM identities_favorite AS f WHERE "
                           "f.identifier = u.identifier)"
                         : ", 0";
    sql +=
        " FROM (SELECT identifier, label, classname FROM identities WHERE masterrowid = ? "
        "UNION ALL SELECT identifier, label, classname FROM identities_im WHERE masterrowid = ? "
        "UNION ALL SELECT identifier, label, classname FROM identities_email WHERE masterrowid = ? "
        "UNION ALL SELECT identifier, label, classname FROM identities_phone WHERE masterrowid = ?"
        ") AS u";
    KLDataCacheStatement s(*this, sql);
    // Each of the four inner SELECTs has its own placeholder for the same row id; a further table
    // in the union needs a further binding.
    s.bindInt(row).bindInt(row).bindInt(row).bindInt(row);
    while (s.step()) {
        if (auto identity = identityWithLabel(s, 0, 1, 2, s.integer(3) != 0)) {
            result.insert(std::move(identity));
        }
    }
    return result;
}

std::vector<std::shared_ptr<KLIdentity>> KLDataCacheContacts::identitiesOfClass(
    const KLIdentityClass& identityClass, const std::shared_ptr<KLIdentityContact>& contact) {
    std::vector<std::shared_ptr<KLIdentity>> result;
    std::lock_guard lock(*sqlLock());
    const int64_t row = _rowIDForContactID(contact);
    if (row == kKLDataCacheRowNotFound) {
        return result;
    }
    // Only a name from the fixed list gets into the statement text; a class with another table
    // name is looked up in "identities", just where identityTable puts its identities.
    std::string table = "identities";
    for (const auto& t : _identityTables()) {
        if (identityClass.tableName() == t) {
            table = t;
        }
    }
    // The class name is compared as well as the contact, because one table can hold identities of
    // several classes.
    KLDataCacheStatement s(*this,
                           "SELECT t.classname, t.identifier, t.label, EXISTS (SELECT 1 FROM "
                           "identities_favorite AS f WHERE f.identifier = t.identifier) FROM " +
                               table + " AS t WHERE t.masterrowid = ? AND t.classname = ?");
    s.bindInt(row).bindText(identityClass.name());
    while (s.step()) {
        if (auto identity = identityWithLabel(s, 0, 1, 2, s.integer(3) != 0)) {
            result.push_back(std::move(identity));
        }
    }
    return result;
}

// The query behind this has no ORDER BY, so with several identities of the class the one SQLite
// happens to return first is taken.
std::shared_ptr<KLIdentity> KLDataCacheContacts::identityOfClass(
    const KLIdentityClass& identityClass, const std::shared_ptr<KLIdentityContact>& contact) {
    auto identities = identitiesOfClass(identityClass, contact);
    return identities.empty() ? nullptr : identities.front();
}

// Does not look at masterrowid, so identities without a contact are included. The table is chosen
// by the same rule as in identitiesOfClass.
KLIdentitySet KLDataCacheContacts::allIdentitiesOfType(const KLIdentityClass& identityClass) {
    KLIdentitySet result;
    std::string table = "identities";
    for (const auto& t : _identityTables()) {
        if (identityClass.tableName() == t) {
            table = t;
        }
    }
    std::lock_guard lock(*sqlLock());
    KLDataCacheStatement s(*this,
                           "SELECT t.classname, t.identifier, t.label, EXISTS (SELECT 1 FROM "
                           "identities_favorite AS f WHERE f.identifier = t.identifier) FROM " +
                               table + " AS t WHERE t.classname = ?");
    s.bindText(identityClass.name());
    while (s.step()) {
        if (auto identity = identityWithLabel(s, 0, 1, 2, s.integer(3) != 0)) {
            result.insert(std::move(identity));
        }
    }
    return result;
}

std::vector<std::shared_ptr<KLIdentity>> KLDataCacheContacts::allIMIdentities() {
    std::vector<std::shared_ptr<KLIdentity>> result;
    std::lock_guard lock(*sqlLock());
    KLDataCacheStatement s(*this, "SELECT classname, identifier, label FROM identities_im");
    while (s.step()) {
        // Favorites are not looked up in this query; each identity comes back unmarked even when
        // identities_favorite names it.
        if (auto identity = identityWithLabel(s, 0, 1, 2, false)) {
            result.push_back(std::move(identity));
        }
    }
    return result;
}

// Collects the rows of the four identity tables, with or without a contact, into one set. The
// favorite marks are not read, so each identity is returned unmarked.
KLIdentitySet KLDataCacheContacts::allUniqueIdentities() {
    KLIdentitySet result;
    std::lock_guard lock(*sqlLock());
    Transaction transaction(*this, Access::Read);
    KLDataCacheStatement s(*this,
                           "SELECT classname, identifier, label FROM identities UNION ALL "
                           "SELECT classname, identifier, label FROM identities_im UNION ALL "
                           "SELECT classname, identifier, label FROM identities_email UNION ALL "
                           "SELECT classname, identifier, label FROM identities_phone");
    while (s.step()) {
        if (auto identity = identityWithLabel(s, 0, 1, 2, false)) {
            result.insert(std::move(identity));
        }
    }
    return result;
}

// Counts rows, not distinct identities: an identifier stored under two contacts counts twice. The
// number can therefore exceed the size of allUniqueIdentities, which also leaves out rows that
// yield no object.
size_t KLDataCacheContacts::numberOfUniqueIdentities() {
    std::lock_guard lock(*sqlLock());
    KLDataCacheStatement s(*this,
                           "SELECT (SELECT COUNT(*) FROM identities) + "
                           "(SELECT COUNT(*) FROM identities_im) + "
                           "(SELECT COUNT(*) FROM identities_email) + "
                           "(SELECT COUNT(*) FROM identities_phone)");
    return s.step() ? static_cast<size_t>(s.integer(0)) : 0;
}

// May be called again at any time, since indexes that exist already are left alone. SQLite creates
// indexes within transactions, so when one of them fails, those made before it in this call are
// rolled back too.
bool KLDataCacheContacts::buildIndexes() {
    std::lock_guard lock(*sqlLock());
    Transaction transaction(*this);
    for (const char* sql :
         {"CREATE INDEX IF NOT EXISTS identity_index ON identities (identifier);",
          "CREATE INDEX IF NOT EXISTS identity_email_index ON identities_email (identifier);",
          "CREATE INDEX IF NOT EXISTS identity_phone_index ON identities_phone (identifier);",
          "CREATE INDEX IF NOT EXISTS contacts_displayname_index ON contacts (displayname);",
          "CREATE INDEX IF NOT EXISTS group_members_index ON group_members (identifier);"}) {
        transaction.check(execute(sql));
    }
    return transaction.end();
}

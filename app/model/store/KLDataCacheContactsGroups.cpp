// The contacts store's favourites, contact groups, buddy-list groups and
// block list.

#include "app/model/KLIdentityContact.h"
#include "app/model/KLIdentityIM.h"
#include "app/model/store/KLDataCacheContacts.h"
#include "app/model/store/KLDataCacheContactsRows.h"
#include "app/model/store/KLDataCacheStatement.h"

using kl_contacts_rows::contactFromIdentifier;
using kl_contacts_rows::identityFromRow;

namespace {

// Reads and writes favourites, contact groups, messenger groups and blocked identities as rows of
// the contacts database, turning result rows into identities, contacts or plain names. Methods
// hold the lock from sqlLock() while a statement runs, and those that take an identity or contact
// to write, or to look up names or a block, check it for null first. Writes that may need several
// statements run inside a Transaction, while single deletes and block list changes run directly.
// The lock is taken again in nested calls, so it has to be re-entrant. Contacts and identities
// that cannot be rebuilt from their row are left out of results.
KLIdentitySet favoriteRows(KLDataCacheStatement& s) {
    KLIdentitySet result;
    while (s.step()) {
        // The class name comes last in the favourites queries but first in this call, so both
        // SELECT lists must keep the order identifier, label, classname.
        auto identity = identityFromRow(s.text(2), s.text(0));
        if (identity) {
            // Label and favourite flag have to be set before the insert, which moves the pointer
            // away.
            identity->setLabel(s.string(1));
            identity->setIsFavorite(true);
            result.insert(std::move(identity));
        }
    }
    return result;
}

// Collects column 0 of each row. Rows without a text are skipped, and the set merges repeated
// values, which lets callers query without DISTINCT.
std::set<std::string> textRows(KLDataCacheStatement& s) {
    std::set<std::string> result;
    while (s.step()) {
        if (auto text = s.text(0)) {
            result.insert(std::move(*text));
        }
    }
    return result;
}

}  // namespace

// --- Favourites ---

KLIdentitySet KLDataCacheContacts::favorites() {
    std::lock_guard lock(*sqlLock());
    KLDataCacheStatement s(*this, "SELECT identifier, label, classname FROM identities_favorite");
    return favoriteRows(s);
}

KLIdentitySet KLDataCacheContacts::favoriteIdentiesForContactWithIdentity(
    const std::shared_ptr<KLIdentityContact>& contact) {
    std::lock_guard lock(*sqlLock());
    const int64_t row = _rowIDForContactID(contact);
    // A contact without a row has no favourites to look up, and the not-found marker must not be
    // bound as if it were a row id.
    if (row == kKLDataCacheRowNotFound) {
        return {};
    }
    KLDataCacheStatement s(*this,
                           "SELECT identifier, label, classname FROM identities_favorite "
                           "WHERE masterrowid = ?");
    s.bindInt(row);
    return favoriteRows(s);
}

std::vector<std::shared_ptr<KLIdentityContact>> KLDataCacheContacts::favoriteContactIdentities() {
    std::vector<std::shared_ptr<KLIdentityContact>> result;
    std::lock_guard lock(*sqlLock());
    // DISTINCT gives one row per contact: a contact with three favourite identities is returned
    // once. There is no ORDER BY, so callers cannot rely on the order.
    KLDataCacheStatement s(*this,
                           "SELECT distinct(contacts.identifier) FROM identities_favorite "
                           "INNER JOIN contacts ON masterrowid=contacts.rowid;");
    while (s.step()) {
        if (auto contact = contactFromIdentifier(s.text(0))) {
            result.push_back(std::move(contact));
        }
    }
    return result;
}

// --- Contact groups ---

std::set<std::string> KLDataCacheContacts::groupNames() {
    std::lock_guard lock(*sqlLock());
    KLDataCacheStatement s(*this, "SELECT name FROM groups");
    return textRows(s);
}

// Replaces the whole list of group names, so an empty set leaves no groups. Only the groups table
// is written here; memberships in group_members are not touched.
bool KLDataCacheContacts::setGroupNames(const std::set<std::string>& names) {
    std::lock_guard lock(*sqlLock());
    Transaction transaction(*this);
    transaction.check(execute("DELETE FROM groups"));
    for (const auto& name : names) {
        KLDataCacheStatement s(*this, "INSERT INTO groups (name) VALUES (?)");
        s.bindText(name);
        // The first failed insert ends the loop, and the caller learns the outcome from end().
        if (!transaction.check(s.run())) {
            break;
        }
    }
    return transaction.end();
}

std::set<std::string> KLDataCacheContacts::groupNamesForContactIdentity(
    const std::shared_ptr<KLIdentityContact>& contact) {
    if (!contact) {
        return {};
    }
    std::lock_guard lock(*sqlLock());
    KLDataCacheStatement s(*this, "SELECT group_name FROM group_members WHERE identifier = ?");
    s.bindText(contact->identifier());
    return textRows(s);
}

// Replaces the memberships of one contact: with rows for A and B, passing B and C deletes both
// rows and then inserts B and C. An empty set just removes the contact from its groups. The names
// are not checked against the groups table.
bool KLDataCacheContacts::setGroupNames(const std::set<std::string>& names,
                                        const std::shared_ptr<KLIdentityContact>& contact) {
    if (!contact) {
        return false;
    }
    std::lock_guard lock(*sqlLock());
    // Joins the transaction of the contact writers that call it.
    Transaction transaction(*this);
    KLDataCacheStatement d(*this, "DELETE FROM group_members where identifier=?");
    d.bindText(contact->identifier());
    // New rows are added only once the old ones are gone; otherwise old and new memberships would
    // mix.
    if (transaction.check(d.run())) {
        transaction.check(addGroupMembers(names, *contact));
    }
    return transaction.end();
}

// Inserts one row per name and stops at the first failure. It neither deletes old rows nor opens a
// transaction, so after a false result earlier names may already be inserted, and undoing them is
// up to the caller's transaction.
bool KLDataCacheContacts::addGroupMembers(const std::set<std::string>& names,
                                          const KLIdentityContact& contact) {
    std::lock_guard lock(*sqlLock());
    for (const auto& name : names) {
        KLDataCacheStatement s(*this,
                               "INSERT INTO group_members (identifier, group_name) VALUES (?, ?)");
        s.bindText(contact.identifier()).bindText(name);
        if (!s.run()) {
            return false;
        }
    }
    return true;
}

std::vector<std::shared_ptr<KLIdentityContact>> KLDataCacheContacts::contactIdentitiesForGroupName(
    const std::string& name) {
    // Only the setting 1 sorts by last name first; other values give the first-name order.
    const bool lastNameFirst = contactsSortOrdering() == 1;
    std::vector<std::shared_ptr<KLIdentityContact>> result;
    std::lock_guard lock(*sqlLock());
    // The IN subquery returns a contact once even if its membership row is repeated, and members
    // without a row in contacts do not appear.
    KLDataCacheStatement s(*this,
                           "SELECT c.identifier FROM contacts AS c WHERE c.identifier IN "
                           "(SELECT identifier FROM group_members WHERE group_name = ?) ORDER BY " +
                               kl_contacts_rows::contactOrder(lastNameFirst, "c."));
    s.bindText(name);
    while (s.step()) {
        if (auto contact = contactFromIdentifier(s.text(0))) {
            result.push_back(std::move(contact));
        }
    }
    return result;
}

// --- Buddy-list groups of messenger identities ---

std::set<std::string> KLDataCacheContacts::messengerGroupNames() {
    std::lock_guard lock(*sqlLock());
    // One row comes back per membership, so a group with three members yields its name three
    // times; textRows reduces that to one.
    KLDataCacheStatement s(*this, "SELECT group_name FROM messenger_group_members");
    return textRows(s);
}

std::set<std::string> KLDataCacheContacts::messengerGroupNamesForIdentity(
    const std::shared_ptr<KLIdentity>& identity) {
    if (!identity) {
        return {};
    }
    std::lock_guard lock(*sqlLock());
    KLDataCacheStatement s(*this,
                           "SELECT group_name FROM messenger_group_members WHERE identifier = ?");
    s.bindText(identity->identifier());
    return textRows(s);
}

// Adds memberships for the identity and, unlike the contact version of setGroupNames, issues no
// DELETE first. A caller that wants to replace the groups has to call
// deleteMessengerGroupNamesForIdentity before this.
bool KLDataCacheContacts::setMessengerGroupNames(const std::set<std::string>& names,
                                                 const std::shared_ptr<KLIdentity>& identity) {
    if (!identity) {
        return false;
    }
    std::lock_guard lock(*sqlLock());
    Transaction transaction(*this);
    for (const auto& name : names) {
        KLDataCacheStatement s(*this,
                               "INSERT INTO messenger_group_members (identifier, group_name) "
                               "VALUES (?, ?)");
        s.bindText(identity->identifier()).bindText(name);
        if (!transaction.check(s.run())) {
            break;
        }
    }
    return transaction.end();
}

bool KLDataCacheContacts::setMessengerGroupNames(const std::vector<MessengerGroups>& groups) {
    // Each entry holds the identity first and its names second, the reverse of the parameter order
    // of the method called here.
    return writeEachInBatch(groups, [this](const MessengerGroups& entry) {
        return setMessengerGroupNames(entry.second, entry.first);
    });
}

bool KLDataCacheContacts::deleteMessengerGroupNamesForIdentity(
    const std::shared_ptr<KLIdentity>& identity) {
    if (!identity) {
        return false;
    }
    std::lock_guard lock(*sqlLock());
    KLDataCacheStatement s(*this, "DELETE FROM messenger_group_members WHERE identifier = ?");
    s.bindText(identity->identifier());
    return s.run();
}

bool KLDataCacheContacts::resetMessengerGroups() {
    std::lock_guard lock(*sqlLock());
    return execute("DELETE FROM messenger_group_members");
}

// Lists a group's members by the names of their contacts. The LEFT JOINs keep members that have no
// messenger identity row or contact, and GROUP BY returns an identifier once even if it joins to
// several contacts. MIN then picks the name to sort by: for sort names "Zoe" and "anna" it takes
// "anna", as case is ignored. The identifier comes last to settle ties.
std::vector<std::shared_ptr<KLIdentityIM>> KLDataCacheContacts::messengerIdentitiesForGroupNamed(
    const std::string& name) {
    const bool lastNameFirst = contactsSortOrdering() == 1;
    const auto first = kl_contacts_rows::sortName(1, lastNameFirst, "c.");
    const auto second = kl_contacts_rows::sortName(2, lastNameFirst, "c.");
    std::vector<std::shared_ptr<KLIdentityIM>> result;
    std::lock_guard lock(*sqlLock());
    KLDataCacheStatement s(
        *this,
        "SELECT m.identifier FROM messenger_group_members AS m "
        "LEFT JOIN identities_im AS i ON i.identifier = m.identifier "
        "LEFT JOIN contacts AS c ON c.id = i.masterrowid "
        "WHERE m.group_name = ? AND m.identifier <> '' GROUP BY m.identifier ORDER BY "
        "MIN(" +
            first + " COLLATE NOCASE), MIN(" + second +
            " COLLATE NOCASE), MIN(c.displayname COLLATE NOCASE), m.identifier");
    s.bindText(name);
    while (s.step()) {
        if (auto identity = KLIdentityIM::identityWithRawIdentifier(s.string(0))) {
            result.push_back(std::move(identity));
        }
    }
    return result;
}

// Builds one dictionary per joined row, so an identity in two groups gives two entries. The INNER
// JOINs leave out identities that lack an availability row, a status row or a contact, and the
// contact is found through the availability row's contact_id. Rows are ordered by group, ignoring
// case, then by contact name.
std::vector<os::Dictionary> KLDataCacheContacts::messengerGroupIdentities() {
    const bool lastNameFirst = contactsSortOrdering() == 1;
    std::vector<os::Dictionary> result;
    std::lock_guard lock(*sqlLock());
    KLDataCacheStatement s(
        *this,
        "SELECT m.identifier, c.firstname, c.lastname, m.group_name, a.availability, "
        "s.status_message FROM messenger_group_members AS m "
        "INNER JOIN availability AS a ON a.identifier = m.identifier "
        "INNER JOIN status_messages AS s ON s.identifier = m.identifier "
        "INNER JOIN contacts AS c ON c.identifier = a.contact_id "
        "ORDER BY m.group_name COLLATE NOCASE, " +
            kl_contacts_rows::contactOrder(lastNameFirst, "c."));
    while (s.step()) {
        const std::string identifier = s.string(0);
        const std::string group = s.string(3);
        // An entry needs both an identity and a group to be placed in a list, so rows missing
        // either are passed over.
        if (identifier.empty() || group.empty()) {
            continue;
        }
        auto identity = KLIdentityIM::identityWithRawIdentifier(identifier);
        if (!identity) {
            continue;
        }
        // The availability and names come from the joined row, so the identity carries them
        // without further lookups.
        identity->setAvailability(static_cast<int32_t>(s.integer(4)));
        identity->setFirstName(s.string(1));
        identity->setLastName(s.string(2));
        os::Dictionary entry;
        entry.set(kKLDataCacheIdentityKey, os::Value(identity));
        entry.set(kKLDataCacheGroupNameKey, group);
        // The status key is set only when there is a text; readers must expect it to be absent.
        if (auto status = s.text(5)) {
            entry.set(kKLDataCacheStatusMessageKey, std::move(*status));
        }
        result.push_back(std::move(entry));
    }
    return result;
}

// --- Block list ---

bool KLDataCacheContacts::blockIdentity(const std::shared_ptr<KLIdentity>& identity) {
    if (!identity) {
        return false;
    }
    std::lock_guard lock(*sqlLock());
    // The class name is stored beside the identifier because blockedIdentities needs both to
    // rebuild the identity.
    KLDataCacheStatement s(*this,
                           "INSERT INTO blocked_identities (identifier, classname) VALUES (?, ?)");
    s.bindText(identity->identifier()).bindText(identity->className());
    return s.run();
}

bool KLDataCacheContacts::unblockIdentity(const std::shared_ptr<KLIdentity>& identity) {
    if (!identity) {
        return false;
    }
    std::lock_guard lock(*sqlLock());
    // Matches on the identifier alone, so blocked rows of different classes that share it are
    // removed together.
    KLDataCacheStatement s(*this, "DELETE FROM blocked_identities WHERE identifier = ?");
    s.bindText(identity->identifier());
    return s.run();
}

bool KLDataCacheContacts::unblockAllIdentities() {
    std::lock_guard lock(*sqlLock());
    return execute("DELETE FROM blocked_identities");
}

// Tests for a row with this identifier, whatever its class. A null identity counts as not blocked.
bool KLDataCacheContacts::isIdentityBlocked(const std::shared_ptr<KLIdentity>& identity) {
    if (!identity) {
        return false;
    }
    std::lock_guard lock(*sqlLock());
    KLDataCacheStatement s(*this, "SELECT 1 FROM blocked_identities WHERE identifier = ? LIMIT 1");
    s.bindText(identity->identifier());
    return s.step();
}

std::vector<std::shared_ptr<KLIdentity>> KLDataCacheContacts::blockedIdentities() {
    std::vector<std::shared_ptr<KLIdentity>> result;
    std::lock_guard lock(*sqlLock());
    KLDataCacheStatement s(*this, "SELECT identifier, classname FROM blocked_identities");
    while (s.step()) {
        // Here too the class name is passed first, although it is the second column. A row that
        // gives no identity is skipped, so the list can be shorter than the table.
        if (auto identity = identityFromRow(s.text(1), s.text(0))) {
            result.push_back(std::move(identity));
        }
    }
    return result;
}

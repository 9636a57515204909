// The contacts store's availability, status messages and call records, and
// its one-statement writes.

#include "app/model/KLAvailability.h"
#include "app/model/KLIdentityContact.h"
#include "app/model/store/KLDataCacheContacts.h"
#include "app/model/store/KLDataCacheStatement.h"
#include "app/model/store/ZMediaCallRecord.h"

// Stores and reads availability, status messages and call records. Single inserts for availability
// and status go through runInTransaction, which takes the lock, prepares the SQL, lets the
// caller's function bind the values, and runs the statement in a transaction. Call records use a
// transaction of their own that spans the whole list. Lookups by identity take the row with the
// highest row id, while lookups by contact choose among the rows of all its identities.
bool KLDataCacheContacts::runInTransaction(const std::string& sql,
                                           const std::function<void(KLDataCacheStatement&)>& bind) {
    std::lock_guard lock(*sqlLock());
    Transaction transaction(*this);
    KLDataCacheStatement s(*this, sql);
    // The function is called here and not kept, which is why callers can capture their arguments
    // by reference. It must bind the values in the order of the placeholders.
    bind(s);
    transaction.check(s.run());
    return transaction.end();
}

// --- Availability ---

bool KLDataCacheContacts::setAvailability(int32_t availability,
                                          const std::shared_ptr<KLIdentity>& identity,
                                          const std::shared_ptr<KLIdentityContact>& contact) {
    if (!identity) {
        return false;
    }
    return runInTransaction(
        "INSERT INTO availability (contact_id, identifier, availability, date) "
        "VALUES (?, ?, ?, ?)",
        [&](KLDataCacheStatement& s) {
            // The contact may be null, as the overload below passes on whatever its lookup finds.
            s.bindIdentifier(contact)
                .bindText(identity->identifier())
                .bindInt(availability)
                .bindDouble(os::Date::now().timeIntervalSinceReferenceDate());
        });
}

// Finds the contact itself and then stores the value. The lock is held across both steps, so no
// other holder of it can change the contact in between; both calls lock again, which needs a
// re-entrant lock. A null identity finds no contact and ends as false in the other overload.
bool KLDataCacheContacts::setAvailability(int32_t availability,
                                          const std::shared_ptr<KLIdentity>& identity) {
    std::lock_guard lock(*sqlLock());
    return setAvailability(availability, identity, contactIdentityForIdentity(identity));
}

int32_t KLDataCacheContacts::availabilityForIdentity(const std::shared_ptr<KLIdentity>& identity) {
    if (!identity) {
        return kKLAvailabilityOffline;
    }
    std::lock_guard lock(*sqlLock());
    Transaction transaction(*this, Access::Read);
    KLDataCacheStatement s(*this,
                           "SELECT availability FROM availability WHERE identifier = ? "
                           "ORDER BY rowid DESC LIMIT 1");
    s.bindText(identity->identifier());
    // An identity with no stored row counts as offline, the same as a null one.
    return s.step() ? static_cast<int32_t>(s.integer(0)) : kKLAvailabilityOffline;
}

// Combines the availability of a contact's identities by taking the lowest value. The two empty
// cases differ: a null contact is offline, while a contact with no rows gives
// kKLAvailabilitySMSWithoutText.
int32_t KLDataCacheContacts::availabilityForContactIdentity(
    const std::shared_ptr<KLIdentityContact>& contact) {
    if (!contact) {
        return kKLAvailabilityOffline;
    }
    std::lock_guard lock(*sqlLock());
    Transaction transaction(*this, Access::Read);
    // The mask makes the database order match the unsigned comparison below: -1 becomes 4294967295
    // and sorts last, so of -1 and 2 the row with 2 is read. If -1 is the only value, the check
    // below turns it into offline.
    KLDataCacheStatement s(*this,
                           "SELECT availability FROM availability WHERE contact_id = ? "
                           "ORDER BY (availability & 4294967295) ASC LIMIT 1");
    s.bindText(contact->identifier());
    if (!s.step()) {
        return kKLAvailabilitySMSWithoutText;
    }
    // The lowest value, compared as unsigned 32-bit numbers (so that -1,
    // unknown, does not win over a real value), at most offline.
    const auto value = static_cast<uint32_t>(s.integer(0));
    return value < static_cast<uint32_t>(kKLAvailabilityOffline) ? static_cast<int32_t>(value)
                                                                 : kKLAvailabilityOffline;
}

bool KLDataCacheContacts::resetAvailability() {
    std::lock_guard lock(*sqlLock());
    // Overwrites the value but keeps the rows, so contacts that had a row do not fall into the
    // no-row case of availabilityForContactIdentity.
    return execute("UPDATE availability SET availability = 5");
}

// --- Status messages ---

bool KLDataCacheContacts::setStatusMessage(const std::optional<std::string>& text, os::Date date,
                                           const std::shared_ptr<KLIdentity>& identity,
                                           const std::shared_ptr<KLIdentityContact>& contact) {
    if (!identity) {
        return false;
    }
    return runInTransaction(
        "INSERT INTO status_messages (status_message, date, contact_id, identifier) "
        "VALUES (?, ?, ?, ?)",
        [&](KLDataCacheStatement& s) {
            s.bindText(text)
                .bindDouble(date.timeIntervalSinceReferenceDate())
                .bindIdentifier(contact)
                .bindText(identity->identifier());
        });
}

std::optional<std::string> KLDataCacheContacts::statusMessageForIdentity(
    const std::shared_ptr<KLIdentity>& identity) {
    if (!identity) {
        return std::nullopt;
    }
    std::lock_guard lock(*sqlLock());
    Transaction transaction(*this, Access::Read);
    KLDataCacheStatement s(*this,
                           "SELECT status_message FROM status_messages WHERE identifier = ? "
                           "ORDER BY rowid DESC LIMIT 1");
    s.bindText(identity->identifier());
    // No row and a row without a text both come back as nullopt, so callers cannot tell them
    // apart.
    return s.step() ? s.text(0) : std::nullopt;
}

std::optional<std::string> KLDataCacheContacts::statusMessageForContactID(
    const std::shared_ptr<KLIdentityContact>& contact) {
    if (!contact) {
        return std::nullopt;
    }
    std::lock_guard lock(*sqlLock());
    // The message date decides here, and the row id only breaks ties. If a message dated 200 is
    // stored before one dated 100, this returns the first, whereas statusMessageForIdentity goes
    // by row id alone.
    KLDataCacheStatement s(*this,
                           "SELECT status_message FROM status_messages WHERE contact_id = ? "
                           "ORDER BY date DESC, rowid DESC LIMIT 1");
    s.bindText(contact->identifier());
    return s.step() ? s.text(0) : std::nullopt;
}

// --- Call records ---

namespace {

// The ID as shown of a caller or receiver; none without one.
std::optional<std::string> displayIDOf(const std::shared_ptr<ZMediaIdentity>& identity) {
    return identity ? std::optional<std::string>(identity->displayID()) : std::nullopt;
}

}  // namespace

// Inserts the records in one transaction, in list order. Null records are skipped without counting
// as a failure, and the first failed insert stops the loop.
bool KLDataCacheContacts::addCallRecords(
    const std::vector<std::shared_ptr<ZMediaCallRecord>>& records) {
    std::lock_guard lock(*sqlLock());
    Transaction transaction(*this);
    for (const auto& record : records) {
        if (!record) {
            continue;
        }
        KLDataCacheStatement s(*this,
                               "INSERT INTO call_records (caller,receiver,time,duration,call_type,"
                               "call_event) VALUES (?, ?, ?, ?, ?, ?)");
        // The binding order must follow the column list. Call times are stored as seconds since
        // 1970, unlike the availability and status dates, which count from the reference date, so
        // the two cannot be compared directly.
        s.bindText(displayIDOf(record->sender()))
            .bindText(displayIDOf(record->recipient()))
            .bindDouble(record->date().timeIntervalSince1970())
            .bindDouble(record->duration())
            .bindInt(record->callType())
            .bindInt(record->recordType());
        if (!transaction.check(s.run())) {
            break;
        }
    }
    return transaction.end();
}

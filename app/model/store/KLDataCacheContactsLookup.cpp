// The contacts store's lookups of the contact that identities belong to.

#include <algorithm>
#include <map>
#include <mutex>

#include "app/model/KLIdentityContact.h"
#include "app/model/store/KLDataCacheContacts.h"
#include "app/model/store/KLDataCacheContactsRows.h"
#include "app/model/store/KLDataCacheStatement.h"

using kl_contacts_rows::contactFromIdentifier;
using kl_contacts_rows::identityTable;
using kl_contacts_rows::identityWithLabel;

namespace {

// "identifier IN (?, ?, ...)" for n values.
std::string inList(const std::string& column, size_t n) {
    std::string sql = column + " IN (";
    for (size_t i = 0; i < n; ++i) {
        sql += i ? ", ?" : "?";
    }
    return sql + ")";
}

constexpr size_t kInListChunk = 200;

// The identities of a set that one statement looks up.
constexpr size_t kSetLookupChunk = 32;

// The set lookup's statement for n identifiers: for each table in order
// and each identifier, the rows of that identifier (an index probe, no
// IN list: SQLite would build a temporary table for one), with their
// contact, leaving out the parts of an address.
std::string makeSetLookupSql(const std::vector<std::string>& tables, size_t n) {
    std::string sql;
    for (size_t t = 0; t < tables.size(); ++t) {
        for (size_t i = 0; i < n; ++i) {
            sql += sql.empty() ? "SELECT " : " UNION ALL SELECT ";
            sql += std::to_string(t) + ", t.classname, t.identifier, t.label, c.identifier FROM " +
                   tables[t] +
                   " AS t INNER JOIN contacts AS c ON t.masterrowid = c.id WHERE t.identifier = ?"
                   " AND t.classname <> 'KLIdentityApartment' AND t.classname <> 'KLIdentityCity'"
                   " AND t.classname <> 'KLIdentityCountry' AND t.classname <> 'KLIdentityState'"
                   " AND t.classname <> 'KLIdentityStreet1' AND t.classname <> 'KLIdentityStreet2'"
                   " AND t.classname <> 'KLIdentityZip'";
        }
    }
    return sql;
}

// The texts, each made once, when first needed.
const std::string& setLookupSql(const std::vector<std::string>& tables, size_t n) {
    static std::mutex mutex;
    static std::map<size_t, std::string> texts;
    std::lock_guard lock(mutex);
    auto& text = texts[n];
    if (text.empty()) {
        text = makeSetLookupSql(tables, n);
    }
    return text;
}

}  // namespace

std::shared_ptr<KLIdentityContact> KLDataCacheContacts::contactIdentityForIdentity(
    const std::shared_ptr<KLIdentity>& identity) {
    if (!identity) {
        return nullptr;
    }
    if (auto contact = std::dynamic_pointer_cast<KLIdentityContact>(identity)) {
        return contact;
    }
    const std::string table = identityTable(*identity);
    std::lock_guard lock(*sqlLock());
    Transaction transaction(*this, Access::Read);
    // The newest row (the aggregate's bare column is taken from the row of
    // the largest row id: no sorting).
    KLDataCacheStatement s(*this, "SELECT contacts.identifier, MAX(" + table + ".rowid) FROM " +
                                      table + " INNER JOIN contacts ON " + table +
                                      ".masterrowid = contacts.id WHERE " + table +
                                      ".identifier = ?");
    s.bindText(identity->identifier());
    return s.step() ? contactFromIdentifier(s.text(0)) : nullptr;
}

std::shared_ptr<KLIdentityContact> KLDataCacheContacts::contactIdentityForUniqueIdentitiesFromSet(
    const KLIdentitySet& identities, std::shared_ptr<KLIdentity>* matched) {
    if (matched) {
        *matched = nullptr;
    }
    if (identities.empty()) {
        return nullptr;
    }
    std::vector<std::string> identifiers;
    for (const auto& identity : identities) {
        if (identity) {
            identifiers.push_back(identity->identifier());
        }
    }
    // One statement per chunk of identifiers: an index probe per identifier
    // and table ("o" the table's place), so that SQLite builds no temporary
    // table; the first table that holds one of them answers.
    const auto& tables = _identityTables();
    std::lock_guard lock(*sqlLock());
    int64_t best = static_cast<int64_t>(tables.size());
    std::shared_ptr<KLIdentityContact> answer;
    for (size_t start = 0; start < identifiers.size() && best > 0; start += kSetLookupChunk) {
        const size_t n = std::min(kSetLookupChunk, identifiers.size() - start);
        KLDataCacheStatement s(*this, setLookupSql(tables, n));
        for (size_t t = 0; t < tables.size(); ++t) {
            for (size_t i = 0; i < n; ++i) {
                s.bindText(identifiers[start + i]);
            }
        }
        while (s.step()) {
            if (s.integer(0) < best) {
                best = s.integer(0);
                if (matched) {
                    *matched = identityWithLabel(s, 1, 2, 3, false);
                }
                answer = contactFromIdentifier(s.text(4));
            }
        }
    }
    return answer;
}

std::shared_ptr<KLIdentityContact> KLDataCacheContacts::contactIdentityForIdentities(
    const std::vector<std::shared_ptr<KLIdentity>>& identities) {
    std::vector<std::string> identifiers;
    for (const auto& identity : identities) {
        if (identity) {
            identifiers.push_back(identity->identifier());
        }
    }
    if (identifiers.empty()) {
        return nullptr;
    }
    std::lock_guard lock(*sqlLock());
    Transaction transaction(*this, Access::Read);
    int64_t lastRow = -1;
    std::shared_ptr<KLIdentityContact> answer;
    for (size_t start = 0; start < identifiers.size(); start += kInListChunk) {
        const size_t n = std::min(kInListChunk, identifiers.size() - start);
        KLDataCacheStatement s(
            *this,
            "SELECT identities.rowid, contacts.identifier FROM identities "
            "INNER JOIN contacts ON identities.masterrowid = contacts.id WHERE " +
                inList("identities.identifier", n) + " ORDER BY identities.rowid DESC LIMIT 1");
        for (size_t i = 0; i < n; ++i) {
            s.bindText(identifiers[start + i]);
        }
        if (s.step() && s.integer(0) > lastRow) {
            lastRow = s.integer(0);
            answer = contactFromIdentifier(s.text(1));
        }
    }
    return answer;
}

#pragma once
// Helpers of the contacts store's operations: rows made into identities,
// the table of an identity, and the sort-name expressions of contacts.

#include <memory>
#include <optional>
#include <string>

class KLDataCacheStatement;
class KLIdentity;
class KLIdentityContact;

namespace kl_contacts_rows {

// The identity's table when it is one of the store's four identity tables,
// else "identities".
const char* identityTable(const KLIdentity& identity);
// The identity made from a row's class name and identifier by that class;
// null when the class is unknown or makes none from the identifier.
std::shared_ptr<KLIdentity> identityFromRow(const std::optional<std::string>& className,
                                            const std::optional<std::string>& identifier);
// The identity made from a row's class name, identifier and label columns
// (the label empty when NULL), with the favourite flag.
std::shared_ptr<KLIdentity> identityWithLabel(const KLDataCacheStatement& s, int classColumn,
                                              int identifierColumn, int labelColumn, bool favorite);
// The contact identity of a stored contact identifier, or null.
std::shared_ptr<KLIdentityContact> contactFromIdentifier(
    const std::optional<std::string>& identifier);

// The first (1) or second (2) sort name of the contact columns under
// `prefix` ("" or "c."), falling back to the display name: the last name
// comes first when `lastNameFirst`.
std::string sortName(int which, bool lastNameFirst, const std::string& prefix);
// The ORDER BY terms of contacts: both sort names, then the display name,
// ignoring case.
std::string contactOrder(bool lastNameFirst, const std::string& prefix);

}  // namespace kl_contacts_rows

#pragma once
// The signed-in user's own store ("zelvo-<user>.db" in Documents, version
// "0.94", from the bundle template "zelvo.db"): the merged contacts and
// their identities, favourites, contact groups, the buddy list's groups,
// the block list, the archive of chats and messages, the last known
// availability and status message of every messenger identity, and call
// records. It is also a contact data source, so that the contact
// controller can treat it like any other.
//
// Identities are stored by their full identifier and class name, and made
// again through their class (KLIdentityClass::classNamed); contacts by the
// identifier of their master identity. Dates are seconds since 2001-01-01
// UTC, except call records' times, which count from 1970.
//
// Deleting a contact or a chat deletes the rows that belong to it in the
// same transaction. Availability and status messages keep one row per
// identity, replaced by each new value. Writes answer whether they were
// stored.
//
// Identifiers compare as identities do, ignoring ASCII case, in lookups and
// in what counts as the same row.
//
// Each write commits on its own, unless it runs inside a Batch (see
// KLDataCache): an import, a buddy list or a batch of messages goes into
// one batch, through the calls for many rows below or through a Batch
// around single writes.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/model/KLContactDataSource.h"
#include "app/model/KLIdentity.h"
#include "app/model/store/KLDataCache.h"

class KLDataCacheStatement;

class KLIdentityContact;
class KLIdentityIM;
class KLInstantMessage;
class ZMediaCallRecord;

inline constexpr const char* kKLDataCacheContactsName = "kiteLink Local AB Cache";

// Keys of the dictionaries answered by the store.
inline constexpr const char* kKLDataCacheGroupNameKey = "group_name";
inline constexpr const char* kKLDataCacheIdentityKey = "identity";
inline constexpr const char* kKLDataCacheStatusMessageKey = "status_message";
inline constexpr const char* kKLDataCacheChatIDKey = "chatID";
inline constexpr const char* kKLDataCacheLastMessageKey = "lastMessage";
inline constexpr const char* kKLDataCacheLastMessageDateKey = "lastMessageDate";
inline constexpr const char* kKLDataCacheLocalIDKey = "localID";

class KLDataCacheContacts : public KLDataCache, public virtual KLContactDataSource {
  public:
    static std::string databaseName() { return "zelvo"; }
    static std::string databaseVersion() { return "0.94"; }
    static Kind kind();

    // init: the file of the user signed in now.
    KLDataCacheContacts();
    // initWithDatabasePath:
    explicit KLDataCacheContacts(const std::string& path);
    static std::shared_ptr<KLDataCacheContacts> initReadonly();

    // The shared store, made on first use; dispose() closes it and lets it
    // go, and the next defaultCache() opens the file of the user signed in
    // at that moment.
    static std::shared_ptr<KLDataCacheContacts> defaultCache();
    static void dispose();

    // Where the contacts sort ordering comes from (the application's
    // preferences; 1 sorts by last name); 0 until set.
    static void setContactsSortOrderingProvider(std::function<int()> provider);
    static int contactsSortOrdering();

    // The identity tables in the order contacts are matched.
    static const std::vector<std::string>& _identityTables();

    // --- Contact data source ---
    const KLIdentityClass* identityClass() const override { return nullptr; }
    std::string title() const override { return kKLDataCacheContactsName; }
    unsigned importOptions() const override { return 0; }
    void startLoading() {}
    KLIdentitySet allUniqueIdentities() override;
    std::set<std::string> allGroups() override { return {}; }
    size_t numberOfUniqueIdentities() override;
    size_t numberOfGroups() override { return 0; }
    // The cached information of the identity's contact.
    std::optional<os::Dictionary> contactInformationForIdentity(
        const std::shared_ptr<KLIdentity>& identity) override;
    os::Value contactInformationValueForKey(const std::string&,
                                            const std::shared_ptr<KLIdentity>&) override {
        return {};
    }
    std::optional<os::Dictionary> updatedContactInformationForIdentity(
        const std::shared_ptr<KLIdentity>&, std::optional<os::Date>) override {
        return std::nullopt;
    }
    void willParticipateInOperation(os::Operation&) override {}
    void didParticipateInOperation(os::Operation&) override {}
    KLIdentitySet updatedIdentitiesSinceDate(std::optional<os::Date>) override { return {}; }

    // --- Contacts ---
    // Stores the contact (its names, the identities under
    // kKLContactInfoOtherIdentities, the groups under
    // kKLContactInfoOrganizationalTags) in one transaction; a contact stored
    // before keeps its row and gets the new names. False when the
    // information is empty or the contact could not be stored.
    [[nodiscard]] bool addContactIdentity(const std::shared_ptr<KLIdentityContact>& contact,
                                          const os::Dictionary& information);
    // addContactIdentity for a contact known to have no row (one made just
    // now): it is inserted without looking for one, and a row found makes
    // the call fail.
    [[nodiscard]] bool addNewContactIdentity(const std::shared_ptr<KLIdentityContact>& contact,
                                             const os::Dictionary& information);
    // Sets the stored contact's names (absent ones become NULL) and adds
    // the identities and groups as addContactIdentity does. False when the
    // contact has no row.
    [[nodiscard]] bool updateContactIdentity(const std::shared_ptr<KLIdentityContact>& contact,
                                             const os::Dictionary& information);
    // The same, for a caller that has just read the contact's stored
    // information (cachedContactInformationForContactIdentity with its
    // identities): the identities it lists already (the same identifier,
    // label and class) are not written again. With the groups the contact
    // is stored in (when the caller knows them), the group rows are left
    // as they are when the information names the same groups, and nothing
    // is written when the row holds every value already.
    [[nodiscard]] bool updateContactIdentity(const std::shared_ptr<KLIdentityContact>& contact,
                                             const os::Dictionary& information,
                                             const os::Dictionary& stored,
                                             const std::set<std::string>* storedGroups = nullptr);
    // Whether stored information lists the identity as it is (the same
    // identifier, ignoring case, label and class).
    static bool listsIdentity(const os::Dictionary& stored, const KLIdentity& identity);
    // The groups information names (the texts under
    // kKLContactInfoOrganizationalTags), as the contact writers store them.
    static std::set<std::string> groupNamesInInformation(const os::Dictionary& information);
    // Deletes the contact with its identities, favourites and group rows,
    // in one transaction.
    [[nodiscard]] bool removeContactIdentity(const std::shared_ptr<KLIdentityContact>& contact,
                                             bool andAllData);
    // The stored names (with identities also title, company and the
    // identities, each with its favourite flag when asked); none when the
    // contact has no row.
    std::optional<os::Dictionary> cachedContactInformationForContactIdentity(
        const std::shared_ptr<KLIdentityContact>& contact, bool withIdentities, bool andFavorites);
    std::optional<os::Dictionary> cachedContactInformationForContactIdentity(
        const std::shared_ptr<KLIdentityContact>& contact, bool withIdentities) {
        return cachedContactInformationForContactIdentity(contact, withIdentities, true);
    }
    std::optional<os::Dictionary> cachedContactInformationForContactIdentity(
        const std::shared_ptr<KLIdentityContact>& contact) {
        return cachedContactInformationForContactIdentity(contact, false, true);
    }
    // The contact's row, or kKLDataCacheRowNotFound.
    int64_t _rowIDForContactID(const std::shared_ptr<KLIdentityContact>& contact);
    size_t numberOfContactIdentities();
    // Every contact, by first sort name, second sort name (each falling back
    // to the display name) and display name, ignoring case.
    std::vector<std::shared_ptr<KLIdentityContact>> allContactIdentities();
    // One dictionary per contact: kKLDataCacheGroupNameKey, the section
    // letter (the sort key's first character upper-cased, "" without
    // names), and kKLDataCacheIdentityKey, the contact identity; letters
    // "A" to "Z" first, then other letters, then contacts without names.
    std::vector<os::Dictionary> allContactGroupIdentities();
    // Contacts whose display, first or last name begins with the text
    // ("%" and "_" in it match any text and any character); at most `limit`
    // when not 0.
    std::vector<std::shared_ptr<KLIdentityContact>> identitiesForDisplayNameSearchString(
        const std::string& searchString, size_t limit);
    // Information dictionaries (kKLContactInfoPreferredIdentity and the
    // contact's names) of the messenger identities and mobile numbers one
    // can chat with whose contact's first or last name or whose identifier
    // contains every blank-separated part of the text.
    std::vector<os::Dictionary> chatIdentitiesForSearchString(const std::string& searchString,
                                                              size_t limit);

    // --- Finding the contact of identities ---
    std::shared_ptr<KLIdentityContact> contactIdentityForIdentity(
        const std::shared_ptr<KLIdentity>& identity);
    // The contact of the first identity table (in _identityTables() order)
    // that holds one of the set's identities; `matched` (when given) gets
    // that stored identity.
    std::shared_ptr<KLIdentityContact> contactIdentityForUniqueIdentitiesFromSet(
        const KLIdentitySet& identities, std::shared_ptr<KLIdentity>* matched);
    // The contact of the identities, looked for in the `identities` table only.
    std::shared_ptr<KLIdentityContact> contactIdentityForIdentities(
        const std::vector<std::shared_ptr<KLIdentity>>& identities);
    // Contacts are not matched by their names: always none.
    std::shared_ptr<KLIdentityContact> contactIdentityForUniqueIdentifiersFromDictionary(
        const os::Dictionary&) {
        return nullptr;
    }

    // --- Many rows at once: each call is one batch, all stored or none ---
    // A contact and its information, as addContactIdentity takes them.
    using ContactEntry = std::pair<std::shared_ptr<KLIdentityContact>, os::Dictionary>;
    // addContactIdentity for each entry (an entry with empty information
    // fails the whole call).
    [[nodiscard]] bool addContactIdentities(const std::vector<ContactEntry>& contacts);
    // A message and the ID of its chat, as archiveInstantMessage takes them.
    using ChatMessage = std::pair<std::shared_ptr<KLInstantMessage>, std::string>;
    // archiveInstantMessage for each; when the batch fails, no message keeps
    // an archive row.
    [[nodiscard]] bool archiveInstantMessages(const std::vector<ChatMessage>& messages);
    // A messenger identity and its buddy-list groups.
    using MessengerGroups = std::pair<std::shared_ptr<KLIdentity>, std::set<std::string>>;
    // setMessengerGroupNames for each identity.
    [[nodiscard]] bool setMessengerGroupNames(const std::vector<MessengerGroups>& groups);

    // --- Identities ---
    [[nodiscard]] bool _addIdentity(const std::shared_ptr<KLIdentity>& identity, int64_t row);
    [[nodiscard]] bool addIdentity(const std::shared_ptr<KLIdentity>& identity,
                                   const std::shared_ptr<KLIdentityContact>& contact);
    // Stores the identity without a contact, with its favourite flag.
    [[nodiscard]] bool addIdentity(const std::shared_ptr<KLIdentity>& identity);
    // Deletes the identity's rows of its contact, and its favourite row.
    [[nodiscard]] bool removeIdentity(const std::shared_ptr<KLIdentity>& identity);
    // Stores the identity's label, and its favourite row when it is a
    // favourite (removes it otherwise).
    [[nodiscard]] bool updateIdentity(const std::shared_ptr<KLIdentity>& identity);
    KLIdentitySet identitiesForContactIdentity(const std::shared_ptr<KLIdentityContact>& contact,
                                               bool withFavorites);
    KLIdentitySet identitiesForContactIdentity(const std::shared_ptr<KLIdentityContact>& contact) {
        return identitiesForContactIdentity(contact, true);
    }
    std::vector<std::shared_ptr<KLIdentity>> identitiesOfClass(
        const KLIdentityClass& identityClass, const std::shared_ptr<KLIdentityContact>& contact);
    std::shared_ptr<KLIdentity> identityOfClass(const KLIdentityClass& identityClass,
                                                const std::shared_ptr<KLIdentityContact>& contact);
    KLIdentitySet allIdentitiesOfType(const KLIdentityClass& identityClass);
    std::vector<std::shared_ptr<KLIdentity>> allIMIdentities();
    [[nodiscard]] bool buildIndexes();

    // --- Favourites ---
    KLIdentitySet favorites();
    KLIdentitySet favoriteIdentiesForContactWithIdentity(
        const std::shared_ptr<KLIdentityContact>& contact);
    std::vector<std::shared_ptr<KLIdentityContact>> favoriteContactIdentities();

    // --- Contact groups ---
    std::set<std::string> groupNames();
    [[nodiscard]] bool setGroupNames(const std::set<std::string>& names);
    std::set<std::string> groupNamesForContactIdentity(
        const std::shared_ptr<KLIdentityContact>& contact);
    // Replaces the contact's groups.
    [[nodiscard]] bool setGroupNames(const std::set<std::string>& names,
                                     const std::shared_ptr<KLIdentityContact>& contact);
    // The group's contacts, each once, in contact order.
    std::vector<std::shared_ptr<KLIdentityContact>> contactIdentitiesForGroupName(
        const std::string& name);

    // --- Buddy-list groups of messenger identities ---
    std::set<std::string> messengerGroupNames();
    std::set<std::string> messengerGroupNamesForIdentity(
        const std::shared_ptr<KLIdentity>& identity);
    // Adds the identity to the groups (rows stored before stay).
    [[nodiscard]] bool setMessengerGroupNames(const std::set<std::string>& names,
                                              const std::shared_ptr<KLIdentity>& identity);
    [[nodiscard]] bool deleteMessengerGroupNamesForIdentity(
        const std::shared_ptr<KLIdentity>& identity);
    [[nodiscard]] bool resetMessengerGroups();
    // The group's messenger identities, each once, in contact order.
    std::vector<std::shared_ptr<KLIdentityIM>> messengerIdentitiesForGroupNamed(
        const std::string& name);
    // The stored buddy list: one dictionary per group membership of an
    // identity with an availability, a status message and a contact:
    // kKLDataCacheIdentityKey (with availability and names),
    // kKLDataCacheGroupNameKey and, when stored, kKLDataCacheStatusMessageKey.
    std::vector<os::Dictionary> messengerGroupIdentities();

    // --- Block list ---
    [[nodiscard]] bool blockIdentity(const std::shared_ptr<KLIdentity>& identity);
    [[nodiscard]] bool unblockIdentity(const std::shared_ptr<KLIdentity>& identity);
    [[nodiscard]] bool unblockAllIdentities();
    bool isIdentityBlocked(const std::shared_ptr<KLIdentity>& identity);
    std::vector<std::shared_ptr<KLIdentity>> blockedIdentities();

    // --- Chats ---
    // The chat's row, or kKLDataCacheRowNotFound.
    int64_t _rowIDForChatID(const std::string& chatID);
    // Stores the chat (a chat stored before keeps its row) and adds its
    // participants.
    [[nodiscard]] bool archiveChatWithID(
        const std::string& chatID, bool active,
        const std::vector<std::shared_ptr<KLIdentity>>& participants,
        const std::shared_ptr<KLIdentity>& localIdentity);
    [[nodiscard]] bool updateChatWithID(const std::string& chatID, bool active);
    [[nodiscard]] bool markAllChatsInactive();
    // Deletes the chat with its participants and messages, in one transaction.
    [[nodiscard]] bool deleteChatWithID(const std::string& chatID);
    [[nodiscard]] bool deleteAllChats();
    std::set<std::string> archivedChatIDs();
    // One dictionary per active chat whose local identity is stored:
    // kKLDataCacheChatIDKey, then kKLDataCacheLastMessageKey,
    // kKLDataCacheLastMessageDateKey and kKLDataCacheLocalIDKey, ending at
    // the first that is absent.
    std::vector<os::Dictionary> archivedChats();
    KLIdentitySet participantsForChatWithID(const std::string& chatID);

    // --- Messages ---
    // Stores the message for the chat; the message learns its archive row.
    [[nodiscard]] bool archiveInstantMessage(const std::shared_ptr<KLInstantMessage>& message,
                                             const std::string& chatID);
    // Deletes the message's own row.
    [[nodiscard]] bool deleteInstantMessage(const std::shared_ptr<KLInstantMessage>& message);
    // Writes the message's date to its own row (and its chat's latest
    // message, which may have changed with it). False for a message that
    // is not archived.
    [[nodiscard]] bool updateDateOfInstantMessage(const std::shared_ptr<KLInstantMessage>& message);
    [[nodiscard]] bool deleteAllMessagesForChatWithID(const std::string& chatID);
    // The archived messages of the chat (of every chat when none), or those
    // before the date when no chat is given; ordered by archive row,
    // ascending or not; at most maxCount when above 0. A chat ID that names
    // no chat answers nothing. The messages of one answer share the
    // identity objects of one party, as those of a live chat do.
    std::vector<std::shared_ptr<KLInstantMessage>> archivedInstantMessagesForChatID(
        const std::optional<std::string>& chatID, std::optional<os::Date> sinceDate,
        int32_t maxCount, bool ascending, bool onlyActive);
    std::vector<std::shared_ptr<KLInstantMessage>> archivedInstantMessagesForChatID(
        const std::optional<std::string>& chatID, std::optional<os::Date> sinceDate,
        int32_t maxCount, bool ascending) {
        return archivedInstantMessagesForChatID(chatID, sinceDate, maxCount, ascending, false);
    }

    // --- Availability and status messages ---
    // Stores the identity's availability (replacing the one stored before)
    // with the current time.
    [[nodiscard]] bool setAvailability(int32_t availability,
                                       const std::shared_ptr<KLIdentity>& identity,
                                       const std::shared_ptr<KLIdentityContact>& contact);
    [[nodiscard]] bool setAvailability(int32_t availability,
                                       const std::shared_ptr<KLIdentity>& identity);
    // The identity's last stored availability, or 5 (offline).
    int32_t availabilityForIdentity(const std::shared_ptr<KLIdentity>& identity);
    // The lowest availability of the contact's identities, at most 5; 7
    // when none is stored; 5 without a contact.
    int32_t availabilityForContactIdentity(const std::shared_ptr<KLIdentityContact>& contact);
    [[nodiscard]] bool resetAvailability();
    [[nodiscard]] bool setStatusMessage(const std::optional<std::string>& text, os::Date date,
                                        const std::shared_ptr<KLIdentity>& identity,
                                        const std::shared_ptr<KLIdentityContact>& contact);
    // The identity's last stored status message, or none.
    std::optional<std::string> statusMessageForIdentity(
        const std::shared_ptr<KLIdentity>& identity);
    // The newest status message of the contact's identities, or none.
    std::optional<std::string> statusMessageForContactID(
        const std::shared_ptr<KLIdentityContact>& contact);

    // --- Call records ---
    [[nodiscard]] bool addCallRecords(
        const std::vector<std::shared_ptr<ZMediaCallRecord>>& records);
    // Stored call records are not read back: always empty.
    std::vector<std::shared_ptr<ZMediaCallRecord>> cachedCallRecords() { return {}; }

  private:
    explicit KLDataCacheContacts(ReadonlyTag tag);

    // Runs one statement in a write transaction of its own under the lock,
    // its values bound by `bind`; true when the statement and the
    // transaction succeeded.
    bool runInTransaction(const std::string& sql,
                          const std::function<void(KLDataCacheStatement&)>& bind);

    // What a writer knows the contact holds already: its identities (as
    // cachedContactInformationForContactIdentity lists them) and its groups.
    struct StoredDetails {
        const os::Dictionary* information = nullptr;
        const std::set<std::string>* groups = nullptr;
    };
    bool updateContact(const std::shared_ptr<KLIdentityContact>& contact,
                       const os::Dictionary& information, StoredDetails stored);
    // Inserts the contact's group rows, inside the caller's transaction.
    bool addGroupMembers(const std::set<std::string>& names, const KLIdentityContact& contact);
    // Whether the row holds the information's names, identities and groups
    // exactly as they are, so that storing it would change nothing.
    static bool holdsAlready(const os::Dictionary& information, StoredDetails stored);
    // The identities stored under a contact's row.
    KLIdentitySet identitiesForContactRow(int64_t row, bool withFavorites);
    // The identities and groups of the information, for the contact's row.
    // What `stored` holds already is left as it is.
    bool storeContactDetails(const std::shared_ptr<KLIdentityContact>& contact, int64_t row,
                             const os::Dictionary& information, Transaction& transaction,
                             StoredDetails stored);
};

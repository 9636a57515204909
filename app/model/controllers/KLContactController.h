#pragma once
// The address book's single entry point. It owns the contact data sources
// (in the truth source's order), the serial import queue and the handles
// of the contacts store and the image store; it answers contacts for
// identities, creating them on demand through the merge step; it relays
// presence, status, client capabilities and buddy-list groups to and from
// the messenger cache (the buddy-list group); it merges two contacts on
// the user's request; it keeps the block list; it announces changes by the
// notifications below.
//
// Import (see KLContactImportOperation.h): at launch and after the first
// sign-in the controller collects every synchronous source that was never
// imported (all of them while the store is empty) in a full import, then
// runs the initial-import operation; asynchronous sources tell it when
// their identities arrive, and a synchronous source whose identities change
// outside the program (setChangeDelegate) informs it as they do. Each
// identity of an import goes through the merge step: its contact is found
// in the store, or by an identity the
// source reports for the same person; the truth source decides whether to
// merge and whose information wins; the result is stored and, when the
// contact changed, KLContactDidChangeNotification is posted (on the
// import's worker thread, once the identities' writes are stored). The
// writes of an import are stored in passes of `importPassSize` identities,
// each pass in one store transaction.
//
// Threads: used on the main thread, except the import and merge members,
// which the import queue's worker calls as well; the store serialises its
// statements under its own lock. The links to the messenger side are
// given by the parts that implement them (KLContactControllerLinks.h).

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/model/KLContact.h"
#include "app/model/KLContactAsynchronousDataDelegate.h"
#include "app/model/KLIdentity.h"
#include "app/model/controllers/KLContactControllerLinks.h"
#include "app/model/controllers/KLContactImportOperation.h"
#include "platform/gfx/Image.h"
#include "platform/os/Clock.h"
#include "platform/os/NotificationCenter.h"
#include "platform/os/Value.h"

class KLDataCacheContacts;
class KLDataCacheImages;
class KLDataCacheMessenger;
class KLIdentityContact;
class KLIdentityIM;
class KLStatusMessage;

inline constexpr const char* KLContactDidChangeNotification = "KLContactDidChangeNotification";
inline constexpr const char* KLContactsWereMergedNotification = "KLContactsWereMergedNotification";
inline constexpr const char* KLContactControllerResetNotification =
    "KLContactControllerResetNotification";
inline constexpr const char* KLContactPresenceValuesChangedNotification =
    "KLContactPresenceValuesChangedNotification";
inline constexpr const char* KLContactInitialImportCompletedNotification =
    "KLContactInitialImportCompletedNotification";
inline constexpr const char* KLContactStartupSyncCompletedNotification =
    "KLContactStartupSyncCompletedNotification";
inline constexpr const char* kKLContactImportOperationDidStartNotification =
    "KLContactImportOperationDidStart";
inline constexpr const char* kKLContactImportOperationDidStopNotification =
    "KLContactImportOperationDidStop";
inline constexpr const char* KLIdentityAvailabilityDidChangeNotification =
    "KLIdentityAvailabilityDidChange";
// Observed: the first sign-in, and the erasing of all data.
inline constexpr const char* kKLAccountSettingsCompletedInitial =
    "Account Settings Initial Creation Complete";
inline constexpr const char* kKLAppDelegateWillResetAllData = "AppWillResetAllData";
// Unused notifications that the controller observes.
inline constexpr const char* KLContactWasCreatedNotification = "KLContactWasCreatedNotification";
inline constexpr const char* KLContactWasDeletedNotification = "KLContactWasDeletedNotification";
inline constexpr const char* KLAppleABContactWasCreatedNotification =
    "KLAppleABContactWasCreatedNotification";

// User-info keys of KLContactsWereMergedNotification.
inline constexpr const char* kKLMergedContactKey = "mergedContact";
inline constexpr const char* kKLDeletedContactKey = "deletedContact";

// Per-user preferences.
inline constexpr const char* kKLContactControllerDataSourceLastImportCompletedFormat =
    "KLContactController Last Import of %@";
inline constexpr const char* kKLContactControllerInitialImportStatus =
    "KLContactController Initial Import Status";

// Kinds of identitySupportsInteraction.
enum KLContactInteraction : int32_t {
    kKLInteractionInstantMessage = 0,
    kKLInteractionVoiceCall = 1,
    kKLInteractionFileTransfer = 2,
    kKLInteractionVideoCall = 3,
};

class KLContactController : public KLContactAsynchronousDataDelegate {
  public:
    struct Settings {
        // Identities whose writes share one store transaction in an import.
        size_t importPassSize = 1000;
        // A full collection looks at a source imported longer ago than this
        // as due for a full import when it informs.
        double fullImportAge = 14400;
        // How long messengerWillReset runs the run loop at a time while an
        // import ends.
        os::Duration resetWaitSlice = std::chrono::seconds(1);
    };

    // The one controller, made on first use; dispose() lets it go.
    static std::shared_ptr<KLContactController> sharedController();
    static void dispose();
    // The connectors that are data sources; asked at init and reset.
    static void setDataSourceProvider(KLContactDataSourceProvider provider);

    // init: the stores' shared instances, the data sources, a serial
    // import queue and the observers.
    KLContactController();
    explicit KLContactController(Settings settings);
    ~KLContactController() override;
    KLContactController(const KLContactController&) = delete;
    KLContactController& operator=(const KLContactController&) = delete;

    const Settings& settings() const { return settings_; }

    // ---- links ----
    void setConnectionState(std::weak_ptr<KLMessengerConnectionState> state);
    void setMessengerBackend(std::weak_ptr<KLMessengerBuddyListBackend> backend);
    // The buddy-list group of the group controller until replaced.
    std::shared_ptr<KLDataCacheMessenger> messengerCache();
    void setMessengerCache(std::shared_ptr<KLDataCacheMessenger> cache);

    // ---- life cycle ----
    // The stores of the user signed in now, the data sources found again, a
    // new import queue; posts KLContactControllerResetNotification.
    void reset();
    // Cancels the queued imports, waits for a running one (running the
    // current run loop meanwhile) and drops the queue until the next reset.
    void messengerWillReset();
    // The import queue; null after messengerWillReset.
    os::OperationQueue* contactOperationsQueue();
    std::vector<std::shared_ptr<KLContactDataSource>> dataSources() const;
    std::shared_ptr<KLDataCacheContacts> contactCache() const;
    std::shared_ptr<KLDataCacheImages> imageCache() const;
    std::shared_ptr<KLContactOperationInitialImport> initialMetaOperation() const;
    bool importOperationInProgress() const;

    // ---- contacts for identities ----
    // The stored contact of the identity (its information coalesced over
    // all its identities, or holding the identity alone); when none is
    // stored and creating is allowed, a new one from the first data source
    // that knows the identity, else named by the identity's raw ID.
    std::shared_ptr<KLContact> contactWithIdentity(const std::shared_ptr<KLIdentity>& identity,
                                                   bool coalesced, bool allowCreate);
    std::shared_ptr<KLContact> contactWithIdentity(const std::shared_ptr<KLIdentity>& identity) {
        return contactWithIdentity(identity, false, true);
    }
    std::shared_ptr<KLContact> coalescedContactWithIdentity(
        const std::shared_ptr<KLIdentity>& identity) {
        return contactWithIdentity(identity, true, true);
    }
    std::shared_ptr<KLContact> addContactWithIdentity(const std::shared_ptr<KLIdentity>& identity,
                                                      const os::Dictionary& information);
    bool updateContactWithIdentity(const std::shared_ptr<KLIdentityContact>& contact,
                                   const os::Dictionary& information,
                                   const KLContactDataSource* dataSource);
    // Removes the identity's contact (the identity itself when it is a
    // master) with all its data.
    bool removeContactWithIdentity(const std::shared_ptr<KLIdentity>& identity);
    bool addIdentity(const std::shared_ptr<KLIdentity>& identity,
                     const std::shared_ptr<KLIdentityContact>& contact);
    bool removeIdentity(const std::shared_ptr<KLIdentity>& identity);
    bool updateIdentity(const std::shared_ptr<KLIdentity>& identity);
    std::vector<std::shared_ptr<KLIdentityContact>> contactIdentities();
    KLIdentitySet allIdentitiesOfClass(const KLIdentityClass& identityClass);
    // By label, descending, ignoring case.
    std::vector<std::shared_ptr<KLIdentity>> favoriteIdentities();
    // By first name, ascending, ignoring case.
    std::vector<std::shared_ptr<KLContact>> favoriteContacts();
    // Contacts for the chat picker, not stored.
    std::vector<std::shared_ptr<KLContact>> chatContactsForSearchString(
        const std::string& searchString, size_t limit);
    gfx::ImagePtr iconForContact(const KLContact& contact);

    // ---- presence and status ----
    int32_t availabilityForIdentity(const std::shared_ptr<KLIdentity>& identity);
    void setAvailability(int32_t availability, const std::shared_ptr<KLIdentityIM>& identity);
    int32_t availabilityForContact(const KLContact& contact);
    // The indicator of the identity's availability while the messenger is
    // connected, of unknown availability otherwise.
    gfx::ImagePtr availabilityIconForIdentity(const std::shared_ptr<KLIdentity>& identity);
    gfx::ImagePtr availabilityIconForContact(const KLContact& contact);
    static std::string availabilityDisplayStringForAvailability(int32_t availability);
    std::string availabilityDisplayStringForIdentity(const std::shared_ptr<KLIdentity>& identity);
    std::string availabilityDisplayStringForContact(const KLContact& contact);
    std::shared_ptr<KLStatusMessage> statusMessageForIdentity(
        const std::shared_ptr<KLIdentity>& identity);
    std::shared_ptr<KLStatusMessage> statusMessageForContact(const KLContact& contact);
    std::set<std::string> messengerGroupNames();
    std::set<std::string> messengerGroupNamesForIdentity(
        const std::shared_ptr<KLIdentity>& identity);
    void setMessengerGroupNames(const std::optional<std::vector<std::string>>& names,
                                const std::shared_ptr<KLIdentityIM>& identity);
    int32_t clientCapabilitiesForIdentity(const std::shared_ptr<KLIdentity>& identity);
    void resetClientCapabilitiesForIdentity(const std::shared_ptr<KLIdentity>& identity);
    // Presence, capabilities and groups reported by the messenger; posts
    // KLContactPresenceValuesChangedNotification (user info: each
    // identity's identifier with its information) when called on the main
    // thread.
    void processPresenceAndGroupsForIdentities(const KLPresenceUpdates& updates);
    // Bulk readers for list screens, keyed by the masters' identifiers.
    void populateAvailabiltyForIdentities(
        const std::vector<std::shared_ptr<KLIdentityContact>>& contacts,
        os::Dictionary& availabilities);
    void populateStatusMessageForIdentities(
        const std::vector<std::shared_ptr<KLIdentityContact>>& contacts,
        os::Dictionary& statusMessages);
    void populateAvailabiltyInDictionary(
        os::Dictionary& availabilities, os::Dictionary& statusMessages,
        const std::vector<std::shared_ptr<KLIdentityContact>>& contacts);

    // ---- interactions ----
    bool identitySupportsInteraction(const std::shared_ptr<KLIdentity>& identity, int32_t kind);

    // ---- buddy list and block list ----
    bool isIdentityInBuddyList(const std::shared_ptr<KLIdentity>& identity);
    // Removes the buddy from every group, then records the block.
    bool blockIdentity(const std::shared_ptr<KLIdentity>& identity);
    bool unblockIdentity(const std::shared_ptr<KLIdentity>& identity);
    bool isIdentityBlocked(const std::shared_ptr<KLIdentity>& identity);

    // ---- merging two contacts ----
    // `preferences`: for a key, the contact whose value the user chose.
    std::shared_ptr<KLContact> mergedContact(
        const std::shared_ptr<KLContact>& contact, const std::shared_ptr<KLContact>& otherContact,
        const std::map<std::string, std::shared_ptr<KLContact>>& preferences);

    // ---- import (KLContactController+Import.cpp) ----
    void shouldStartInitialImport();
    void _syncAtStartup() {}
    void _collectDataFromSources();
    void dataSourceInformOfIdentities(KLContactDataSource& source,
                                      const KLIdentitySet& identities) override;
    void dataSourceUpdateToContactInformation(KLContactDataSource& source,
                                              const os::Dictionary& information,
                                              const std::shared_ptr<KLIdentity>& identity) override;
    KLIdentitySet _availableIdentities();
    KLIdentitySet availableIdentitiesForSync();
    // Imports the identities; false when a pass could not be stored (the
    // source's import date then stays as it was).
    bool _collectIdentities(const KLIdentitySet& identities, KLContactDataSource& source,
                            int32_t mode);
    // The merge step; `contact`, when given, receives the contact.
    void _collectContactWithIdentity(const std::shared_ptr<KLIdentity>& identity,
                                     std::optional<os::Dictionary> information,
                                     KLContactDataSource* source, int32_t mode,
                                     std::shared_ptr<KLContact>* contact, unsigned options);
    std::optional<os::Date> lastImportDate(const KLContactDataSource& source) const;
    void setLastImportDate(const KLContactDataSource& source, std::optional<os::Date> date);
    bool initialImportStatus() const;

  private:
    friend class KLContactImportOperation;

    std::vector<std::shared_ptr<KLContactDataSource>> _allAvailableDataSources();
    // Sets the change delegate of the synchronous sources.
    static void watchSources(const std::vector<std::shared_ptr<KLContactDataSource>>& sources,
                             KLContactAsynchronousDataDelegate* delegate);
    void contactDidChange(const os::Notification& n);
    void initialImportCompleted();
    void addImportOperation(const std::shared_ptr<KLContactImportOperation>& op);
    // Stores the writes of `run` in one transaction of the store; true
    // when the transaction was stored.
    bool writeImportPass(KLDataCacheContacts& store, const std::function<void()>& run);
    void postContactChange(const std::shared_ptr<KLContact>& contact);
    std::shared_ptr<KLMessengerConnectionState> connectionState() const;
    std::shared_ptr<KLMessengerBuddyListBackend> backend() const;

    Settings settings_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<KLContactDataSource>> dataSources_;
    std::shared_ptr<KLDataCacheContacts> contactCache_;
    std::shared_ptr<KLDataCacheImages> imageCache_;
    std::shared_ptr<KLDataCacheMessenger> messengerCache_;
    std::weak_ptr<KLMessengerConnectionState> connectionState_;
    std::weak_ptr<KLMessengerBuddyListBackend> backend_;
    std::shared_ptr<KLContactOperationInitialImport> initialMetaOperation_;
    std::atomic<bool> importOperationInProgress_{false};
    std::vector<os::ObserverToken> observers_;
    // Last, so that it ends first: its end waits for a running import,
    // which uses the members above.
    std::unique_ptr<os::OperationQueue> importQueue_;
};

#pragma once
// The messenger buddy list, seen two ways. As a smart group it shows the
// buddies in sections, one per buddy-list group, sorted by the contacts
// sort ordering, hiding offline buddies when the user wishes (only the
// sections that display a buddy are visible). As the messenger cache it
// holds each buddy's availability and status message in memory, keeps the
// groups, and writes all of it to the contacts store in the background.
//
// Background writes: the first change schedules the writer 1.5 s later
// (`writeDelay`) on the main run loop. A writer pass takes the three write
// queues (groups, presence and status, deletions) out under the lock and
// writes at most n entries of each, n being the length of the presence
// queue when the pass began, but at least one of each non-empty queue; the
// entries not written go back to the front of their queues. Passes follow
// each other on a background thread until every queue is empty; then the
// pending-writes flag is cleared and KLContactPresenceValuesChangedNotification
// is posted on the main thread. A sign-out empties the queues; entries a
// running pass had taken out are dropped then, and entries queued after the
// sign-out are kept. The store's writes of a pass form one transaction; a
// pass that could not be stored puts its entries back and the writer tries
// again after the delay. When the application is about to terminate, the
// passes under way are waited for (changes still waiting for the delay
// stay pending, as hasPendingWrites tells).
//
// A refresh of the buddy list removes the buddies it no longer reports
// from the availability cache as well, so the cache holds no more than the
// buddies of the last refresh and those reported since.
//
// Threads: main thread, except the writer passes, which share the queues,
// the availability cache and the writer flags with it under one lock.

#include <atomic>
#include <chrono>
#include <compare>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "app/model/controllers/KLDataCacheMessenger.h"
#include "app/model/controllers/KLGroup.h"
#include "app/model/controllers/KLMessengerSessionNotifications.h"
#include "platform/os/NotificationCenter.h"
#include "platform/os/RunLoop.h"

class KLDataCacheContacts;
class KLGroupSmartZMsgrSection;
class KLIdentityIM;

class KLGroupSmartZMsgr : public KLGroup, public KLDataCacheMessenger {
  public:
    struct Settings {
        os::Duration writeDelay = std::chrono::milliseconds(1500);
    };

    // initWithName:
    static std::shared_ptr<KLGroupSmartZMsgr> make(const std::string& name);
    static std::shared_ptr<KLGroupSmartZMsgr> make(const std::string& name, Settings settings);
    ~KLGroupSmartZMsgr() override;

    // ---- group view (over the visible sections) ----
    bool supportsSections() const override { return true; }
    size_t numberOfSections() override;
    std::optional<std::string> nameForSection(size_t section) override;
    size_t countForSection(size_t section) override;
    std::shared_ptr<KLIdentity> identityForSection(size_t section, size_t index) override;
    std::optional<std::vector<std::shared_ptr<KLIdentity>>> contactIdentitiesForSection(
        size_t section) override;
    // The row's contact; a name the contact has and the identity lacks is
    // copied into the identity.
    std::shared_ptr<KLContact> contactForSection(size_t section, size_t index, bool force) override;
    // Loads the sections and the cache from the store; answers no sections.
    std::vector<Section> loadSectionsAndIdentities() override;
    void updateAfterAddressBookImport();

    const std::vector<std::unique_ptr<KLGroupSmartZMsgrSection>>& sections();
    std::vector<KLGroupSmartZMsgrSection*> visibleSections();
    bool displaysOfflineContacts() const { return displaysOfflineContacts_; }
    bool isDirty() const { return isDirty_; }
    bool useAddressBookInfo() const { return useAddressBookInfo_; }

    // ---- messenger cache ----
    void setShouldNotify(bool shouldNotify) override;
    int32_t availabilityForIdentity(const std::shared_ptr<KLIdentity>& identity) override;
    void setAvailability(int32_t availability, std::shared_ptr<KLStatusMessage> status,
                         const std::shared_ptr<KLIdentityIM>& identity) override;
    int32_t clientCapabilityForIdentity(const std::shared_ptr<KLIdentity>& identity) override;
    void setClientCapability(int32_t capability,
                             const std::shared_ptr<KLIdentity>& identity) override;
    std::set<std::string> messengerGroupNames() override;
    std::set<std::string> messengerGroupNamesForIdentity(
        const std::shared_ptr<KLIdentity>& identity) override;
    void setMessengerGroupNames(const std::optional<std::vector<std::string>>& names,
                                const std::shared_ptr<KLIdentityIM>& identity) override;
    void setMessengerGroupNames(const std::vector<std::string>& names,
                                const std::shared_ptr<KLIdentityIM>& identity,
                                bool doSort) override;
    void removeIdentityFromAllGroups(const std::shared_ptr<KLIdentityIM>& identity) override;
    std::shared_ptr<KLStatusMessage> statusMessageForIdentity(
        const std::shared_ptr<KLIdentity>& identity) override;
    void setStatusMessage(const std::optional<std::string>& text, os::Date date,
                          const std::shared_ptr<KLIdentityIM>& identity) override;
    void willRefreshBuddyList() override;
    void didRefreshBuddyList() override;
    bool hasPendingWrites() const override;

    // Sign-out ("connectorIMZelvoDisconnected"): nothing when only the
    // cookies are renewed ("silentlyRefreshCookies"), else empties the list.
    void resetForSignOut(const os::Dictionary& userInfo);

    // A section's member takes the availability and status of `from`
    // (under the lock the writer reads them with).
    void copyPresence(KLIdentityIM& member, const KLIdentityIM& from);

    // ---- ordering, for the sections ----
    // Takes the sort ordering from the preferences.
    void refreshSortOrdering();
    // By first or last name (the other name next) with the address-book
    // names, else by raw ID; then by raw ID; each ignoring case.
    std::weak_ordering compareBuddies(const KLIdentityIM& a, const KLIdentityIM& b) const;

    // ---- the writer ----
    // The lengths of the write queues: groups, presence and status, deletions.
    struct QueueLengths {
        size_t groups = 0;
        size_t presence = 0;
        size_t deletions = 0;
        bool operator==(const QueueLengths&) const = default;
    };
    QueueLengths queueLengths() const;
    // One writer pass on the calling thread.
    void _writePass();
    bool isProcessingInBackground() const;

  private:
    struct GroupWrite {
        std::vector<std::string> groups;
        std::shared_ptr<KLIdentityIM> identity;
    };
    struct Shared {
        std::unordered_map<std::string, std::shared_ptr<KLIdentityIM>> availabilityCache;
        std::deque<GroupWrite> groupInfoWriteQueue;
        std::deque<std::shared_ptr<KLIdentityIM>> opiAndStatusMessageWriteQueue;
        std::deque<std::shared_ptr<KLIdentityIM>> identityDeleteQueue;
        bool hasPendingWrites = false;
        bool processingInBackground = false;
        uint64_t generation = 0;
    };

    KLGroupSmartZMsgr(const std::string& name, Settings settings);
    void start();
    void ensureLoaded();
    KLGroupSmartZMsgrSection* sectionNamed(const std::string& name);
    void _updateAllContacts();
    void _updateSections();
    void markPendingWrites();
    // Clears the flag (under the lock held by the caller); posts when it was set.
    void clearPendingWritesLocked(Shared& shared);
    void startWriter();
    // Waits for the passes under way (main thread).
    void finishWriter();
    void retryWriter();
    // One pass; false when its writes could not be stored.
    bool writePassStored();
    // Stores the writes of one pass in one transaction of the store.
    bool writeBuddyListPass(KLDataCacheContacts& store, const std::function<void()>& writes);
    void preferencesUpdated(const os::Notification& n);
    void contactDidChange(const os::Notification& n);
    std::shared_ptr<KLIdentityIM> cachedIdentity(const std::shared_ptr<KLIdentity>& identity) const;

    Settings settings_;
    std::weak_ptr<KLGroupSmartZMsgr> self_;
    mutable std::mutex mutex_;
    Shared shared_;
    std::vector<std::unique_ptr<KLGroupSmartZMsgrSection>> sections_;
    std::vector<KLGroupSmartZMsgrSection*> visibleSections_;
    std::optional<std::unordered_map<std::string, std::shared_ptr<KLIdentityIM>>>
        pendingDeleteCache_;
    bool loaded_ = false;
    bool displaysOfflineContacts_ = true;
    bool shouldNotify_ = true;
    bool isDirty_ = false;
    bool useAddressBookInfo_ = false;
    int64_t sortOrdering_ = 0;
    std::vector<os::ObserverToken> observers_;
    os::TimerHandle writerTimer_;
    std::thread writerThread_;
    std::atomic<bool> stopping_{false};
};

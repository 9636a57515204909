/*
 * Keeps the messenger buddies in sections for display and in a cache by identifier for presence,
 * and carries changes to the contacts store. Changes arrive through the setters on the main
 * thread, update memory at once, put store work on queues and arm a timer; the timer starts a
 * thread that runs write passes until nothing is pending or a pass fails. Whatever that thread
 * shares with the main thread sits in `shared_` under `mutex_`, while the sections belong to the
 * main thread alone. A buddy list refresh must be bracketed by willRefreshBuddyList and
 * didRefreshBuddyList, with setAvailability called in between for every buddy that stays.
 */
#include "app/model/controllers/KLGroupSmartZMsgr.h"

#include <algorithm>

#include "app/model/KLAvailability.h"
#include "app/model/KLContact.h"
#include "app/model/KLContactPreferences.h"
#include "app/model/KLIdentityIM.h"
#include "app/model/KLStatusMessage.h"
#include "app/model/controllers/KLContactController.h"
#include "app/model/controllers/KLGroupSmartZMsgrSection.h"
#include "app/model/store/KLCoreDataManager.h"
#include "app/model/store/KLDataCacheContacts.h"
#include "platform/os/Strings.h"
#include "platform/ui/Application.h"

namespace {

void postPresenceChanged() {
    os::NotificationCenter::defaultCenter().post(KLContactPresenceValuesChangedNotification);
}

}  // namespace

std::shared_ptr<KLGroupSmartZMsgr> KLGroupSmartZMsgr::make(const std::string& name) {
    return make(name, Settings{});
}

// Construction takes two steps because the timers and deferred blocks hold a weak pointer to the
// group, which exists only once a shared_ptr owns it. So `self_` must be set before start()
// registers the observers that can lead to them.
std::shared_ptr<KLGroupSmartZMsgr> KLGroupSmartZMsgr::make(const std::string& name,
                                                           Settings settings) {
    std::shared_ptr<KLGroupSmartZMsgr> group(new KLGroupSmartZMsgr(name, settings));
    group->self_ = group;
    group->start();
    return group;
}

KLGroupSmartZMsgr::KLGroupSmartZMsgr(const std::string& name, Settings settings)
    : KLGroup(name), settings_(settings) {
    shared_.availabilityCache.reserve(500);
    displaysOfflineContacts_ = KLContactPreferences::shared()->displayOfflineContacts();
}

// The observers capture a plain `this`; that holds because the destructor drops their tokens
// before anything else goes away.
void KLGroupSmartZMsgr::start() {
    auto& center = os::NotificationCenter::defaultCenter();
    std::weak_ptr<KLGroupSmartZMsgr> weak = self_;
    observers_.push_back(center.addObserver(KLAppPreferencesUpdate, nullptr,
                                            [this](const auto& n) { preferencesUpdated(n); }));
    observers_.push_back(
        center.addObserver(kKLConnectorIMZelvoDisconnectedNotification, nullptr,
                           [this](const auto& n) { resetForSignOut(n.userInfo); }));
    observers_.push_back(center.addObserver(KLContactDidChangeNotification, nullptr,
                                            [this](const auto& n) { contactDidChange(n); }));
    // The program ends soon after: passes under way finish first, so that
    // no write runs while the process takes its stores down.
    observers_.push_back(center.addObserver(ui::ApplicationWillTerminateNotification, nullptr,
                                            [this](const auto&) { finishWriter(); }));
}

// The order matters: first nothing new can call in, then no timer can start a writer, then the
// thread is told to leave after its current pass and is joined. The thread uses a plain `this`, so
// the members must outlive it, and destroying a joinable std::thread would end the program.
KLGroupSmartZMsgr::~KLGroupSmartZMsgr() {
    observers_.clear();
    writerTimer_.reset();
    stopping_ = true;
    if (writerThread_.joinable()) {
        writerThread_.join();
    }
}

// ---- loading and the sections ----

void KLGroupSmartZMsgr::ensureLoaded() {
    if (!loaded_) {
        loadSectionsAndIdentities();
    }
}

// Rebuilds sections and cache from the store's rows in one go. A new section opens whenever the
// group name differs from the row before, so the rows of one group must be adjacent: A, A, B gives
// two sections, but A, B, A would give three.
std::vector<KLGroup::Section> KLGroupSmartZMsgr::loadSectionsAndIdentities() {
    // Set before the rows are read, so that a call reaching ensureLoaded() during the load does
    // not start a second one.
    loaded_ = true;
    const auto rows = KLDataCacheContacts::defaultCache()->messengerGroupIdentities();
    sections_.clear();
    sections_.reserve(500);
    // These are raw pointers into `sections_`, so they must go whenever the sections go.
    visibleSections_.clear();
    std::unordered_map<std::string, std::shared_ptr<KLIdentityIM>> cache;
    useAddressBookInfo_ = true;
    // Empty rather than "" at the start, so that a first row with an empty group name still opens
    // a section and back() below is valid.
    std::optional<std::string> previous;
    for (const auto& row : rows) {
        const os::Value* v = row.get(kKLDataCacheIdentityKey);
        auto identity = v ? v->getObjectAs<KLIdentityIM>() : nullptr;
        if (!identity) {
            continue;
        }
        const std::string status = row.stringFor(kKLDataCacheStatusMessageKey);
        if (!status.empty()) {
            identity->setStatus(std::make_shared<KLStatusMessage>(status));
        }
        // A buddy listed in several groups has one cache entry, and the identity of its last row
        // wins.
        cache[identity->identifier()] = identity;
        const std::string group = row.stringFor(kKLDataCacheGroupNameKey);
        if (!previous || *previous != group) {
            sections_.push_back(std::make_unique<KLGroupSmartZMsgrSection>(group, *this));
            previous = group;
        }
        sections_.back()->addIdentity(identity, false, false);
    }
    {
        // The cache is built aside and moved in here, so the writer is held up only for the move
        // and not for the whole load.
        std::lock_guard lock(mutex_);
        shared_.availabilityCache = std::move(cache);
    }
    _updateSections();
    postPresenceChanged();
    return {};
}

const std::vector<std::unique_ptr<KLGroupSmartZMsgrSection>>& KLGroupSmartZMsgr::sections() {
    ensureLoaded();
    return sections_;
}

std::vector<KLGroupSmartZMsgrSection*> KLGroupSmartZMsgr::visibleSections() {
    ensureLoaded();
    return visibleSections_;
}

// Searches all sections, also those without a visible buddy; otherwise adding a buddy to a hidden
// group would create that group a second time.
KLGroupSmartZMsgrSection* KLGroupSmartZMsgr::sectionNamed(const std::string& name) {
    for (const auto& section : sections()) {
        if (section->name() == name) {
            return section.get();
        }
    }
    return nullptr;
}

// Must run after each change to `sections_` or to what the sections show, since the list holds raw
// pointers and is not updated by itself. It does not load, so the load can use it as its last
// step.
void KLGroupSmartZMsgr::_updateSections() {
    visibleSections_.clear();
    for (const auto& section : sections_) {
        if (!section->identities().empty()) {
            visibleSections_.push_back(section.get());
        }
    }
}

void KLGroupSmartZMsgr::_updateAllContacts() {
    for (const auto& section : sections()) {
        section->updateContacts();
    }
    _updateSections();
}

void KLGroupSmartZMsgr::updateAfterAddressBookImport() {
    _updateAllContacts();
}

size_t KLGroupSmartZMsgr::numberOfSections() {
    return visibleSections().size();
}

// Section indexes count visible sections only. If A shows 2 buddies, B none and C one, index 1
// means C and index 2 is out of range, which answers nullopt.
std::optional<std::string> KLGroupSmartZMsgr::nameForSection(size_t section) {
    const auto visible = visibleSections();
    return section < visible.size() ? std::optional(visible[section]->name()) : std::nullopt;
}

size_t KLGroupSmartZMsgr::countForSection(size_t section) {
    const auto visible = visibleSections();
    return section < visible.size() ? visible[section]->identities().size() : 0;
}

std::shared_ptr<KLIdentity> KLGroupSmartZMsgr::identityForSection(size_t section, size_t index) {
    const auto visible = visibleSections();
    if (section >= visible.size() || index >= visible[section]->identities().size()) {
        return nullptr;
    }
    return visible[section]->identities()[index];
}

// An index out of range gives nullopt, which callers can tell from a section with an empty list.
std::optional<std::vector<std::shared_ptr<KLIdentity>>>
KLGroupSmartZMsgr::contactIdentitiesForSection(size_t section) {
    const auto visible = visibleSections();
    if (section >= visible.size()) {
        return std::nullopt;
    }
    const auto& shown = visible[section]->identities();
    return std::vector<std::shared_ptr<KLIdentity>>(shown.begin(), shown.end());
}

std::shared_ptr<KLContact> KLGroupSmartZMsgr::contactForSection(size_t section, size_t index,
                                                                bool force) {
    auto identity = std::dynamic_pointer_cast<KLIdentityIM>(identityForSection(section, index));
    if (!identity) {
        return nullptr;
    }
    auto contact =
        KLContactController::sharedController()->contactWithIdentity(identity, false, force);
    if (contact) {
        // Only an empty name is filled in, so a name the identity already has is kept.
        if (identity->firstName().empty() && !contact->firstName().empty()) {
            identity->setFirstName(contact->firstName());
        }
        if (identity->lastName().empty() && !contact->lastName().empty()) {
            identity->setLastName(contact->lastName());
        }
    }
    return contact;
}

// ---- ordering ----

void KLGroupSmartZMsgr::refreshSortOrdering() {
    sortOrdering_ = KLContactPreferences::shared()->contactsSortOrdering();
}

// Builds a pair of keys for each buddy and compares them in turn. A missing name is replaced by
// the raw ID: with no first name, last name "Ray" and raw ID "bob7", the keys are (bob7, Ray) for
// ordering 0 and (Ray, bob7) for any other.
std::weak_ordering KLGroupSmartZMsgr::compareBuddies(const KLIdentityIM& a,
                                                     const KLIdentityIM& b) const {
    auto keys = [&](const KLIdentityIM& i) {
        if (!useAddressBookInfo_) {
            return std::pair<std::string, std::string>(i.rawID(), i.rawID());
        }
        const std::string& first = i.firstName().empty() ? i.rawID() : i.firstName();
        const std::string& last = i.lastName().empty() ? i.rawID() : i.lastName();
        return sortOrdering_ == 0 ? std::pair(first, last) : std::pair(last, first);
    };
    const auto ka = keys(a);
    const auto kb = keys(b);
    if (auto c = os::compareIgnoringASCIICase(ka.first, kb.first); c != 0) {
        return c;
    }
    if (auto c = os::compareIgnoringASCIICase(ka.second, kb.second); c != 0) {
        return c;
    }
    // Separates buddies with the same names, so that their order does not depend on the order in
    // which they were added.
    return os::compareIgnoringASCIICase(a.rawID(), b.rawID());
}

// ---- the messenger cache ----

std::shared_ptr<KLIdentityIM> KLGroupSmartZMsgr::cachedIdentity(
    const std::shared_ptr<KLIdentity>& identity) const {
    // The lookup goes by identifier and not by object, so a different identity object for the same
    // buddy finds the cached one. A null identity or an unknown buddy gives null.
    if (!identity) {
        return nullptr;
    }
    std::lock_guard lock(mutex_);
    auto it = shared_.availabilityCache.find(identity->identifier());
    return it == shared_.availabilityCache.end() ? nullptr : it->second;
}

void KLGroupSmartZMsgr::copyPresence(KLIdentityIM& member, const KLIdentityIM& from) {
    std::lock_guard lock(mutex_);
    member.setAvailability(from.availability());
    member.setStatus(from.status());
}

// While notifying is off, setAvailability only marks the group dirty. Turning it on again makes up
// for that with one update of all sections instead of one per change.
void KLGroupSmartZMsgr::setShouldNotify(bool shouldNotify) {
    shouldNotify_ = shouldNotify;
    if (shouldNotify && isDirty_) {
        _updateAllContacts();
        isDirty_ = false;
    }
}

// A buddy that is not in the cache is reported as unknown, not as offline.
int32_t KLGroupSmartZMsgr::availabilityForIdentity(const std::shared_ptr<KLIdentity>& identity) {
    ensureLoaded();
    auto cached = cachedIdentity(identity);
    return cached ? cached->availability() : kKLAvailabilityUnknown;
}

std::shared_ptr<KLStatusMessage> KLGroupSmartZMsgr::statusMessageForIdentity(
    const std::shared_ptr<KLIdentity>& identity) {
    ensureLoaded();
    auto cached = cachedIdentity(identity);
    return cached ? cached->status() : nullptr;
}

void KLGroupSmartZMsgr::setAvailability(int32_t availability,
                                        std::shared_ptr<KLStatusMessage> status,
                                        const std::shared_ptr<KLIdentityIM>& identity) {
    if (!identity) {
        return;
    }
    ensureLoaded();
    // During a refresh, a report of presence is what saves a buddy from deletion: it leaves the
    // list of those to be deleted.
    if (pendingDeleteCache_) {
        pendingDeleteCache_->erase(identity->identifier());
    }
    // Going offline can empty a section when offline buddies are hidden, so the visible sections
    // may have to be worked out again.
    bool recompute = !displaysOfflineContacts_ && availability == kKLAvailabilityOffline;
    {
        std::lock_guard lock(mutex_);
        identity->setAvailability(availability);
        identity->setStatus(status);
        // emplace keeps an existing entry. If the cache holds another object for this buddy, that
        // object stays and takes the new values, so both objects agree afterwards.
        auto [it, inserted] = shared_.availabilityCache.emplace(identity->identifier(), identity);
        if (!inserted && it->second != identity) {
            // The old value has to be read before it is overwritten below: a buddy leaving the
            // offline state may bring a hidden section back.
            if (it->second->availability() == kKLAvailabilityOffline) {
                recompute = true;
            }
            it->second->setAvailability(availability);
            it->second->setStatus(status);
        }
        shared_.opiAndStatusMessageWriteQueue.push_back(identity);
    }
    if (shouldNotify_) {
        os::NotificationCenter::defaultCenter().post(KLIdentityAvailabilityDidChangeNotification,
                                                     identity);
        if (recompute) {
            _updateSections();
        }
    } else {
        isDirty_ = true;
    }
    // Called after the lock is released, because markPendingWrites takes the same non-recursive
    // mutex.
    markPendingWrites();
}

void KLGroupSmartZMsgr::setStatusMessage(const std::optional<std::string>& text, os::Date date,
                                         const std::shared_ptr<KLIdentityIM>& identity) {
    if (!identity) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        identity->setStatus(std::make_shared<KLStatusMessage>(text.value_or(""), date));
    }
    markPendingWrites();
}

int32_t KLGroupSmartZMsgr::clientCapabilityForIdentity(
    const std::shared_ptr<KLIdentity>& identity) {
    return KLCoreDataManager::sharedManager().clientCapabilitiesForIdentity(identity);
}

void KLGroupSmartZMsgr::setClientCapability(int32_t capability,
                                            const std::shared_ptr<KLIdentity>& identity) {
    KLCoreDataManager::sharedManager().setClientCapabilities(capability, identity);
}

std::set<std::string> KLGroupSmartZMsgr::messengerGroupNames() {
    std::set<std::string> names;
    for (const auto* section : visibleSections()) {
        names.insert(section->name());
    }
    return names;
}

std::set<std::string> KLGroupSmartZMsgr::messengerGroupNamesForIdentity(
    const std::shared_ptr<KLIdentity>& identity) {
    return KLDataCacheContacts::defaultCache()->messengerGroupNamesForIdentity(identity);
}

// No value means leaving every group, while an empty list goes the normal way and queues a write
// with no groups. The overload it calls does not refresh the visible sections, so that is done
// here, once for all names.
void KLGroupSmartZMsgr::setMessengerGroupNames(const std::optional<std::vector<std::string>>& names,
                                               const std::shared_ptr<KLIdentityIM>& identity) {
    if (names) {
        setMessengerGroupNames(*names, identity, true);
    } else {
        removeIdentityFromAllGroups(identity);
    }
    if (shouldNotify_) {
        _updateAllContacts();
    }
}

// Adds the buddy to each named section, creating missing ones, and queues one write with the full
// list of names. It does not take the buddy out of sections that are not named. Without `doSort`,
// new sections stay at the end in order of arrival.
void KLGroupSmartZMsgr::setMessengerGroupNames(const std::vector<std::string>& names,
                                               const std::shared_ptr<KLIdentityIM>& identity,
                                               bool doSort) {
    if (!identity) {
        return;
    }
    ensureLoaded();
    for (const auto& name : names) {
        if (auto* section = sectionNamed(name)) {
            section->addIdentity(identity, true, false);
        } else {
            sections_.push_back(std::make_unique<KLGroupSmartZMsgrSection>(name, *this));
            sections_.back()->addIdentity(identity, true, false);
        }
        if (doSort) {
            // Sorting moves the owning pointers and not the sections, so the raw pointers in
            // `visibleSections_` stay valid.
            std::stable_sort(sections_.begin(), sections_.end(),
                             [](const auto& a, const auto& b) { return a->compare(*b) < 0; });
        }
    }
    {
        std::lock_guard lock(mutex_);
        shared_.groupInfoWriteQueue.push_back(GroupWrite{names, identity});
    }
    markPendingWrites();
}

// Unlike the setters, this goes to the store at once on the calling thread and not through the
// queues.
void KLGroupSmartZMsgr::removeIdentityFromAllGroups(const std::shared_ptr<KLIdentityIM>& identity) {
    const auto& all = sections();
    for (const auto& section : all) {
        section->removeIdentity(identity);
    }
    if (!all.empty()) {
        (void)KLDataCacheContacts::defaultCache()->deleteMessengerGroupNamesForIdentity(identity);
    }
}

// Loads first, so that buddies known only from the store are in the snapshot too. The sections
// start empty and are filled again by setMessengerGroupNames, while the cache stays in place and
// goes on answering during the refresh.
void KLGroupSmartZMsgr::willRefreshBuddyList() {
    ensureLoaded();
    sections_.clear();
    sections_.reserve(500);
    visibleSections_.clear();
    std::lock_guard lock(mutex_);
    pendingDeleteCache_ = shared_.availabilityCache;
}

// What is left in the snapshot was not reported since willRefreshBuddyList. With a, b and c cached
// and presence reported for a and c, b is queued for deletion and leaves the cache. Without a
// snapshot only the visible sections are updated.
void KLGroupSmartZMsgr::didRefreshBuddyList() {
    if (pendingDeleteCache_) {
        std::lock_guard lock(mutex_);
        for (const auto& [identifier, identity] : *pendingDeleteCache_) {
            shared_.identityDeleteQueue.push_back(identity);
            shared_.availabilityCache.erase(identifier);
        }
    }
    // Has to be read before the snapshot is dropped on the next line.
    const bool deletions = pendingDeleteCache_ && !pendingDeleteCache_->empty();
    pendingDeleteCache_.reset();
    _updateSections();
    if (deletions) {
        markPendingWrites();
    }
}

bool KLGroupSmartZMsgr::hasPendingWrites() const {
    std::lock_guard lock(mutex_);
    return shared_.hasPendingWrites;
}

bool KLGroupSmartZMsgr::isProcessingInBackground() const {
    std::lock_guard lock(mutex_);
    return shared_.processingInBackground;
}

// All three lengths are read under one lock and so belong to the same moment. Entries a running
// pass has taken out are not counted.
KLGroupSmartZMsgr::QueueLengths KLGroupSmartZMsgr::queueLengths() const {
    std::lock_guard lock(mutex_);
    return QueueLengths{shared_.groupInfoWriteQueue.size(),
                        shared_.opiAndStatusMessageWriteQueue.size(),
                        shared_.identityDeleteQueue.size()};
}

void KLGroupSmartZMsgr::resetForSignOut(const os::Dictionary& userInfo) {
    if (userInfo.boolFor(kKLSilentlyRefreshCookiesKey)) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // Clearing the flag also stops a running pass early, since it checks the flag after each
        // entry it writes.
        clearPendingWritesLocked(shared_);
        shared_.availabilityCache.clear();
        shared_.opiAndStatusMessageWriteQueue.clear();
        shared_.groupInfoWriteQueue.clear();
        // A running pass remembers the number it started with. Finding another one at its end, it
        // does not put its leftovers back, so entries from before the sign-out cannot return to
        // the queues.
        ++shared_.generation;
    }
    writerTimer_.reset();
    sections_.clear();
    visibleSections_.clear();
}

void KLGroupSmartZMsgr::preferencesUpdated(const os::Notification& n) {
    const std::string changed = n.userInfo.stringFor(kKLAppPreferencesChangedPrefKey);
    if (changed != kKLPreferenceDisplayOfflineContacts &&
        changed != kKLPreferenceContactsSortOrdering) {
        return;
    }
    // Read before the update, so that a section asking displaysOfflineContacts() meanwhile gets
    // the new setting.
    displaysOfflineContacts_ = KLContactPreferences::shared()->displayOfflineContacts();
    _updateAllContacts();
}

// Copies the raw IDs and names out of the contact first, so the block that may run later on the
// main thread does not need the contact. The block touches `sections_`, which is why it must run
// there, and does nothing if the group is gone or not loaded.
void KLGroupSmartZMsgr::contactDidChange(const os::Notification& n) {
    const auto* contact = n.objectAs<KLContact>();
    if (!contact) {
        return;
    }
    std::vector<std::string> rawIDs;
    for (const auto& identity : contact->identities()) {
        rawIDs.push_back(identity->rawID());
    }
    const std::string first = contact->firstName();
    const std::string last = contact->lastName();
    std::weak_ptr<KLGroupSmartZMsgr> weak = self_;
    auto apply = [weak, rawIDs, first, last] {
        auto group = weak.lock();
        if (!group || !group->loaded_) {
            return;
        }
        for (const auto& section : group->sections_) {
            section->contactNamesChanged(rawIDs, first, last);
        }
    };
    if (os::RunLoop::isMainThread()) {
        apply();
    } else {
        os::RunLoop::main().performSoon(std::move(apply));
    }
}

// ---- the writer ----

void KLGroupSmartZMsgr::markPendingWrites() {
    {
        std::lock_guard lock(mutex_);
        // Only the change that sets the flag arms the timer, and later ones ride along without
        // pushing it back. With the default delay, changes at 0 s and 1 s are both taken by the
        // pass at 1.5 s. If a writer is running, its loop picks the change up.
        if (shared_.hasPendingWrites) {
            return;
        }
        shared_.hasPendingWrites = true;
    }
    std::weak_ptr<KLGroupSmartZMsgr> weak = self_;
    writerTimer_ =
        os::RunLoop::main().makeTimerAfter(settings_.writeDelay, os::Duration::zero(), [weak] {
            if (auto group = weak.lock()) {
                group->startWriter();
            }
        });
}

// Posting is deferred to the main run loop because the caller holds the lock and may be on the
// writer thread; an observer that asks hasPendingWrites() directly would otherwise block on the
// same mutex.
void KLGroupSmartZMsgr::clearPendingWritesLocked(Shared& shared) {
    if (!shared.hasPendingWrites) {
        return;
    }
    shared.hasPendingWrites = false;
    os::RunLoop::main().performSoon(postPresenceChanged);
}

// At most one writer runs at a time. A timer that fires while one is at work can be ignored, as
// the running loop goes on until the flag is clear.
void KLGroupSmartZMsgr::startWriter() {
    {
        std::lock_guard lock(mutex_);
        if (shared_.processingInBackground) {
            return;
        }
        shared_.processingInBackground = true;
    }
    // The previous thread has finished its loop by now but is still joinable, and assigning to a
    // joinable std::thread would end the program.
    if (writerThread_.joinable()) {
        writerThread_.join();
    }
    writerThread_ = std::thread([this] {
        for (;;) {
            const bool stored = writePassStored();
            std::lock_guard lock(mutex_);
            // Checked under the lock in which the running flag is cleared, so no change slips
            // between the two: it is either seen here and gets another pass, or it finds the
            // pending flag clear and arms a timer of its own.
            if (!stored || !shared_.hasPendingWrites || stopping_) {
                shared_.processingInBackground = false;
                if (!stored && !stopping_) {
                    std::weak_ptr<KLGroupSmartZMsgr> weak = self_;
                    os::RunLoop::main().performSoon([weak] {
                        if (auto group = weak.lock()) {
                            group->retryWriter();
                        }
                    });
                }
                return;
            }
        }
    });
}

// Does not set `stopping_`, so the loop finishes its remaining passes, ending when nothing is
// pending or a pass fails. The caller must not hold the lock, which the passes need to get on.
void KLGroupSmartZMsgr::finishWriter() {
    if (writerThread_.joinable()) {
        writerThread_.join();
    }
}

// Needed because the pending flag stays set after a failed pass, so markPendingWrites would return
// without arming a timer. It is sent to the main thread, where `writerTimer_` is used.
void KLGroupSmartZMsgr::retryWriter() {
    std::weak_ptr<KLGroupSmartZMsgr> weak = self_;
    writerTimer_ =
        os::RunLoop::main().makeTimerAfter(settings_.writeDelay, os::Duration::zero(), [weak] {
            if (auto group = weak.lock()) {
                group->startWriter();
            }
        });
}

void KLGroupSmartZMsgr::_writePass() {
    (void)writePassStored();
}

// Works in three steps: take the queues out under the lock, write to the store without it so the
// main thread can go on queueing, then settle the leftovers under the lock again. With nothing
// pending it counts as stored, so the loop ends without a retry.
bool KLGroupSmartZMsgr::writePassStored() {
    std::deque<GroupWrite> groups;
    std::deque<std::shared_ptr<KLIdentityIM>> presence;
    std::deque<std::shared_ptr<KLIdentityIM>> deletions;
    size_t limit = 0;
    uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        if (!shared_.hasPendingWrites) {
            return true;
        }
        // Must be read before the swap empties the queue.
        limit = shared_.opiAndStatusMessageWriteQueue.size();
        groups.swap(shared_.groupInfoWriteQueue);
        presence.swap(shared_.opiAndStatusMessageWriteQueue);
        deletions.swap(shared_.identityDeleteQueue);
        generation = shared_.generation;
    }
    auto store = KLDataCacheContacts::defaultCache();
    size_t doneGroups = 0;
    size_t donePresence = 0;
    size_t doneDeletions = 0;
    // The count is raised before it is tested, so each non-empty queue gets one write even when
    // the limit is 0. With 2 presence entries and 5 groups, the third group is not written and 3
    // go back; with no presence entries, 5 groups take 5 passes.
    auto goOn = [&](size_t done) {
        std::lock_guard lock(mutex_);
        return shared_.hasPendingWrites && done < limit;
    };
    const bool stored = writeBuddyListPass(*store, [&] {
        for (const auto& write : groups) {
            (void)store->setMessengerGroupNames(
                std::set<std::string>(write.groups.begin(), write.groups.end()), write.identity);
            if (!goOn(++doneGroups)) {
                break;
            }
        }
        for (const auto& identity : presence) {
            int32_t availability = 0;
            std::shared_ptr<KLStatusMessage> status;
            {
                // Takes the values from the cache at the time of writing, not of queueing, so a
                // buddy queued twice is written with its latest presence. A buddy no longer cached
                // is written from the queued object. The lock is held only while the values are
                // copied.
                std::lock_guard lock(mutex_);
                auto it = shared_.availabilityCache.find(identity->identifier());
                const auto& source = it != shared_.availabilityCache.end() ? it->second : identity;
                availability = source->availability();
                status = source->status();
            }
            auto master = store->contactIdentityForIdentity(identity);
            (void)store->setAvailability(availability, identity, master);
            (void)store->setStatusMessage(status ? status->fullText() : std::string(),
                                          status ? status->date() : os::Date::now(), identity,
                                          master);
            if (!goOn(++donePresence)) {
                break;
            }
        }
        for (const auto& identity : deletions) {
            (void)store->deleteMessengerGroupNamesForIdentity(identity);
            if (!goOn(++doneDeletions)) {
                break;
            }
        }
    });
    // The pass is one transaction, so if it fails none of its entries count as written and all of
    // them go back.
    if (!stored) {
        doneGroups = donePresence = doneDeletions = 0;
    }
    std::lock_guard lock(mutex_);
    if (shared_.generation == generation) {
        // Drops the written entries and puts the rest before those queued meanwhile, which keeps
        // the order of changes. Taken a, b, c with 2 done and d newly queued gives c, d.
        auto putBack = [](auto& taken, size_t done, auto& live) {
            taken.erase(taken.begin(), taken.begin() + static_cast<std::ptrdiff_t>(done));
            live.insert(live.begin(), taken.begin(), taken.end());
        };
        putBack(groups, doneGroups, shared_.groupInfoWriteQueue);
        putBack(presence, donePresence, shared_.opiAndStatusMessageWriteQueue);
        putBack(deletions, doneDeletions, shared_.identityDeleteQueue);
    }
    // Entries queued during the pass leave a queue non-empty and so keep the flag set, which makes
    // the writer loop run another pass.
    if (stored && shared_.hasPendingWrites && shared_.groupInfoWriteQueue.empty() &&
        shared_.opiAndStatusMessageWriteQueue.empty() && shared_.identityDeleteQueue.empty()) {
        clearPendingWritesLocked(shared_);
    }
    return stored;
}

// The batch spans everything the callback writes to this store, and the result of its commit
// decides whether the pass counts as stored.
bool KLGroupSmartZMsgr::writeBuddyListPass(KLDataCacheContacts& store,
                                           const std::function<void()>& writes) {
    KLDataCache::Batch batch(store);
    if (writes) {
        writes();
    }
    return batch.commit();
}

/*
 * Keeps contacts, their messenger presence and their images reachable through one shared
 * controller that sits between the data sources, the contact cache, the messenger cache and the
 * messenger connection. Lookups go to the contact cache first and fall back to the data sources in
 * preferred order, while live presence is read from and written to the messenger cache.
 * Notifications drive the life cycle: they start the initial import, track a running import and
 * tear down the import queue before a data reset. After that teardown there is no import queue
 * until reset() builds a new one. One mutex guards the replaceable members, and accessors copy a
 * pointer under it so that the real work runs unlocked.
 */
#include "app/model/controllers/KLContactController.h"

#include <algorithm>

#include "app/model/KLAvailability.h"
#include "app/model/KLContactAsynchronousDataSource.h"
#include "app/model/KLIdentityContact.h"
#include "app/model/KLIdentityIM.h"
#include "app/model/KLIdentityZIM.h"
#include "app/model/KLStatusMessage.h"
#include "app/model/UIDevice+KLAdditions.h"
#include "app/model/UIImage+KLAdditions.h"
#include "app/model/controllers/KLContactControllerTruthSource.h"
#include "app/model/controllers/KLDataCacheMessenger.h"
#include "app/model/controllers/KLGroupController.h"
#include "app/model/controllers/KLGroupSmartZMsgr.h"
#include "app/model/store/KLDataCacheContacts.h"
#include "app/model/store/KLDataCacheImages.h"
#include "platform/os/RunLoop.h"
#include "platform/os/SharedInstance.h"
#include "platform/os/Strings.h"
#include "platform/ui/Application.h"

namespace {

// Function-local statics are built on first use and their initialisation is thread-safe, so these
// helpers can be called from other static initialisers without depending on link order.
os::SharedInstance<KLContactController>& contactControllerInstance() {
    static os::SharedInstance<KLContactController> h;
    return h;
}

KLContactDataSourceProvider& dataSourceProvider() {
    static KLContactDataSourceProvider provider;
    return provider;
}

// Guards the provider alone. It is separate from the controller's mutex_ because the provider can
// be set before a controller exists.
std::mutex& providerMutex() {
    static std::mutex m;
    return m;
}

// Client capability bits of the web API.
constexpr int64_t kCapabilityVoice = 0x10000;
constexpr int64_t kCapabilityFileTransfer = 0x8000;
constexpr int64_t kCapabilityVideo = 0x400000;

// A limit of one makes import operations run one after another, so two imports queued here never
// overlap.
std::unique_ptr<os::OperationQueue> makeImportQueue() {
    auto queue = std::make_unique<os::OperationQueue>("KLContactController import");
    queue->setMaxConcurrentOperationCount(1);
    return queue;
}

}  // namespace

std::shared_ptr<KLContactController> KLContactController::sharedController() {
    return contactControllerInstance().get();
}

void KLContactController::dispose() {
    contactControllerInstance().dispose();
}

// The provider is consulted when a source list is built, which happens in the constructor and in
// reset(). Setting it later leaves a live controller's current sources as they are until the next
// reset().
void KLContactController::setDataSourceProvider(KLContactDataSourceProvider provider) {
    std::lock_guard lock(providerMutex());
    dataSourceProvider() = std::move(provider);
}

KLContactController::KLContactController() : KLContactController(Settings{}) {}

KLContactController::KLContactController(Settings settings)
    : settings_(settings),
      contactCache_(KLDataCacheContacts::defaultCache()),
      imageCache_(KLDataCacheImages::defaultCache()),
      importQueue_(makeImportQueue()) {
    // Sources are built and watched before the observers are registered, so a notification that
    // triggers an import finds dataSources_ already filled.
    dataSources_ = _allAvailableDataSources();
    watchSources(dataSources_, this);
    auto& center = os::NotificationCenter::defaultCenter();
    // The observer callbacks capture a raw this, so the tokens in observers_ must not outlive the
    // controller; the destructor clears them first for that reason.
    observers_.push_back(center.addObserver(ui::ApplicationDidFinishLaunchingNotification, nullptr,
                                            [this](const auto&) { shouldStartInitialImport(); }));
    observers_.push_back(center.addObserver(kKLAccountSettingsCompletedInitial, nullptr,
                                            [this](const auto&) { shouldStartInitialImport(); }));
    observers_.push_back(center.addObserver(KLContactDidChangeNotification, nullptr,
                                            [this](const auto& n) { contactDidChange(n); }));
    observers_.push_back(center.addObserver(KLContactInitialImportCompletedNotification, nullptr,
                                            [this](const auto&) { initialImportCompleted(); }));
    observers_.push_back(center.addObserver(kKLAppDelegateWillResetAllData, nullptr,
                                            [this](const auto&) { messengerWillReset(); }));
    // The start and stop notifications are what maintain importOperationInProgress_, and
    // messengerWillReset() waits on that flag. An import that posts a start without a matching
    // stop would keep that wait going.
    observers_.push_back(
        center.addObserver(kKLContactImportOperationDidStartNotification, nullptr,
                           [this](const auto&) { importOperationInProgress_ = true; }));
    observers_.push_back(
        center.addObserver(kKLContactImportOperationDidStopNotification, nullptr,
                           [this](const auto&) { importOperationInProgress_ = false; }));
}

KLContactController::~KLContactController() {
    // Order matters: observers go first so no notification reaches a half-destroyed object, then
    // the sources lose their change delegate, and the queue goes last while the caches and other
    // members are still alive.
    observers_.clear();
    watchSources(dataSources_, nullptr);
    importQueue_.reset();
}

// ---- links ----

void KLContactController::setConnectionState(std::weak_ptr<KLMessengerConnectionState> state) {
    std::lock_guard lock(mutex_);
    connectionState_ = std::move(state);
}

void KLContactController::setMessengerBackend(std::weak_ptr<KLMessengerBuddyListBackend> backend) {
    std::lock_guard lock(mutex_);
    backend_ = std::move(backend);
}

// The connection and the backend are held weakly, so the controller does not keep them alive.
// Callers get a strong reference that lasts for their own use, or null once the object is gone.
std::shared_ptr<KLMessengerConnectionState> KLContactController::connectionState() const {
    std::lock_guard lock(mutex_);
    return connectionState_.lock();
}

std::shared_ptr<KLMessengerBuddyListBackend> KLContactController::backend() const {
    std::lock_guard lock(mutex_);
    return backend_.lock();
}

// Looks up the messenger cache lazily. The group lookup runs without mutex_ held, so two threads
// may both perform it; the second check under the lock lets the first result win and gives both
// callers the same cache.
std::shared_ptr<KLDataCacheMessenger> KLContactController::messengerCache() {
    {
        std::lock_guard lock(mutex_);
        if (messengerCache_) {
            return messengerCache_;
        }
    }
    auto group = KLGroupController::zelvoMessengerGroup();
    std::lock_guard lock(mutex_);
    if (!messengerCache_) {
        // The cast yields null if the group is not a KLDataCacheMessenger. Null is not remembered
        // as a result, so the next call tries the lookup again.
        messengerCache_ = std::dynamic_pointer_cast<KLDataCacheMessenger>(group);
    }
    return messengerCache_;
}

// A cache set here takes precedence over the group lookup. Setting null makes the next
// messengerCache() call look the group up again.
void KLContactController::setMessengerCache(std::shared_ptr<KLDataCacheMessenger> cache) {
    std::lock_guard lock(mutex_);
    messengerCache_ = std::move(cache);
}

// ---- life cycle ----

void KLContactController::watchSources(
    const std::vector<std::shared_ptr<KLContactDataSource>>& sources,
    KLContactAsynchronousDataDelegate* delegate) {
    for (const auto& source : sources) {
        if (!dynamic_cast<KLContactAsynchronousDataSource*>(source.get())) {
            source->setChangeDelegate(delegate);
        }
    }
}

std::vector<std::shared_ptr<KLContactDataSource>> KLContactController::_allAvailableDataSources() {
    // The provider is copied under the lock and called after it is released, so a provider that
    // itself calls setDataSourceProvider() does not deadlock.
    KLContactDataSourceProvider provider;
    {
        std::lock_guard lock(providerMutex());
        provider = dataSourceProvider();
    }
    std::vector<std::shared_ptr<KLContactDataSource>> sources;
    if (provider) {
        for (auto& source : provider()) {
            if (!source) {
                continue;
            }
            if (auto* async = dynamic_cast<KLContactAsynchronousDataSource*>(source.get())) {
                async->setAsynchronousDataDelegate(this);
            }
            sources.push_back(std::move(source));
        }
    }
    // The truth source ranks raw pointers, so ownership stays in sources while the order is worked
    // out. The loop below maps each ranked pointer back to its shared_ptr; with sources A, B and a
    // ranking of B, A, the result is B, A.
    std::vector<const KLContactDataSource*> plain;
    for (const auto& s : sources) {
        plain.push_back(s.get());
    }
    const auto ordered =
        KLContactControllerTruthSource::sharedTruthSource()->dataSourcesInPreferredOrder(plain);
    std::vector<std::shared_ptr<KLContactDataSource>> out;
    for (const auto* s : ordered) {
        auto it = std::find_if(sources.begin(), sources.end(),
                               [&](const auto& p) { return p.get() == s; });
        out.push_back(*it);
    }
    return out;
}

// Replaces the caches, sources and import queue. The new objects are prepared before the lock is
// taken, so other threads see either the old set or the new one and never a mixture under mutex_.
void KLContactController::reset() {
    // The shared contact cache must be dropped before defaultCache() is asked for one, otherwise
    // the controller would pick up the old instance again.
    KLDataCacheContacts::dispose();
    auto contacts = KLDataCacheContacts::defaultCache();
    auto images = KLDataCacheImages::defaultCache();
    auto sources = _allAvailableDataSources();
    // Detach the old sources before attaching the new ones. If the provider hands out the same
    // object both times, the reverse order would leave it without a delegate.
    watchSources(dataSources(), nullptr);
    watchSources(sources, this);
    auto queue = makeImportQueue();
    std::unique_ptr<os::OperationQueue> old;
    {
        std::lock_guard lock(mutex_);
        contactCache_ = std::move(contacts);
        imageCache_ = std::move(images);
        dataSources_ = std::move(sources);
        old = std::move(importQueue_);
        importQueue_ = std::move(queue);
    }
    // The old queue is destroyed after the lock is released, so an operation still finishing can
    // call accessors such as contactCache() without blocking on mutex_.
    old.reset();
    os::NotificationCenter::defaultCenter().post(KLContactControllerResetNotification,
                                                 os::unowned(this));
}

// Stops importing ahead of a data reset: cancel what is queued, wait for the running import to
// report its stop, then drop the queue. contactOperationsQueue() returns null from here until
// reset() installs a new queue.
void KLContactController::messengerWillReset() {
    os::OperationQueue* queue = contactOperationsQueue();
    if (queue) {
        queue->cancelAllOperations();
    }
    // The running import may wait for the main thread; keep it turning.
    while (importOperationInProgress_) {
        // Each pass runs the loop for at most resetWaitSlice and then checks the flag again, so
        // the wait as a whole has no upper limit.
        os::RunLoop::current().runUntil([this] { return !importOperationInProgress_; },
                                        settings_.resetWaitSlice);
    }
    std::unique_ptr<os::OperationQueue> old;
    {
        std::lock_guard lock(mutex_);
        old = std::move(importQueue_);
    }
    old.reset();
}

// The pointer is borrowed, not owned. It is null after messengerWillReset(), and reset() destroys
// the queue behind it, so fetch it again for each use and check it for null.
os::OperationQueue* KLContactController::contactOperationsQueue() {
    std::lock_guard lock(mutex_);
    return importQueue_.get();
}

std::vector<std::shared_ptr<KLContactDataSource>> KLContactController::dataSources() const {
    std::lock_guard lock(mutex_);
    return dataSources_;
}

std::shared_ptr<KLDataCacheContacts> KLContactController::contactCache() const {
    std::lock_guard lock(mutex_);
    return contactCache_;
}

std::shared_ptr<KLDataCacheImages> KLContactController::imageCache() const {
    std::lock_guard lock(mutex_);
    return imageCache_;
}

std::shared_ptr<KLContactOperationInitialImport> KLContactController::initialMetaOperation() const {
    std::lock_guard lock(mutex_);
    return initialMetaOperation_;
}

bool KLContactController::importOperationInProgress() const {
    return importOperationInProgress_;
}

void KLContactController::initialImportCompleted() {
    auto store = contactCache();
    // Index building is deferred to a later turn of the main run loop instead of running inside
    // the notification. The lambda holds the store and not this, so it works on the cache that was
    // current at that moment even if the controller is reset or destroyed first.
    os::RunLoop::main().performSoon([store] {
        if (store) {
            (void)store->buildIndexes();
        }
    });
}

// ---- contacts for identities ----

std::shared_ptr<KLContact> KLContactController::contactWithIdentity(
    const std::shared_ptr<KLIdentity>& identity, bool coalesced, bool allowCreate) {
    if (!identity) {
        return nullptr;
    }
    auto store = contactCache();
    if (auto master = store->contactIdentityForIdentity(identity)) {
        auto contact = std::make_shared<KLContact>(master);
        contact->setDetails(store->cachedContactInformationForContactIdentity(master, coalesced)
                                .value_or(os::Dictionary{}));
        // An uncoalesced contact stands for the one identity asked about, so the list of other
        // identities is replaced by just that identity. This changes the returned object's
        // details, not the store.
        if (!coalesced) {
            os::Dictionary details = contact->details();
            details.set(kKLContactInfoOtherIdentities, KLContact::valueForIdentities({identity}));
            contact->setDetails(std::move(details));
        }
        return contact;
    }
    if (!allowCreate) {
        return nullptr;
    }
    std::optional<os::Dictionary> information;
    for (const auto& source : dataSources()) {
        // The assignment inside the condition is intended: the first source with information ends
        // the search, so the preferred order of dataSources() decides who supplies the details.
        if ((information = source->contactInformationForIdentity(identity))) {
            break;
        }
    }
    if (!information) {
        // With no source knowing the identity, its raw ID serves as display name, so the new
        // contact still has something to show.
        information = os::Dictionary{{kKLContactInfoDisplayName, identity->rawID()}};
    }
    std::shared_ptr<KLContact> contact;
    _collectContactWithIdentity(identity, std::move(information), nullptr,
                                kKLContactImportModeNewAndUpdated, &contact, 0);
    return contact;
}

// No contact is requested back from the collect step; the result is read again afterwards, so the
// caller sees the coalesced contact, including details that were stored before this call.
std::shared_ptr<KLContact> KLContactController::addContactWithIdentity(
    const std::shared_ptr<KLIdentity>& identity, const os::Dictionary& information) {
    _collectContactWithIdentity(identity, information, nullptr, kKLContactImportModeNewAndUpdated,
                                nullptr, 0);
    return coalescedContactWithIdentity(identity);
}

// The source argument is ignored, so the update is written the same way whichever source it came
// from.
bool KLContactController::updateContactWithIdentity(
    const std::shared_ptr<KLIdentityContact>& contact, const os::Dictionary& information,
    const KLContactDataSource*) {
    return contactCache()->updateContactIdentity(contact, information);
}

// Accepts either a master contact or one of its identities. An identity is first resolved to its
// master, so passing a single address removes the whole contact; use removeIdentity() to drop just
// the address. Returns false for null or when no master is found.
bool KLContactController::removeContactWithIdentity(const std::shared_ptr<KLIdentity>& identity) {
    if (!identity) {
        return false;
    }
    auto store = contactCache();
    auto master = std::dynamic_pointer_cast<KLIdentityContact>(identity);
    if (!master) {
        master = store->contactIdentityForIdentity(identity);
    }
    return master && store->removeContactIdentity(master, true);
}

bool KLContactController::addIdentity(const std::shared_ptr<KLIdentity>& identity,
                                      const std::shared_ptr<KLIdentityContact>& contact) {
    return contactCache()->addIdentity(identity, contact);
}

bool KLContactController::removeIdentity(const std::shared_ptr<KLIdentity>& identity) {
    return contactCache()->removeIdentity(identity);
}

bool KLContactController::updateIdentity(const std::shared_ptr<KLIdentity>& identity) {
    return contactCache()->updateIdentity(identity);
}

std::vector<std::shared_ptr<KLIdentityContact>> KLContactController::contactIdentities() {
    return contactCache()->allContactIdentities();
}

KLIdentitySet KLContactController::allIdentitiesOfClass(const KLIdentityClass& identityClass) {
    return contactCache()->allIdentitiesOfType(identityClass);
}

// Copies the set into a vector because a set cannot be reordered. The sort compares labels without
// regard to ASCII case, and being stable it keeps equal labels in the set's order.
std::vector<std::shared_ptr<KLIdentity>> KLContactController::favoriteIdentities() {
    const KLIdentitySet favorites = contactCache()->favorites();
    std::vector<std::shared_ptr<KLIdentity>> out(favorites.begin(), favorites.end());
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return os::compareIgnoringASCIICase(a->label(), b->label()) > 0;
    });
    return out;
}

std::vector<std::shared_ptr<KLContact>> KLContactController::favoriteContacts() {
    auto store = contactCache();
    std::vector<std::shared_ptr<KLContact>> out;
    for (const auto& master : store->favoriteContactIdentities()) {
        auto contact = contactWithIdentity(master);
        if (!contact) {
            continue;
        }
        os::Dictionary details = contact->details();
        // Narrows the contact to its favorite identities: a contact with three addresses, one of
        // them a favorite, is listed with that one alone. The change affects the returned object
        // and is not written to the store.
        details.set(
            kKLContactInfoOtherIdentities,
            KLContact::valueForIdentities(store->favoriteIdentiesForContactWithIdentity(master)));
        contact->setDetails(std::move(details));
        out.push_back(std::move(contact));
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a->compareByFirstName(*b) < 0; });
    return out;
}

std::vector<std::shared_ptr<KLContact>> KLContactController::chatContactsForSearchString(
    const std::string& searchString, size_t limit) {
    std::vector<std::shared_ptr<KLContact>> out;
    for (auto& row : contactCache()->chatIdentitiesForSearchString(searchString, limit)) {
        // Search rows are turned into contacts directly, without a store lookup per row. The
        // contact gets a fresh KLIdentityContact, so do not use its identity() to find the stored
        // master.
        auto contact = std::make_shared<KLContact>(std::make_shared<KLIdentityContact>());
        const os::Value* primary = row.get(kKLContactInfoPreferredIdentity);
        // The identity must be taken out before the row is moved on the next line, because primary
        // points into the row.
        auto identity = primary ? primary->getObjectAs<KLIdentity>() : nullptr;
        contact->setDetails(std::move(row));
        if (identity) {
            os::Dictionary details = contact->details();
            details.set(kKLContactInfoOtherIdentities, KLContact::valueForIdentities({identity}));
            contact->setDetails(std::move(details));
        }
        out.push_back(std::move(contact));
    }
    return out;
}

// Needs both a ZIM account on the contact and a live backend; without either, the result is null
// and the caller has to supply its own placeholder.
gfx::ImagePtr KLContactController::iconForContact(const KLContact& contact) {
    auto zim = contact.ZIMAccount();
    auto link = backend();
    return zim && link ? link->displayImageForIdentity(zim) : nullptr;
}

// ---- presence and status ----

int32_t KLContactController::availabilityForIdentity(const std::shared_ptr<KLIdentity>& identity) {
    return messengerCache()->availabilityForIdentity(identity);
}

// Changes the availability but passes the identity's current status along, so the status is kept.
// A null identity is ignored.
void KLContactController::setAvailability(int32_t availability,
                                          const std::shared_ptr<KLIdentityIM>& identity) {
    if (identity) {
        messengerCache()->setAvailability(availability, identity->status(), identity);
    }
}

int32_t KLContactController::availabilityForContact(const KLContact& contact) {
    return contactCache()->availabilityForContactIdentity(contact.identity());
}

gfx::ImagePtr KLContactController::availabilityIconForIdentity(
    const std::shared_ptr<KLIdentity>& identity) {
    auto state = connectionState();
    const bool connected = state && state->isConnected();
    // While disconnected, the cached availability is not consulted and the icon for unknown is
    // shown, since the cache could hold values from an earlier connection.
    // availabilityIconForContact() makes no such check.
    return UIImageKLAdditions::iconForAvailability(connected ? availabilityForIdentity(identity)
                                                             : kKLAvailabilityUnknown);
}

gfx::ImagePtr KLContactController::availabilityIconForContact(const KLContact& contact) {
    return UIImageKLAdditions::iconForAvailability(availabilityForContact(contact));
}

std::string KLContactController::availabilityDisplayStringForAvailability(int32_t availability) {
    return KLAvailabilityDisplayText(availability);
}

std::string KLContactController::availabilityDisplayStringForIdentity(
    const std::shared_ptr<KLIdentity>& identity) {
    return availabilityDisplayStringForAvailability(availabilityForIdentity(identity));
}

std::string KLContactController::availabilityDisplayStringForContact(const KLContact& contact) {
    return availabilityDisplayStringForAvailability(availabilityForContact(contact));
}

std::shared_ptr<KLStatusMessage> KLContactController::statusMessageForIdentity(
    const std::shared_ptr<KLIdentity>& identity) {
    return messengerCache()->statusMessageForIdentity(identity);
}

// The stored text for the whole contact comes first. An empty text counts as none and falls
// through to the live message of the ZIM account; with no such account the result is null.
std::shared_ptr<KLStatusMessage> KLContactController::statusMessageForContact(
    const KLContact& contact) {
    auto stored = contactCache()->statusMessageForContactID(contact.identity());
    if (stored && !stored->empty()) {
        return std::make_shared<KLStatusMessage>(*stored);
    }
    auto zim = contact.ZIMAccount();
    return zim ? messengerCache()->statusMessageForIdentity(zim) : nullptr;
}

std::set<std::string> KLContactController::messengerGroupNames() {
    return messengerCache()->messengerGroupNames();
}

std::set<std::string> KLContactController::messengerGroupNamesForIdentity(
    const std::shared_ptr<KLIdentity>& identity) {
    return messengerCache()->messengerGroupNamesForIdentity(identity);
}

void KLContactController::setMessengerGroupNames(
    const std::optional<std::vector<std::string>>& names,
    const std::shared_ptr<KLIdentityIM>& identity) {
    messengerCache()->setMessengerGroupNames(names, identity);
}

int32_t KLContactController::clientCapabilitiesForIdentity(
    const std::shared_ptr<KLIdentity>& identity) {
    return messengerCache()->clientCapabilityForIdentity(identity);
}

void KLContactController::resetClientCapabilitiesForIdentity(
    const std::shared_ptr<KLIdentity>& identity) {
    messengerCache()->setClientCapability(-1, identity);
}

// Applies a batch of presence updates to the messenger cache in order, bracketed so that large
// batches stay quiet and buddy list refreshes have a clear beginning and end. Entries with a null
// identity are skipped.
void KLContactController::processPresenceAndGroupsForIdentities(const KLPresenceUpdates& updates) {
    auto cache = messengerCache();
    // Batches of eight or more suppress the cache's notifications while they are applied; seven
    // updates still notify one by one. Any new exit from this method must restore the setting, or
    // the cache stays silent.
    const bool quiet = updates.size() > 7;
    if (quiet) {
        cache->setShouldNotify(false);
    }
    // The first entry alone decides whether the batch counts as a buddy list refresh, so a batch
    // whose group tags begin at the second entry gets no willRefresh and didRefresh bracket.
    const bool refresh =
        !updates.empty() && updates.front().second.contains(kKLContactInfoOrganizationalTags);
    if (refresh) {
        cache->willRefreshBuddyList();
    }
    for (size_t i = 0; i < updates.size(); ++i) {
        const auto& [identity, info] = updates[i];
        if (!identity) {
            continue;
        }
        // The new availability and status are read from the identity object itself; the info
        // dictionary contributes just capabilities and group tags. Callers must therefore update
        // the identity before passing it in.
        cache->setAvailability(identity->availability(), identity->status(), identity);
        if (const os::Value* caps = info.get(kKLContactInfoClientCapabilities)) {
            cache->setClientCapability(static_cast<int32_t>(caps->toInteger()), identity);
        }
        if (const os::Value* labels = info.get(kKLContactInfoOrganizationalTags)) {
            // Tags that are not strings are dropped. A tag value that is present but is not an
            // array, or is empty, yields an empty list, which is still passed on; a missing key
            // leaves the groups untouched.
            std::vector<std::string> names;
            if (const os::Array* array = labels->getArray()) {
                for (const auto& v : *array) {
                    if (const std::string* s = v.getString()) {
                        names.push_back(*s);
                    }
                }
            }
            // The last argument is true for the final index of the batch and false before it; with
            // three updates that is index 2.
            cache->setMessengerGroupNames(names, identity, i + 1 == updates.size());
        }
    }
    if (refresh) {
        cache->didRefreshBuddyList();
    }
    if (quiet) {
        cache->setShouldNotify(true);
    }
    // The change notification is posted on the main thread alone. A call from another thread
    // updates the cache without announcing the batch.
    if (os::RunLoop::isMainThread()) {
        os::NotificationCenter::defaultCenter().post(KLContactPresenceValuesChangedNotification,
                                                     nullptr, KLPresenceUserInfo(updates));
    }
}

// Results are keyed by the master's identifier and added to the caller's dictionary, so existing
// entries for other contacts survive. Null contacts are skipped.
void KLContactController::populateAvailabiltyForIdentities(
    const std::vector<std::shared_ptr<KLIdentityContact>>& contacts,
    os::Dictionary& availabilities) {
    auto store = contactCache();
    for (const auto& master : contacts) {
        if (master) {
            availabilities.set(master->identifier(), store->availabilityForContactIdentity(master));
        }
    }
}

void KLContactController::populateStatusMessageForIdentities(
    const std::vector<std::shared_ptr<KLIdentityContact>>& contacts,
    os::Dictionary& statusMessages) {
    auto store = contactCache();
    for (const auto& master : contacts) {
        if (!master) {
            continue;
        }
        // A contact without status text gets no entry, and an entry already in the dictionary
        // under its identifier is left as it was.
        if (auto text = store->statusMessageForContactID(master)) {
            statusMessages.set(master->identifier(), *text);
        }
    }
}

void KLContactController::populateAvailabiltyInDictionary(
    os::Dictionary& availabilities, os::Dictionary& statusMessages,
    const std::vector<std::shared_ptr<KLIdentityContact>>& contacts) {
    populateAvailabiltyForIdentities(contacts, availabilities);
    populateStatusMessageForIdentities(contacts, statusMessages);
}

// ---- interactions ----

bool KLContactController::identitySupportsInteraction(const std::shared_ptr<KLIdentity>& identity,
                                                      int32_t kind) {
    if (!identity || !identity->isKindOfClass(KLIdentityIM::classObject())) {
        return false;
    }
    if (kind == kKLInteractionInstantMessage) {
        return true;
    }
    if (!identity->isKindOfClass(KLIdentityZIM::classObject())) {
        return false;
    }
    const int32_t device = UIDeviceKLAdditions::deviceFeatures();
    const int64_t client = clientCapabilitiesForIdentity(identity);
    // Calls need support on both ends, file transfer just on the client's. With device features 1
    // and client capabilities 0x18000, voice (0x10000) and file transfer (0x8000) are allowed, but
    // video is refused because device bit 2 and client bit 0x400000 are both missing.
    switch (kind) {
        case kKLInteractionVoiceCall:
            return (device & 1) && (client & kCapabilityVoice);
        case kKLInteractionFileTransfer:
            return client & kCapabilityFileTransfer;
        case kKLInteractionVideoCall:
            return (device & 2) && (client & kCapabilityVideo);
        default:
            return false;
    }
}

// ---- buddy list and block list ----

bool KLContactController::isIdentityInBuddyList(const std::shared_ptr<KLIdentity>& identity) {
    return !contactCache()->messengerGroupNamesForIdentity(identity).empty();
}

// The buddy is removed through the backend first if one is alive. Without a backend the block is
// still recorded in the store, and the return value reflects the store's result alone.
bool KLContactController::blockIdentity(const std::shared_ptr<KLIdentity>& identity) {
    if (auto link = backend()) {
        link->removeBuddy(identity, std::nullopt);
    }
    return contactCache()->blockIdentity(identity);
}

bool KLContactController::unblockIdentity(const std::shared_ptr<KLIdentity>& identity) {
    return contactCache()->unblockIdentity(identity);
}

bool KLContactController::isIdentityBlocked(const std::shared_ptr<KLIdentity>& identity) {
    return contactCache()->isIdentityBlocked(identity);
}

// ---- merging two contacts ----

std::shared_ptr<KLContact> KLContactController::mergedContact(
    const std::shared_ptr<KLContact>& contact, const std::shared_ptr<KLContact>& otherContact,
    const std::map<std::string, std::shared_ptr<KLContact>>& preferences) {
    if (!contact || !otherContact) {
        return contact;
    }
    auto store = contactCache();
    KLIdentitySet all = contact->identities();
    for (const auto& identity : otherContact->identities()) {
        all.insert(identity);
    }
    // Favorites are remembered by identifier before the store is touched, because the flags have
    // to be put back on the identities found in the merged details, which may be different
    // objects.
    std::set<std::string> favorites;
    for (const auto& identity : all) {
        if (identity->isFavorite()) {
            favorites.insert(identity->identifier());
        }
    }
    // One source per details dictionary, in the same order. Both contacts come from the store, so
    // it is listed twice.
    const std::vector<const KLContactDataSource*> sources = {store.get(), store.get()};
    os::Dictionary merged =
        KLContactControllerTruthSource::sharedTruthSource()
            ->preferredContactInformationFor({contact->details(), otherContact->details()}, sources,
                                             contact->identity())
            .value_or(os::Dictionary{});
    // Each preference names the contact whose value wins for that key. If the chosen contact has
    // no value for it, the merged value stays, so a preference cannot clear a field.
    for (const auto& [key, chosen] : preferences) {
        if (!chosen) {
            continue;
        }
        if (const os::Value* v = chosen->details().get(key)) {
            merged.set(key, *v);
        }
    }
    (void)store->updateContactIdentity(contact->identity(), merged);
    // Removal comes after the merged details are written to the surviving contact, so the combined
    // information is already stored when the other contact disappears.
    removeContactWithIdentity(otherContact->identity());
    for (const auto& identity : KLContact::identitiesInDetails(merged)) {
        if (favorites.count(identity->identifier())) {
            identity->setIsFavorite(true);
            (void)store->updateIdentity(identity);
        }
    }
    os::NotificationCenter::defaultCenter().post(
        KLContactsWereMergedNotification, contact,
        os::Dictionary{{kKLMergedContactKey, os::Value(contact)},
                       {kKLDeletedContactKey, os::Value(otherContact)}});
    contact->setDetails(std::move(merged));
    return contact;
}

// The contact controller's import: the full collection at start-up, the
// sources that inform of identities, the collection of a set of identities
// in passes, and the merge step.

#include <algorithm>
#include <compare>
#include <set>
#include <string_view>
#include <unordered_map>

#include "app/model/KLContactAsynchronousDataSource.h"
#include "app/model/KLContactDataDestination.h"
#include "app/model/KLContactPreferences.h"
#include "app/model/KLIdentityContact.h"
#include "app/model/controllers/KLContactController.h"
#include "app/model/controllers/KLContactControllerTruthSource.h"
#include "app/model/store/KLDataCacheContacts.h"
#include "app/model/store/KLDataCacheContactsWorkingSet.h"
#include "platform/os/Log.h"
#include "platform/os/Memory.h"
#include "platform/os/Strings.h"

namespace {

// The merges of an import that found the contact's record stored as the
// merge made it (and so wrote nothing). While the contact's rows stay as
// they were (the working set's stamp) and a step brings an equal record
// from the same source, merging again would make the same record and find
// it stored again, so the step skips the merge and the comparison; the
// truth source is still asked whether its identity may join the contact,
// as that answer depends on the identity. Kept for the steps of an import
// that hand nothing out (no post-processing, no contact asked for): the
// record such a step is left with is its own rather than the merge's.
class UnchangedMerges {
  public:
    struct Merge {
        uint64_t stamp = 0;
        const KLContactDataSource* source = nullptr;
        // The contact's record as the rows hold it, and the step's record.
        std::vector<os::Dictionary> records;
        size_t uses = 0;
    };
    // The merge kept for the contact when its rows, the source and the
    // record are those it was made with.
    const Merge* find(const KLIdentityContact& contact, uint64_t stamp,
                      const KLContactDataSource* source, const os::Dictionary& record) const {
        const auto it = merges_.find(contact.identifier());
        const bool same = it != merges_.end() && it->second.stamp == stamp &&
                          it->second.source == source && it->second.records.back() == record;
        return same ? &it->second : nullptr;
    }
    void keep(const KLIdentityContact& contact, Merge merge) {
        merges_.insert_or_assign(contact.identifier(), std::move(merge));
    }
    // Once each identity of the person but the one that made the contact
    // and the one that kept the merge could have used it, it goes.
    void used(const KLIdentityContact& contact, size_t identities) {
        const auto it = merges_.find(contact.identifier());
        if (it != merges_.end() && ++it->second.uses + 2 >= identities) {
            merges_.erase(it);
        }
    }
    void clear() { merges_.clear(); }

  private:
    // By the contact's identifier.
    std::unordered_map<std::string, Merge> merges_;
};

// What a pass does once its writes are stored: the calls back into the
// sources and the change notifications, made outside the store's lock.
struct ImportPass {
    std::vector<std::function<void()>> afterPass;
    std::vector<std::shared_ptr<KLContact>> changes;
    // The rows of the store the pass works on, and the merges kept with them.
    KLDataCacheContactsWorkingSet* rows = nullptr;
    UnchangedMerges* merges = nullptr;
};
thread_local ImportPass* currentPass = nullptr;

std::string lastImportKey(const KLContactDataSource& source) {
    std::string key = kKLContactControllerDataSourceLastImportCompletedFormat;
    return key.replace(key.find("%@"), 2, source.title());
}

// The values of a merged key (labels, identities) as one comparable set:
// identities by their identifiers whatever their case, other values by
// their texts, each once.
class MergedSet {
  public:
    explicit MergedSet(const os::Value* v) {
        const os::Array* values = v ? v->getArray() : nullptr;
        if (!values) {
            return;
        }
        entries_.reserve(values->size());
        texts_.reserve(values->size());
        for (const auto& e : *values) {
            if (auto identity = e.getObjectAs<KLIdentity>()) {
                entries_.push_back({true, identity->identifier()});
                identities_.push_back(std::move(identity));
            } else {
                texts_.push_back(e.toString());
                entries_.push_back({false, texts_.back()});
            }
        }
        std::sort(entries_.begin(), entries_.end(), less);
        entries_.erase(std::unique(entries_.begin(), entries_.end(),
                                   [](const Entry& a, const Entry& b) { return same(a, b); }),
                       entries_.end());
    }
    bool operator==(const MergedSet& o) const {
        return std::equal(entries_.begin(), entries_.end(), o.entries_.begin(), o.entries_.end(),
                          same);
    }

  private:
    struct Entry {
        bool identity;
        std::string_view text;
    };
    static std::weak_ordering order(const Entry& a, const Entry& b) {
        if (a.identity != b.identity) {
            return a.identity ? std::weak_ordering::less : std::weak_ordering::greater;
        }
        return a.identity ? os::compareIgnoringASCIICase(a.text, b.text) : a.text <=> b.text;
    }
    static bool less(const Entry& a, const Entry& b) { return order(a, b) < 0; }
    static bool same(const Entry& a, const Entry& b) { return order(a, b) == 0; }

    std::vector<Entry> entries_;
    // What the entries' texts are in (reserved up front, so none moves).
    std::vector<std::shared_ptr<KLIdentity>> identities_;
    std::vector<std::string> texts_;
};

// Two records say the same: the same values under the keys the truth
// source keeps (an empty text counting as none), labels and identities
// whatever their order.
bool sameInformation(const os::Dictionary& a, const os::Dictionary& b) {
    const auto& merged = KLContactControllerTruthSource::_mergedContactInfoKeys();
    for (const auto& key : KLContactControllerTruthSource::_expectedContactInfoKeys()) {
        const os::Value* va = a.get(key);
        const os::Value* vb = b.get(key);
        if (std::find(merged.begin(), merged.end(), key) != merged.end()) {
            if (!(MergedSet(va) == MergedSet(vb))) {
                return false;
            }
            continue;
        }
        const bool hasA = va && !va->isNull() && !(va->isString() && va->getString()->empty());
        const bool hasB = vb && !vb->isNull() && !(vb->isString() && vb->getString()->empty());
        if (hasA != hasB || (hasA && *va != *vb)) {
            return false;
        }
    }
    return true;
}

// One identity on its way through the merge step: what it comes with, the
// contact found for it, and whether the contact changed and every write
// of the step was stored (only then is the change announced).
struct MergeStep {
    KLDataCacheContactsWorkingSet& rows;
    const std::shared_ptr<KLIdentity>& identity;
    KLContactDataSource* source;
    int32_t mode;
    unsigned options;
    std::optional<os::Dictionary> information;
    std::shared_ptr<KLIdentityContact> master;
    bool storedUnderMaster = false;
    // The stored identity by which the contact was found.
    std::shared_ptr<KLIdentity> matched;
    // The identities the source reports for the same person.
    KLIdentitySet overlap;
    bool mayAnnounce = false;
    bool changed = false;
    bool stored = true;
    // The merges the step may use and keep (none: it merges anew).
    UnchangedMerges* merges = nullptr;

    // Keeps the outcome of a write; a refused one is logged.
    void wrote(bool ok, const char* what) {
        if (!ok) {
            stored = false;
            os::log(std::string("contacts: ") + what + " of " + identity->identifier() +
                    " was not stored");
        }
    }
};

// The information the source has for the identity, whether a change may
// be announced, and the identities it reports for the same person.
void readSourceInformation(MergeStep& step, const KLContactController& controller) {
    if (step.mode == kKLContactImportModeUpdated && step.source) {
        step.information = step.source->updatedContactInformationForIdentity(
            step.identity, controller.lastImportDate(*step.source));
        step.mayAnnounce = true;
    } else {
        if (step.source) {
            step.information = step.source->contactInformationForIdentity(step.identity);
        }
        step.mayAnnounce = step.mode != kKLContactImportModeFull;
    }
    const bool overlapOff = step.mode == kKLContactImportModeFull &&
                            (step.options & kKLContactImportOptionNoOverlapInFullImport);
    if (step.information && !overlapOff) {
        for (auto& other : KLContact::identitiesInDetails(*step.information)) {
            step.overlap.insert(std::move(other));
        }
    }
    step.matched = step.identity;
}

// The contact of an identity the source reports for the same person.
void findContactByOverlap(MergeStep& step) {
    if (step.overlap.empty()) {
        return;
    }
    std::shared_ptr<KLIdentity> found;
    step.master = step.rows.contactIdentityForUniqueIdentitiesFromSet(step.overlap, &found);
    if (found) {
        step.matched = found;
    }
}

// Whether the information lists an identity besides the step's own.
bool listsOtherIdentities(const MergeStep& step) {
    for (const auto& other : KLContact::identitiesInDetails(*step.information)) {
        if (other && !other->isEqual(*step.identity)) {
            return true;
        }
    }
    return false;
}

// The display name a new contact is stored with. The other identities of
// the record come to the contact in the same import and merge the record
// into it, which makes its display name (all else it takes as stored); a
// full import announces no change, so there the contact is stored at once
// with the display name of that merge, and their steps find nothing to
// write. None: the record's own.
std::optional<os::Value> newContactDisplayName(MergeStep& step,
                                               const KLContactControllerTruthSource& truth) {
    if (step.mode != kKLContactImportModeFull || !listsOtherIdentities(step)) {
        return std::nullopt;
    }
    std::vector<const KLContactDataSource*> sources;
    if (step.source) {
        sources.push_back(step.source);
    }
    // The record is lent to the merge and comes back unchanged.
    std::vector<os::Dictionary> records;
    records.push_back(std::move(*step.information));
    const auto merged = truth.preferredContactInformationFor(records, sources, step.master);
    step.information = std::move(records.front());
    const os::Value* name = merged ? merged->get(kKLContactInfoDisplayName) : nullptr;
    return name ? std::optional<os::Value>(*name) : std::nullopt;
}

// A new contact for an identity of nobody known (none without information).
void storeNewContact(MergeStep& step, const KLContactControllerTruthSource& truth) {
    if (!step.information) {
        return;
    }
    step.master = step.rows.makeContact();
    // An empty record has nothing to store: the identity alone is.
    if (!step.information->empty()) {
        if (auto name = newContactDisplayName(step, truth)) {
            // Stored with that name; the step's record keeps its own.
            static const std::string kDisplayName = kKLContactInfoDisplayName;
            os::Dictionary& record = *step.information;
            std::optional<os::Value> own;
            if (auto it = record.find(kDisplayName); it != record.end()) {
                own = std::move(it->second);
            }
            record.insert_or_assign(kDisplayName, std::move(*name));
            step.wrote(step.rows.addContactIdentity(step.master, record), "the new contact");
            if (own) {
                record.insert_or_assign(kDisplayName, std::move(*own));
            } else {
                record.erase(kDisplayName);
            }
        } else {
            step.wrote(step.rows.addContactIdentity(step.master, *step.information),
                       "the new contact");
        }
    }
    if (!step.overlap.count(step.identity)) {
        step.wrote(step.rows.addIdentity(step.identity, step.master), "the identity");
    }
}

// The end of a merge: the identity joins the contact, and whether the
// contact changed.
void joinContact(MergeStep& step, bool same, bool listed) {
    if (!step.storedUnderMaster || (!same && !listed)) {
        step.wrote(step.rows.addIdentity(step.identity, step.master), "the identity");
    }
    step.changed =
        step.mayAnnounce && !(step.options & kKLContactImportOptionNoChangeNotifications) && !same;
}

// The merge a step may skip (see UnchangedMerges): true when it did, with
// `merged` saying whether the truth source let the identity join.
bool joinUnchangedContact(MergeStep& step, const KLContactControllerTruthSource& truth,
                          const std::vector<const KLContactDataSource*>& sources, bool& merged) {
    const auto stamp = step.merges ? step.rows.contactStamp(step.master) : std::nullopt;
    const UnchangedMerges::Merge* kept =
        stamp ? step.merges->find(*step.master, *stamp, step.source, *step.information) : nullptr;
    if (!kept) {
        return false;
    }
    merged = truth.shouldAttemptMatchFromIdentityOverlap(step.matched, kept->records, sources,
                                                         step.master);
    if (merged) {
        joinContact(step, true,
                    KLDataCacheContacts::listsIdentity(kept->records.front(), *step.identity));
    }
    step.merges->used(*step.master, step.overlap.size());
    return true;
}

// Merges the information into the found contact when the truth source
// says they are the same person; false when it says they are not.
bool mergeIntoContact(MergeStep& step, const KLContactControllerTruthSource& truth) {
    std::vector<const KLContactDataSource*> sources = {&step.rows.store()};
    if (step.source) {
        sources.push_back(step.source);
    }
    if (bool merged = false; joinUnchangedContact(step, truth, sources, merged)) {
        return merged;
    }
    // The records, moved in (the step's own comes back when not merged).
    std::vector<os::Dictionary> records;
    records.reserve(2);
    if (auto stored = step.rows.cachedContactInformation(step.master)) {
        records.push_back(std::move(*stored));
    }
    const os::Dictionary* cached = records.empty() ? nullptr : &records.front();
    // Set apart from its condition: GCC 12 takes the value of an optional
    // made by a conditional expression for one maybe uninitialized.
    std::optional<uint64_t> stamp;
    if (step.merges) {
        stamp = step.rows.contactStamp(step.master);
    }
    records.push_back(std::move(*step.information));
    if (!truth.shouldAttemptMatchFromIdentityOverlap(step.matched, records, sources, step.master)) {
        step.information = std::move(records.back());
        return false;
    }
    step.information = truth.preferredContactInformationFor(records, sources, step.master);
    // What the store holds already is not written again.
    const bool same = cached && sameInformation(*step.information, *cached);
    if (!same) {
        step.wrote(step.rows.updateContactIdentity(step.master, *step.information, cached),
                   "the merged contact");
    }
    joinContact(step, same, cached && KLDataCacheContacts::listsIdentity(*cached, *step.identity));
    // Kept when it wrote nothing at all and more identities of the person
    // may come (the first made the contact, this one merged).
    if (same && stamp && step.overlap.size() > 2 && step.rows.contactStamp(step.master) == stamp) {
        step.merges->keep(*step.master, {*stamp, step.source, std::move(records)});
    }
    return true;
}

// The identity gets a contact of its own.
void storeOwnContact(MergeStep& step) {
    auto own = std::dynamic_pointer_cast<KLIdentityContact>(step.identity);
    if (!own) {
        own =
            step.rows.store().contactIdentityForUniqueIdentifiersFromDictionary(*step.information);
    }
    if (!own) {
        own = step.rows.makeContact();
    }
    step.wrote(step.rows.addContactIdentity(own, *step.information), "the contact");
    step.wrote(step.rows.addIdentity(step.identity, own), "the identity");
    step.master = own;
}

}  // namespace

std::optional<os::Date> KLContactController::lastImportDate(
    const KLContactDataSource& source) const {
    auto v = KLContactPreferences::shared()->objectForUserKey(lastImportKey(source));
    return v ? v->getDate() : std::nullopt;
}

void KLContactController::setLastImportDate(const KLContactDataSource& source,
                                            std::optional<os::Date> date) {
    KLContactPreferences::shared()->setObject(date ? std::optional<os::Value>(*date) : std::nullopt,
                                              lastImportKey(source));
}

bool KLContactController::initialImportStatus() const {
    return KLContactPreferences::shared()->boolForUserKey(kKLContactControllerInitialImportStatus);
}

void KLContactController::shouldStartInitialImport() {
    if (initialImportStatus()) {
        _syncAtStartup();
    } else {
        _collectDataFromSources();
    }
}

void KLContactController::_collectDataFromSources() {
    os::OperationQueue* queue = contactOperationsQueue();
    if (!queue) {
        return;
    }
    const bool suspended = queue->isSuspended();
    queue->setSuspended(true);
    auto initial = std::make_shared<KLContactOperationInitialImport>(*this);
    const bool storeIsEmpty = contactCache()->numberOfUniqueIdentities() == 0;
    for (const auto& source : dataSources()) {
        if (dynamic_cast<KLContactAsynchronousDataSource*>(source.get())) {
            continue;
        }
        if (!lastImportDate(*source) || storeIsEmpty) {
            auto op = KLContactImportOperation::importOperationForDataSource(
                source, kKLContactImportModeFull, *this);
            queue->addOperation(op);
            initial->addDependency(op);
        }
    }
    queue->addOperation(initial);
    queue->setSuspended(suspended);
    std::lock_guard lock(mutex_);
    initialMetaOperation_ = std::move(initial);
}

void KLContactController::dataSourceInformOfIdentities(KLContactDataSource& source,
                                                       const KLIdentitySet&) {
    os::OperationQueue* queue = contactOperationsQueue();
    const auto sources = dataSources();
    const auto it = std::find_if(sources.begin(), sources.end(),
                                 [&](const auto& s) { return s.get() == &source; });
    if (!queue || it == sources.end()) {
        return;
    }
    const bool suspended = queue->isSuspended();
    queue->setSuspended(true);
    const auto last = lastImportDate(source);
    int32_t mode = kKLContactImportModeFull;
    if (dynamic_cast<KLContactAsynchronousDataSource*>(&source)) {
        mode = last ? kKLContactImportModeNewAndUpdated : kKLContactImportModeFull;
    } else if (last && -last->timeIntervalSinceNow() <= settings_.fullImportAge) {
        mode = kKLContactImportModeNewAndUpdated;
    }
    auto op = KLContactImportOperation::importOperationForDataSource(*it, mode, *this);
    addImportOperation(op);
    queue->setSuspended(suspended);
}

void KLContactController::addImportOperation(const std::shared_ptr<KLContactImportOperation>& op) {
    os::OperationQueue* queue = contactOperationsQueue();
    for (const auto& queued : queue->operations()) {
        auto pending = std::dynamic_pointer_cast<KLContactImportOperation>(queued);
        if (pending && !pending->isExecuting() && !pending->isFinished() && pending->isEqual(*op)) {
            return;
        }
    }
    queue->addOperation(op);
}

void KLContactController::dataSourceUpdateToContactInformation(
    KLContactDataSource&, const os::Dictionary& information,
    const std::shared_ptr<KLIdentity>& identity) {
    auto store = contactCache();
    if (!store->updateContactIdentity(store->contactIdentityForIdentity(identity), information)) {
        os::log("contacts: the update of " + (identity ? identity->identifier() : "-") +
                " from its source was not stored");
    }
}

void KLContactController::contactDidChange(const os::Notification& n) {
    const auto* contact = n.objectAs<KLContact>();
    if (!contact || !contact->identity() || !initialImportStatus()) {
        return;
    }
    auto store = contactCache();
    const auto& master = contact->identity();
    const os::Dictionary information =
        store->cachedContactInformationForContactIdentity(master, true).value_or(os::Dictionary{});
    for (const auto& source : dataSources()) {
        auto* destination = dynamic_cast<KLContactDataDestination*>(source.get());
        const KLIdentityClass* identityClass = source->identityClass();
        if (!destination || !identityClass) {
            continue;
        }
        for (const auto& identity : store->identitiesOfClass(*identityClass, master)) {
            destination->updateIdentity(identity, information);
        }
    }
}

KLIdentitySet KLContactController::_availableIdentities() {
    KLIdentitySet all;
    for (const auto& source : dataSources()) {
        for (const auto& identity : source->allUniqueIdentities()) {
            all.insert(identity);
        }
    }
    return all;
}

KLIdentitySet KLContactController::availableIdentitiesForSync() {
    KLIdentitySet all;
    for (const auto& source : dataSources()) {
        if (!dynamic_cast<KLContactDataDestination*>(source.get())) {
            continue;
        }
        for (const auto& identity : source->allUniqueIdentities()) {
            all.insert(identity);
        }
    }
    return all;
}

bool KLContactController::writeImportPass(KLDataCacheContacts& store,
                                          const std::function<void()>& run) {
    KLDataCache::Batch batch(store);
    if (run) {
        run();
    }
    return batch.commit();
}

void KLContactController::postContactChange(const std::shared_ptr<KLContact>& contact) {
    if (currentPass) {
        currentPass->changes.push_back(contact);
        return;
    }
    os::NotificationCenter::defaultCenter().post(KLContactDidChangeNotification, contact);
}

bool KLContactController::_collectIdentities(const KLIdentitySet& identities,
                                             KLContactDataSource& source, int32_t mode) {
    const unsigned options = source.importOptions();
    auto store = contactCache();
    const std::vector<std::shared_ptr<KLIdentity>> all(identities.begin(), identities.end());
    const size_t passSize = std::max<size_t>(1, settings_.importPassSize);
    bool stored = true;
    // What the identities are stored as, read at once, and kept from one
    // pass to the next while nobody else changes the store.
    KLDataCacheContactsWorkingSet rows(*store);
    // The identities later passes look up, hashed once for the import.
    KLDataCacheContactsWorkingSet::ToCome toCome(all);
    UnchangedMerges merges;
    for (size_t from = 0; from < all.size(); from += passSize) {
        const size_t to = std::min(all.size(), from + passSize);
        ImportPass pass;
        currentPass = &pass;
        const bool ok = writeImportPass(*store, [&] {
            // Every identity of the import at once (those of a person are
            // looked up together, and they fall in different passes),
            // unless the rows kept from the pass before still serve.
            if (!rows.resume()) {
                rows.load(all);
                merges.clear();
            } else {
                // Those of the pass stored by an earlier one, let go since.
                rows.readAhead({all.begin() + static_cast<std::ptrdiff_t>(from),
                                all.begin() + static_cast<std::ptrdiff_t>(to)});
            }
            pass.rows = &rows;
            pass.merges = &merges;
            for (size_t i = from; i < to; ++i) {
                _collectContactWithIdentity(all[i], std::nullopt, &source, mode, nullptr, options);
            }
            pass.rows = nullptr;
            // The contacts of identities of later passes stay.
            toCome.passTo(to);
            rows.endBatch(toCome);
        });
        if (!ok) {
            rows.discard();
        }
        currentPass = nullptr;
        stored = stored && ok;
        for (const auto& call : pass.afterPass) {
            call();
        }
        if (ok) {
            for (const auto& contact : pass.changes) {
                os::NotificationCenter::defaultCenter().post(KLContactDidChangeNotification,
                                                             contact);
            }
        }
        // What the pass read and let go goes back to the system before
        // the next one reads as much again.
        pass = ImportPass();
        os::releaseFreeMemory();
    }
    if (stored) {
        setLastImportDate(source, os::Date::now());
        (void)KLContactPreferences::shared()->synchronize();
    }
    return stored;
}

void KLContactController::_collectContactWithIdentity(const std::shared_ptr<KLIdentity>& identity,
                                                      std::optional<os::Dictionary> information,
                                                      KLContactDataSource* source, int32_t mode,
                                                      std::shared_ptr<KLContact>* contact,
                                                      unsigned options) {
    if (!identity) {
        return;
    }
    auto store = contactCache();
    // Outside an import pass, the store as it stands.
    KLDataCacheContactsWorkingSet direct(*store);
    KLDataCacheContactsWorkingSet& rows =
        currentPass && currentPass->rows && &currentPass->rows->store() == store.get()
            ? *currentPass->rows
            : direct;
    MergeStep step{rows, identity, source, mode, options};
    step.information = std::move(information);
    if (&rows != &direct && !contact && !(options & kKLContactImportOptionPostProcess)) {
        step.merges = currentPass->merges;
    }
    step.master = rows.contactIdentityForIdentity(identity);
    step.storedUnderMaster = step.master != nullptr;
    readSourceInformation(step, *this);
    if (!step.master) {
        findContactByOverlap(step);
    }
    const bool creatingOff = step.options & kKLContactImportOptionNoContactCreation;
    const auto truth = KLContactControllerTruthSource::sharedTruthSource();
    if (!step.master) {
        if (creatingOff) {
            return;
        }
        storeNewContact(step, *truth);
    } else if (step.information) {
        if (!mergeIntoContact(step, *truth)) {
            storeOwnContact(step);
        }
    }
    if ((step.options & kKLContactImportOptionPostProcess) && source) {
        auto call = [source, identity, information = step.information] {
            source->postProcessIdentity(identity, information);
        };
        if (currentPass) {
            currentPass->afterPass.push_back(std::move(call));
        } else {
            call();
        }
    }
    // Without creation the step only merges: it hands out and announces no contact.
    const bool announce = step.changed && step.stored;
    if (creatingOff || !step.master || (!contact && !announce)) {
        return;
    }
    auto result = std::make_shared<KLContact>(step.master);
    os::Dictionary details = step.information.value_or(os::Dictionary{});
    details.set(kKLContactInfoOtherIdentities, KLContact::valueForIdentities({identity}));
    result->setDetails(std::move(details));
    if (contact) {
        *contact = result;
    }
    if (announce) {
        postContactChange(result);
    }
}

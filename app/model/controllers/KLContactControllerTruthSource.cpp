#include "app/model/controllers/KLContactControllerTruthSource.h"

#include <algorithm>
#include <tuple>

#include "app/model/KLContact.h"
#include "app/model/KLContactDataSource.h"
#include "app/model/KLIdentityEmail.h"
#include "app/model/KLIdentityTelephone.h"
#include "app/model/store/KLDataCacheContacts.h"

namespace {

const os::Value* valueIn(const os::Dictionary& d, const char* key) {
    return d.get(key);
}

const std::string* textIn(const os::Dictionary& d, const char* key) {
    const os::Value* v = valueIn(d, key);
    return v ? v->getString() : nullptr;
}

// The position of a source's first occurrence.
size_t firstPosition(const std::vector<const KLContactDataSource*>& sources,
                     const KLContactDataSource* source) {
    return static_cast<size_t>(std::find(sources.begin(), sources.end(), source) - sources.begin());
}

// The sort key of a source: records with a date first, newer dates first,
// then higher weights. A lexicographic key is a strict weak ordering.
struct SourceKey {
    bool undated;
    double negatedDate;
    int64_t negatedWeight;
    bool operator<(const SourceKey& o) const {
        return std::tie(undated, negatedDate, negatedWeight) <
               std::tie(o.undated, o.negatedDate, o.negatedWeight);
    }
};

SourceKey keyFor(const KLContactDataSource* source,
                 const std::vector<const KLContactDataSource*>& sources,
                 const std::vector<os::Dictionary>* information) {
    std::optional<os::Date> date;
    if (information) {
        const size_t at = firstPosition(sources, source);
        if (at < information->size()) {
            if (const os::Value* v = valueIn((*information)[at], kKLContactInfoModifiedDate)) {
                date = v->getDate();
            }
        }
    }
    const auto weight = static_cast<int64_t>(
        KLContactControllerTruthSource::weightForSourceTitle(source ? source->title() : ""));
    return SourceKey{!date, date ? -date->timeIntervalSinceReferenceDate() : 0.0, -weight};
}

// The sources sorted by their keys; stable, so equal keys keep their order.
std::vector<const KLContactDataSource*> sortedSources(
    const std::vector<const KLContactDataSource*>& sources,
    const std::vector<os::Dictionary>* information) {
    std::vector<std::pair<SourceKey, const KLContactDataSource*>> keyed;
    keyed.reserve(sources.size());
    for (const auto* source : sources) {
        keyed.emplace_back(keyFor(source, sources, information), source);
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<const KLContactDataSource*> out;
    out.reserve(keyed.size());
    for (const auto& [key, source] : keyed) {
        out.push_back(source);
    }
    return out;
}

bool hasValue(const os::Value& v) {
    const std::string* s = v.getString();
    return !v.isNull() && (!s || !s->empty());
}

}  // namespace

std::shared_ptr<KLContactControllerTruthSource>
KLContactControllerTruthSource::sharedTruthSource() {
    static const auto instance = std::make_shared<KLContactControllerTruthSource>();
    return instance;
}

const std::vector<std::string>& KLContactControllerTruthSource::_orderedPreferredSources() {
    static const std::vector<std::string> titles = {
        kKLConnectorAppleABName, kKLConnectorZelvoABName, kKLConnectorIMZelvoName,
        kKLConnectorIMAIMName, kKLDataCacheContactsName};
    return titles;
}

const std::vector<std::string>& KLContactControllerTruthSource::_expectedContactInfoKeys() {
    static const std::vector<std::string> keys = {
        kKLContactInfoDisplayName,     kKLContactInfoFirstName,
        kKLContactInfoLastName,        kKLContactInfoTitle,
        kKLContactInfoCompany,         kKLContactInfoOrganizationalTags,
        kKLContactInfoOtherIdentities, kKLContactInfoIMStatusMessage};
    return keys;
}

const std::vector<std::string>& KLContactControllerTruthSource::_mergedContactInfoKeys() {
    static const std::vector<std::string> keys = {kKLContactInfoOrganizationalTags,
                                                  kKLContactInfoOtherIdentities};
    return keys;
}

uint32_t KLContactControllerTruthSource::weightForSourceTitle(const std::string& title) {
    const auto& titles = _orderedPreferredSources();
    const auto it = std::find(titles.begin(), titles.end(), title);
    if (it == titles.end()) {
        return 0;
    }
    return 5000u / static_cast<uint32_t>(it - titles.begin() + 1);
}

bool KLContactControllerTruthSource::shouldAttemptMatchFromIdentityOverlap(
    const std::shared_ptr<KLIdentity>& matchedIdentity,
    const std::vector<os::Dictionary>& information,
    const std::vector<const KLContactDataSource*>& sources,
    const std::shared_ptr<KLIdentityContact>&) const {
    if (!matchedIdentity || sources.size() < 2) {
        return false;
    }
    if (!matchedIdentity->isMemberOfClass(KLIdentityTelephone::classObject()) &&
        !matchedIdentity->isMemberOfClass(KLIdentityEmail::classObject())) {
        return true;
    }
    if (matchedIdentity->isMobile()) {
        return true;
    }
    if (information.size() < 2) {
        return false;
    }
    const std::string* first0 = textIn(information[0], kKLContactInfoFirstName);
    const std::string* first1 = textIn(information[1], kKLContactInfoFirstName);
    if (!first0 || !first1 || *first0 != *first1) {
        return false;
    }
    const std::string* last0 = textIn(information[0], kKLContactInfoLastName);
    const std::string* last1 = textIn(information[1], kKLContactInfoLastName);
    if (!last0 || !last1) {
        return true;
    }
    return *last0 == *last1;
}

namespace {

// The records reordered by their sources, as _reorderedSourceInformation
// orders them, without copying them.
std::vector<const os::Dictionary*> reorderedRecords(
    const std::vector<os::Dictionary>& information,
    const std::vector<const KLContactDataSource*>& sources) {
    std::vector<const os::Dictionary*> out;
    out.reserve(information.size());
    const bool oneSource =
        std::all_of(sources.begin(), sources.end(),
                    [&](const KLContactDataSource* s) { return s == sources.front(); });
    if (oneSource) {
        for (const auto& info : information) {
            out.push_back(&info);
        }
        return out;
    }
    for (const auto* source : sortedSources(sources, &information)) {
        const size_t at = firstPosition(sources, source);
        if (at < information.size()) {
            out.push_back(&information[at]);
        }
    }
    return out;
}

// The union of the key's values over the records, each once, in order.
os::Array mergedValues(const std::string& key, const std::vector<const os::Dictionary*>& ordered) {
    os::Array merged;
    KLIdentitySet identities;
    auto add = [&](const os::Value& v) {
        if (auto identity = v.getObjectAs<KLIdentity>()) {
            if (identities.insert(std::move(identity)).second) {
                merged.push_back(v);
            }
        } else if (!v.isNull() && std::find(merged.begin(), merged.end(), v) == merged.end()) {
            merged.push_back(v);
        }
    };
    for (const os::Dictionary* info : ordered) {
        const os::Value* v = info->get(key);
        if (!v) {
            continue;
        }
        if (const os::Array* values = v->getArray()) {
            for (const auto& e : *values) {
                add(e);
            }
        } else {
            add(*v);
        }
    }
    return merged;
}

}  // namespace

std::vector<os::Dictionary> KLContactControllerTruthSource::_reorderedSourceInformation(
    const std::vector<os::Dictionary>& information,
    const std::vector<const KLContactDataSource*>& sources) const {
    std::vector<os::Dictionary> out;
    for (const os::Dictionary* info : reorderedRecords(information, sources)) {
        out.push_back(*info);
    }
    return out;
}

os::Array KLContactControllerTruthSource::_mergedValueForKey(
    const std::string& key, const std::vector<os::Dictionary>& orderedInformation) {
    std::vector<const os::Dictionary*> ordered;
    ordered.reserve(orderedInformation.size());
    for (const auto& info : orderedInformation) {
        ordered.push_back(&info);
    }
    return mergedValues(key, ordered);
}

std::optional<os::Dictionary> KLContactControllerTruthSource::preferredContactInformationFor(
    const std::vector<os::Dictionary>& information,
    const std::vector<const KLContactDataSource*>& sources,
    const std::shared_ptr<KLIdentityContact>&) const {
    if (information.empty()) {
        return std::nullopt;
    }
    const auto ordered = reorderedRecords(information, sources);
    const auto& merged = _mergedContactInfoKeys();
    os::Dictionary result;
    for (const auto& key : _expectedContactInfoKeys()) {
        if (std::find(merged.begin(), merged.end(), key) != merged.end()) {
            os::Array values = mergedValues(key, ordered);
            if (!values.empty()) {
                result.emplace(key, os::Value(std::move(values)));
            }
            continue;
        }
        for (const os::Dictionary* info : ordered) {
            const os::Value* v = info->get(key);
            if (v && hasValue(*v)) {
                result.emplace(key, *v);
                break;
            }
        }
    }
    static const std::string kDisplayName = kKLContactInfoDisplayName;
    std::string displayName = KLContact::displayNameForDetails(result);
    if (!displayName.empty()) {
        result.insert_or_assign(kDisplayName, os::Value(std::move(displayName)));
    }
    return result;
}

std::vector<const KLContactDataSource*> KLContactControllerTruthSource::dataSourcesInPreferredOrder(
    const std::vector<const KLContactDataSource*>& sources) const {
    return sortedSources(sources, nullptr);
}

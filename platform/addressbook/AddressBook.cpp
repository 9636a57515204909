#include "platform/addressbook/AddressBook.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <unordered_set>

#include "platform/addressbook/FileChangeWatch.h"
#include "platform/addressbook/VCard.h"
#include "platform/os/Bundle.h"
#include "platform/os/Files.h"
#include "platform/os/Log.h"
#include "platform/os/Strings.h"

namespace os {

struct AddressBook::Callbacks {
    std::vector<std::pair<int, std::function<void()>>> list;
    int next = 0;
};

namespace {

// About how many cards the text holds: its lines that begin one (an upper
// bound of those read whole).
size_t countCards(std::string_view text) {
    size_t n = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        const std::string_view line =
            text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        n += line.size() >= 6 && (line[0] == 'B' || line[0] == 'b') &&
             equalsIgnoringASCIICase(line.substr(0, 6), "BEGIN:");
        at = end == std::string_view::npos ? text.size() : end + 1;
    }
    return n;
}

constexpr const char* kRecordIDProperty = "X-ZELVO-RECORD-ID";
constexpr const char* kKindProperty = "X-ZELVO-KIND";
constexpr const char* kMemberProperty = "X-ZELVO-MEMBER";

struct Service {
    const char* property;
    const char* scheme;
    const char* service;
};
constexpr Service kServices[] = {
    {"X-ZELVO", "zelvo", kABPersonInstantMessageServiceZelvo},
    {"X-AIM", "aim", kABPersonInstantMessageServiceAIM},
    {"X-ICQ", "icq", kABPersonInstantMessageServiceICQ},
    {"X-MSN", "msn", kABPersonInstantMessageServiceMSN},
    {"X-JABBER", "xmpp", kABPersonInstantMessageServiceJabber},
};

std::string phoneLabel(const VCardProperty& p) {
    if (p.hasType("FAX")) {
        return p.hasType("WORK") ? kABPersonPhoneWorkFAXLabel : kABPersonPhoneHomeFAXLabel;
    }
    if (p.hasType("CELL"))
        return kABPersonPhoneMobileLabel;
    if (p.hasType("PAGER"))
        return kABPersonPhonePagerLabel;
    if (p.hasType("MAIN"))
        return kABPersonPhoneMainLabel;
    if (p.hasType("HOME"))
        return kABHomeLabel;
    if (p.hasType("WORK"))
        return kABWorkLabel;
    return kABOtherLabel;
}

std::vector<std::string> phoneTypes(const std::string& label) {
    if (label == kABPersonPhoneMobileLabel)
        return {"CELL"};
    if (label == kABPersonPhonePagerLabel)
        return {"PAGER"};
    if (label == kABPersonPhoneMainLabel)
        return {"MAIN"};
    if (label == kABPersonPhoneHomeFAXLabel)
        return {"HOME", "FAX"};
    if (label == kABPersonPhoneWorkFAXLabel)
        return {"WORK", "FAX"};
    if (label == kABHomeLabel)
        return {"HOME"};
    if (label == kABWorkLabel)
        return {"WORK"};
    return {};
}

std::string placeLabel(const VCardProperty& p) {
    if (p.hasType("HOME"))
        return kABHomeLabel;
    if (p.hasType("WORK"))
        return kABWorkLabel;
    return kABOtherLabel;
}

std::vector<std::string> placeTypes(const std::string& label) {
    if (label == kABHomeLabel)
        return {"HOME"};
    if (label == kABWorkLabel)
        return {"WORK"};
    return {};
}

// "2026-12-16T05:00:00Z", "20261216T050000Z" or a date alone, in UTC.
std::optional<Date> parseRevision(const std::string& text) {
    std::string digits;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            digits.push_back(c);
        }
    }
    if (digits.size() != 8 && digits.size() != 14) {
        return std::nullopt;
    }
    std::tm tm{};
    tm.tm_year = std::stoi(digits.substr(0, 4)) - 1900;
    tm.tm_mon = std::stoi(digits.substr(4, 2)) - 1;
    tm.tm_mday = std::stoi(digits.substr(6, 2));
    if (digits.size() == 14) {
        tm.tm_hour = std::stoi(digits.substr(8, 2));
        tm.tm_min = std::stoi(digits.substr(10, 2));
        tm.tm_sec = std::stoi(digits.substr(12, 2));
    }
    if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 ||
        tm.tm_min > 59 || tm.tm_sec > 60) {
        return std::nullopt;
    }
    return Date::fromUnix(double(timegm(&tm)));
}

std::string revisionText(Date date) {
    const std::time_t t =
        std::time_t(date.timeIntervalSinceReferenceDate() + Date::kReferenceToUnix);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

std::optional<ABRecordID> parseRecordID(const std::string& text) {
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    return ABRecordID(std::stol(text));
}

ABRecord recordFromCard(const VCard& card) {
    ABRecord record;
    if (const auto* id = card.property(kRecordIDProperty)) {
        record.recordID = parseRecordID(id->value()).value_or(kABRecordInvalidID);
    }
    const auto* kind = card.property(kKindProperty);
    if (kind && asciiLowercase(kind->value()) == "group") {
        record.type = ABRecordType::Group;
        if (const auto* fn = card.property("FN")) {
            record.groupName = fn->value();
        }
        for (const auto* member : card.all(kMemberProperty)) {
            if (auto id = parseRecordID(member->value())) {
                record.members.push_back(*id);
            }
        }
        return record;
    }
    if (const auto* n = card.property("N")) {
        record.lastName = n->components.size() > 0 ? n->components[0] : "";
        record.firstName = n->components.size() > 1 ? n->components[1] : "";
    } else if (const auto* fn = card.property("FN")) {
        record.firstName = fn->value();
    }
    if (const auto* org = card.property("ORG")) {
        record.organization = org->value();
    }
    if (const auto* note = card.property("NOTE")) {
        record.note = note->value();
    }
    if (const auto* rev = card.property("REV")) {
        record.modificationDate = parseRevision(rev->value());
    }
    if (const auto* photo = card.property("PHOTO"); photo && photo->base64) {
        record.image = base64Decode(photo->value()).value_or(Data());
    }
    for (const auto& p : card.properties) {
        if (p.name == "TEL" && !p.value().empty()) {
            record.phones.add(p.value(), phoneLabel(p));
        } else if (p.name == "EMAIL" && !p.value().empty()) {
            record.emails.add(p.value(), placeLabel(p));
        } else if (p.name == "IMPP") {
            const std::string& value = p.value();
            const size_t colon = value.find(':');
            for (const Service& s : kServices) {
                if (colon != std::string::npos &&
                    asciiLowercase(value.substr(0, colon)) == s.scheme) {
                    record.instantMessages.add({s.service, value.substr(colon + 1)}, placeLabel(p));
                }
            }
        } else {
            for (const Service& s : kServices) {
                if (p.name == s.property && !p.value().empty()) {
                    record.instantMessages.add({s.service, p.value()}, placeLabel(p));
                }
            }
        }
    }
    return record;
}

// What tells a card without record ID apart: its UID, else its names.
std::string cardKey(const VCard& card) {
    if (const auto* uid = card.property("UID")) {
        return "UID:" + uid->value();
    }
    std::string key = "N:";
    if (const auto* n = card.property("N")) {
        for (const auto& c : n->components) {
            key += c + ";";
        }
    }
    if (const auto* fn = card.property("FN")) {
        key += "|" + fn->value();
    }
    return key;
}

VCardProperty property(std::string name, std::vector<std::string> components,
                       std::vector<std::string> types = {}) {
    VCardProperty p;
    p.name = std::move(name);
    p.components = std::move(components);
    p.types = std::move(types);
    return p;
}

VCard cardFromRecord(const ABRecord& record) {
    VCard card;
    auto& out = card.properties;
    out.push_back(property(kRecordIDProperty, {std::to_string(record.recordID)}));
    if (record.type == ABRecordType::Group) {
        out.push_back(property(kKindProperty, {"group"}));
        out.push_back(property("FN", {record.groupName}));
        out.push_back(property("N", {record.groupName, ""}));
        for (ABRecordID member : record.members) {
            out.push_back(property(kMemberProperty, {std::to_string(member)}));
        }
        return card;
    }
    const std::string full = record.firstName.empty() || record.lastName.empty()
                                 ? record.firstName + record.lastName
                                 : record.firstName + " " + record.lastName;
    out.push_back(property("N", {record.lastName, record.firstName, "", "", ""}));
    out.push_back(property("FN", {full}));
    if (!record.organization.empty()) {
        out.push_back(property("ORG", {record.organization}));
    }
    for (const auto& e : record.phones.entries()) {
        out.push_back(property("TEL", {e.value}, phoneTypes(e.label)));
    }
    for (const auto& e : record.emails.entries()) {
        out.push_back(property("EMAIL", {e.value}, placeTypes(e.label)));
    }
    for (const auto& e : record.instantMessages.entries()) {
        for (const Service& s : kServices) {
            if (e.value.service == s.service) {
                out.push_back(property(s.property, {e.value.username}, placeTypes(e.label)));
            }
        }
    }
    if (!record.note.empty()) {
        out.push_back(property("NOTE", {record.note}));
    }
    if (!record.image.empty()) {
        VCardProperty photo = property("PHOTO", {base64Encode(record.image)}, {"JPEG"});
        photo.base64 = true;
        out.push_back(std::move(photo));
    }
    if (record.modificationDate) {
        out.push_back(property("REV", {revisionText(*record.modificationDate)}));
    }
    return card;
}

}  // namespace

std::unique_ptr<AddressBook> AddressBook::create() {
    return create(Settings());
}

std::unique_ptr<AddressBook> AddressBook::create(Settings settings) {
    return std::make_unique<AddressBook>(std::move(settings));
}

AddressBook::AddressBook(Settings settings)
    : settings_(std::move(settings)),
      path_(settings_.path.empty() ? joinPath(documentsDirectory(), "AddressBook.vcf")
                                   : settings_.path),
      callbacks_(std::make_shared<Callbacks>()) {
    read();
}

AddressBook::~AddressBook() = default;

AddressBook::FileStamp AddressBook::stamp() const {
    struct stat s {};
    if (::stat(path_.c_str(), &s) != 0) {
        return {};
    }
    return {int64_t(s.st_size), int64_t(s.st_mtim.tv_sec) * 1000000000 + s.st_mtim.tv_nsec,
            int64_t(s.st_ino)};
}

void AddressBook::read() {
    stamp_ = stamp();
    if (!settings_.readsRecords) {
        return;
    }
    const std::optional<std::string> text = readFile(path_);
    std::vector<ABRecord> read;
    std::vector<std::string> keys;
    // Room for every card at once: a vector grown card by card holds
    // its records twice while it moves them.
    const size_t cards = countCards(text ? *text : std::string_view());
    read.reserve(cards);
    keys.reserve(cards);
    ABRecordID highest = 0;
    // Each card becomes its record as it is read: the cards of a large
    // book are never held together.
    const std::string problem = readVCards(text ? *text : std::string(), [&](VCard&& card) {
        read.push_back(recordFromCard(card));
        // Only a card without a record ID is known by its key.
        keys.push_back(read.back().recordID >= 0 ? std::string() : cardKey(card));
        highest = std::max(highest, read.back().recordID);
    });
    for (const ABRecord& known : records_) {
        highest = std::max(highest, known.recordID);
    }
    for (const auto& [key, id] : assigned_) {
        highest = std::max(highest, id);
    }
    for (size_t i = 0; i < read.size(); ++i) {
        if (read[i].recordID >= 0) {
            continue;
        }
        // The ID this card was given before, else the next free one.
        const auto known = assigned_.find(keys[i]);
        read[i].recordID = known != assigned_.end() ? known->second : ++highest;
        assigned_[keys[i]] = read[i].recordID;
    }
    // Two cards claiming one ID: the later one gets a fresh ID (above
    // every ID read, so it claims none of theirs).
    std::unordered_set<ABRecordID> claimed;
    claimed.reserve(read.size());
    for (ABRecord& record : read) {
        if (!claimed.insert(record.recordID).second) {
            record.recordID = ++highest;
            claimed.insert(record.recordID);
        }
    }
    complete_ = problem.empty();
    if (!complete_) {
        // Nothing known before goes because the file is damaged.
        for (const ABRecord& known : records_) {
            if (claimed.insert(known.recordID).second) {
                read.push_back(known);
            }
        }
        const size_t damage = std::hash<std::string>()(text.value_or("") + problem);
        if (damage != reportedDamage_) {
            reportedDamage_ = damage;
            log("address book: " + path_ + " is read up to " + problem + "; " +
                std::to_string(keys.size()) + " cards read, the rest is ignored");
        }
    } else {
        reportedDamage_ = 0;
    }
    records_ = std::move(read);
    reindex();
}

void AddressBook::reindex() {
    index_.clear();
    index_.reserve(records_.size());
    for (size_t i = 0; i < records_.size(); ++i) {
        index_.emplace(records_[i].recordID, i);
    }
}

void AddressBook::forEachPerson(const std::function<void(const ABRecord&)>& visit) const {
    for (const ABRecord& r : records_) {
        if (r.type == ABRecordType::Person) {
            visit(r);
        }
    }
}

std::vector<ABRecord> AddressBook::people() const {
    std::vector<ABRecord> out;
    std::copy_if(records_.begin(), records_.end(), std::back_inserter(out),
                 [](const ABRecord& r) { return r.type == ABRecordType::Person; });
    return out;
}

std::vector<ABRecord> AddressBook::groups() const {
    std::vector<ABRecord> out;
    std::copy_if(records_.begin(), records_.end(), std::back_inserter(out),
                 [](const ABRecord& r) { return r.type == ABRecordType::Group; });
    return out;
}

size_t AddressBook::personCount() const {
    return size_t(std::count_if(records_.begin(), records_.end(),
                                [](const ABRecord& r) { return r.type == ABRecordType::Person; }));
}

size_t AddressBook::groupCount() const {
    return records_.size() - personCount();
}

std::optional<ABRecord> AddressBook::recordWithID(ABRecordID recordID) const {
    const ABRecord* found = findRecord(recordID);
    return found ? std::optional<ABRecord>(*found) : std::nullopt;
}

const ABRecord* AddressBook::findRecord(ABRecordID recordID) const {
    const auto it = index_.find(recordID);
    return it == index_.end() ? nullptr : &records_[it->second];
}

std::string AddressBook::localizedLabel(const std::string& label) {
    return localized(label);
}

ABRecordID AddressBook::addRecord(ABRecord record) {
    ABRecordID highest = 0;
    for (const ABRecord& r : records_) {
        highest = std::max(highest, r.recordID);
    }
    record.recordID = highest + 1;
    if (record.type == ABRecordType::Person) {
        record.modificationDate = Date::now();
    }
    records_.push_back(std::move(record));
    index_.emplace(records_.back().recordID, records_.size() - 1);
    return records_.back().recordID;
}

bool AddressBook::updateRecord(ABRecord record) {
    const auto it = index_.find(record.recordID);
    if (it == index_.end()) {
        return false;
    }
    if (record.type == ABRecordType::Person) {
        record.modificationDate = Date::now();
    }
    records_[it->second] = std::move(record);
    return true;
}

bool AddressBook::removeRecord(ABRecordID recordID) {
    const auto it = index_.find(recordID);
    if (it == index_.end()) {
        return false;
    }
    records_.erase(records_.begin() + ptrdiff_t(it->second));
    reindex();
    return true;
}

bool AddressBook::save() {
    if (!settings_.readsRecords) {
        return false;  // it knows no records to write
    }
    std::vector<VCard> cards;
    for (const ABRecord& r : records_) {
        cards.push_back(cardFromRecord(r));
    }
    const size_t slash = path_.rfind('/');
    if (slash != std::string::npos && !ensureDirectory(path_.substr(0, slash))) {
        return false;
    }
    if (!writeFileAtomically(path_, writeVCards(cards))) {
        return false;
    }
    complete_ = true;
    stamp_ = stamp();
    return true;
}

ObserverToken AddressBook::registerExternalChangeCallback(std::function<void()> callback) {
    const int id = callbacks_->next++;
    callbacks_->list.emplace_back(id, std::move(callback));
    if (!timer_) {
        timer_ = RunLoop::current().makeTimerAfter(settings_.pollInterval, settings_.pollInterval,
                                                   [this] { checkForExternalChanges(); });
        watch_ = std::make_unique<FileChangeWatch>(path_, [this] { checkForExternalChanges(); });
    }
    return ObserverToken([weak = std::weak_ptr<Callbacks>(callbacks_), id] {
        if (auto callbacks = weak.lock()) {
            auto& list = callbacks->list;
            list.erase(std::remove_if(list.begin(), list.end(),
                                      [id](const auto& entry) { return entry.first == id; }),
                       list.end());
        }
    });
}

bool AddressBook::checkForExternalChanges() {
    if (stamp() == stamp_) {
        return false;
    }
    read();
    const auto callbacks = callbacks_->list;  // a callback may unregister
    for (const auto& [id, callback] : callbacks) {
        callback();
    }
    return true;
}

}  // namespace os

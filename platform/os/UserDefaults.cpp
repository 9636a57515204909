#include "platform/os/UserDefaults.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <nlohmann/json.hpp>

#include "platform/os/Files.h"
#include "platform/os/JsonText.h"

namespace os {

namespace {

using json = nlohmann::ordered_json;

// Kinds that JSON lacks are tagged: {"$date": seconds since the reference
// date}, {"$data": Base64}; a dictionary that could be mistaken for a tag
// is wrapped as {"$dict": {...}}.
json encodeValue(const Value& v) {
    switch (v.type()) {
        case Value::Type::Date:
            return json{{"$date", v.getDate()->timeIntervalSinceReferenceDate()}};
        case Value::Type::Data:
            return json{{"$data", base64Encode(*v.getData())}};
        case Value::Type::Array: {
            json a = json::array();
            for (const auto& e : *v.getArray()) {
                a.push_back(encodeValue(e));
            }
            return a;
        }
        case Value::Type::Dictionary: {
            json o = json::object();
            for (const auto& [k, e] : *v.getDictionary()) {
                o[k] = encodeValue(e);
            }
            if (o.size() == 1 && !o.begin().key().empty() && o.begin().key()[0] == '$') {
                return json{{"$dict", o}};
            }
            return o;
        }
        case Value::Type::Null:
        case Value::Type::Object:  // objects are not kept in preferences
            return nullptr;
        case Value::Type::Bool:
            return *v.getBool();
        case Value::Type::Integer:
            return *v.getInteger();
        case Value::Type::Double:
            return *v.getDouble();
        case Value::Type::String:
            return *v.getString();
    }
    return nullptr;
}

std::optional<Value> decodeValue(const json& j) {
    switch (j.type()) {
        case json::value_t::null:
            return Value();
        case json::value_t::boolean:
            return Value(j.get<bool>());
        case json::value_t::number_integer:
            return Value(j.get<int64_t>());
        case json::value_t::number_unsigned:
            return Value(static_cast<int64_t>(j.get<uint64_t>()));
        case json::value_t::number_float:
            return Value(j.get<double>());
        case json::value_t::string:
            return Value(j.get<std::string>());
        case json::value_t::array: {
            Array a;
            for (const auto& e : j) {
                auto v = decodeValue(e);
                if (!v) {
                    return std::nullopt;
                }
                a.push_back(std::move(*v));
            }
            return Value(std::move(a));
        }
        case json::value_t::object: {
            if (j.size() == 1) {
                const std::string& key = j.begin().key();
                const json& inner = j.begin().value();
                if (key == "$date" && inner.is_number()) {
                    return Value(
                        Date::fromReferenceDate(inner.get<double>()).clampedToCalendarYears());
                }
                if (key == "$data" && inner.is_string()) {
                    auto d = base64Decode(inner.get<std::string>());
                    if (!d) {
                        return std::nullopt;
                    }
                    return Value(std::move(*d));
                }
            }
            const json* body = &j;
            if (j.size() == 1 && j.begin().key() == "$dict" && j.begin().value().is_object()) {
                body = &j.begin().value();
            }
            Dictionary d;
            for (auto it = body->begin(); it != body->end(); ++it) {
                auto v = decodeValue(it.value());
                if (!v) {
                    return std::nullopt;
                }
                d[it.key()] = std::move(*v);
            }
            return Value(std::move(d));
        }
        default:
            return std::nullopt;
    }
}

std::mutex& standardMutex() {
    static std::mutex m;
    return m;
}

std::unique_ptr<UserDefaults>& standardSlot() {
    static std::unique_ptr<UserDefaults> s;
    return s;
}

void synchronizeAtExit() {
    std::lock_guard<std::mutex> lock(standardMutex());
    if (standardSlot()) {
        standardSlot()->synchronize();
    }
}

}  // namespace

UserDefaults& UserDefaults::standard() {
    std::lock_guard<std::mutex> lock(standardMutex());
    auto& slot = standardSlot();
    if (!slot) {
        static const bool registered = [] {
            std::atexit(synchronizeAtExit);
            return true;
        }();
        (void)registered;
        slot = std::make_unique<UserDefaults>(joinPath(preferencesDirectory(), "defaults.json"));
    }
    return *slot;
}

void UserDefaults::resetStandard() {
    std::lock_guard<std::mutex> lock(standardMutex());
    if (standardSlot()) {
        standardSlot()->synchronize();
        standardSlot().reset();
    }
}

UserDefaults::UserDefaults(std::string path) : path_(std::move(path)) {
    const auto text = readFile(path_);
    if (!text) {
        return;
    }
    // A damaged file is kept aside rather than overwritten silently; what
    // could be read of it is written anew at the next synchronize.
    std::vector<std::string> unread;
    auto values = decode(*text, &unread);
    if (values) {
        values_ = std::move(*values);
    }
    if (!values) {
        setDamagedFileAside(path_, "preferences that are not a JSON object");
    } else if (!unread.empty()) {
        setDamagedFileAside(path_, std::to_string(unread.size()) +
                                       " preferences that cannot be read left out, " +
                                       std::to_string(values_.size()) + " kept");
        ++generation_;
    }
}

UserDefaults::~UserDefaults() {
    synchronize();
}

std::optional<Value> UserDefaults::objectForKey(const std::string& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (const Value* v = values_.get(key)) {
        return *v;
    }
    if (const Value* v = registered_.get(key)) {
        return *v;
    }
    return std::nullopt;
}

int64_t UserDefaults::integerForKey(const std::string& key) const {
    auto v = objectForKey(key);
    return v ? v->toInteger(0) : 0;
}

bool UserDefaults::boolForKey(const std::string& key) const {
    auto v = objectForKey(key);
    return v ? v->toBool(false) : false;
}

double UserDefaults::doubleForKey(const std::string& key) const {
    auto v = objectForKey(key);
    return v ? v->toDouble(0.0) : 0.0;
}

std::string UserDefaults::stringForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (!v) {
        return "";
    }
    if (v->isString() || v->isInteger() || v->isDouble()) {
        return v->toString();
    }
    return "";
}

std::optional<Date> UserDefaults::dateForKey(const std::string& key) const {
    auto v = objectForKey(key);
    return v ? v->getDate() : std::nullopt;
}

std::optional<Data> UserDefaults::dataForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (v && v->isData()) {
        return *v->getData();
    }
    return std::nullopt;
}

std::optional<Array> UserDefaults::arrayForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (v && v->isArray()) {
        return *v->getArray();
    }
    return std::nullopt;
}

std::optional<Dictionary> UserDefaults::dictionaryForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (v && v->isDictionary()) {
        return *v->getDictionary();
    }
    return std::nullopt;
}

std::optional<int64_t> UserDefaults::integerValue(const std::string& key) const {
    auto v = objectForKey(key);
    if (v && (v->isInteger() || v->isDouble())) {
        return v->toInteger();
    }
    return std::nullopt;
}

std::optional<bool> UserDefaults::booleanValue(const std::string& key) const {
    auto v = objectForKey(key);
    return v ? v->getBool() : std::nullopt;
}

std::optional<std::string> UserDefaults::stringValue(const std::string& key) const {
    auto v = objectForKey(key);
    if (v && v->isString()) {
        return *v->getString();
    }
    return std::nullopt;
}

void UserDefaults::setObject(const std::string& key, Value value) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (value.isNull()) {
        values_.remove(key);
    } else {
        values_[key] = std::move(value);
    }
    ++generation_;
}

void UserDefaults::removeObjectForKey(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (values_.remove(key)) {
        ++generation_;
    }
}

void UserDefaults::registerDefaults(const Dictionary& defaults) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [k, v] : defaults) {
        registered_[k] = v;
    }
}

bool UserDefaults::synchronize() {
    // One writer at a time; each writes a snapshot at least as new as every
    // change made before its call.
    std::lock_guard<std::mutex> writing(writeMutex_);
    std::string text;
    uint64_t generation;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (generation_ == written_) {
            return true;
        }
        generation = generation_;
        text = encode(values_);
    }
    const auto slash = path_.find_last_of('/');
    if (slash != std::string::npos) {
        ensureDirectory(path_.substr(0, slash));
    }
    if (!writeFileAtomically(path_, text, 0600)) {
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    written_ = std::max(written_, generation);
    return true;
}

Dictionary UserDefaults::dictionaryRepresentation() const {
    std::lock_guard<std::mutex> lock(mutex_);
    Dictionary d = registered_;
    for (const auto& [k, v] : values_) {
        d[k] = v;
    }
    return d;
}

std::string UserDefaults::encode(const Dictionary& values) {
    json o = json::object();
    for (const auto& [k, v] : values) {
        o[k] = encodeValue(v);
    }
    return o.dump(2);
}

std::optional<Dictionary> UserDefaults::decode(const std::string& text,
                                               std::vector<std::string>* unread) {
    std::vector<std::string> leftOut;
    const auto j = parseJSONObjectMembers(text, &leftOut);
    if (j.is_discarded()) {
        return std::nullopt;
    }
    Dictionary d;
    for (auto it = j.begin(); it != j.end(); ++it) {
        if (auto v = decodeValue(it.value())) {
            d[it.key()] = std::move(*v);
        } else {
            leftOut.push_back(it.key());
        }
    }
    if (unread) {
        *unread = std::move(leftOut);
    }
    return d;
}

}  // namespace os

#include "platform/os/Value.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "platform/os/JsonText.h"
#include "platform/os/ValueJson.h"

namespace os {

std::optional<bool> Value::getBool() const {
    if (auto* b = std::get_if<bool>(&v_)) {
        return *b;
    }
    return std::nullopt;
}

std::optional<int64_t> Value::getInteger() const {
    if (auto* i = std::get_if<int64_t>(&v_)) {
        return *i;
    }
    return std::nullopt;
}

std::optional<double> Value::getDouble() const {
    if (auto* d = std::get_if<double>(&v_)) {
        return *d;
    }
    if (auto* i = std::get_if<int64_t>(&v_)) {
        return static_cast<double>(*i);
    }
    return std::nullopt;
}

const std::string* Value::getString() const {
    return std::get_if<std::string>(&v_);
}
const Data* Value::getData() const {
    return std::get_if<Data>(&v_);
}

std::optional<Date> Value::getDate() const {
    if (auto* d = std::get_if<Date>(&v_)) {
        return *d;
    }
    return std::nullopt;
}

const Array* Value::getArray() const {
    auto* b = std::get_if<detail::Boxed<Array>>(&v_);
    return b ? &b->get() : nullptr;
}
Array* Value::getArray() {
    auto* b = std::get_if<detail::Boxed<Array>>(&v_);
    return b ? &b->get() : nullptr;
}
const Dictionary* Value::getDictionary() const {
    auto* b = std::get_if<detail::Boxed<Dictionary>>(&v_);
    return b ? &b->get() : nullptr;
}
Dictionary* Value::getDictionary() {
    auto* b = std::get_if<detail::Boxed<Dictionary>>(&v_);
    return b ? &b->get() : nullptr;
}
std::shared_ptr<Object> Value::getObject() const {
    auto* o = std::get_if<std::shared_ptr<Object>>(&v_);
    return o ? *o : nullptr;
}

namespace {

// Leading white space, then an optional sign and digits, as the platform's
// string-to-number reads do; nothing numeric gives no value.
std::optional<double> parseNumber(const std::string& s) {
    const char* begin = s.c_str();
    char* end = nullptr;
    const double d = std::strtod(begin, &end);
    if (end == begin) {
        return std::nullopt;
    }
    return d;
}

}  // namespace

bool Value::toBool(bool fallback) const {
    switch (type()) {
        case Type::Bool:
            return std::get<bool>(v_);
        case Type::Integer:
            return std::get<int64_t>(v_) != 0;
        case Type::Double:
            return std::get<double>(v_) != 0.0;
        case Type::String: {
            // As the platform reads a string's boolean value: Y, y, T, t or a
            // non-zero digit after leading blanks, signs and zeros.
            const std::string& s = std::get<std::string>(v_);
            size_t i = 0;
            while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) {
                ++i;
            }
            if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
                ++i;
            }
            while (i < s.size() && s[i] == '0') {
                ++i;
            }
            if (i >= s.size()) {
                return false;
            }
            const char c = s[i];
            return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
        }
        default:
            return fallback;
    }
}

int64_t Value::toInteger(int64_t fallback) const {
    switch (type()) {
        case Type::Bool:
            return std::get<bool>(v_) ? 1 : 0;
        case Type::Integer:
            return std::get<int64_t>(v_);
        case Type::Double: {
            const double d = std::get<double>(v_);
            if (!std::isfinite(d)) {
                return fallback;
            }
            if (d >= 9.2e18) {
                return INT64_MAX;
            }
            if (d <= -9.2e18) {
                return INT64_MIN;
            }
            return static_cast<int64_t>(d);
        }
        case Type::String: {
            const std::string& s = std::get<std::string>(v_);
            const char* begin = s.c_str();
            char* end = nullptr;
            errno = 0;
            const long long v = std::strtoll(begin, &end, 10);
            if (end == begin) {
                return fallback;
            }
            return v;
        }
        default:
            return fallback;
    }
}

double Value::toDouble(double fallback) const {
    switch (type()) {
        case Type::Bool:
            return std::get<bool>(v_) ? 1.0 : 0.0;
        case Type::Integer:
            return static_cast<double>(std::get<int64_t>(v_));
        case Type::Double:
            return std::get<double>(v_);
        case Type::String:
            return parseNumber(std::get<std::string>(v_)).value_or(fallback);
        case Type::Date:
            return std::get<Date>(v_).timeIntervalSinceReferenceDate();
        default:
            return fallback;
    }
}

std::string Value::toString() const {
    switch (type()) {
        case Type::Null:
            return "";
        case Type::Bool:
            return std::get<bool>(v_) ? "1" : "0";
        case Type::Integer:
            return std::to_string(std::get<int64_t>(v_));
        case Type::Double: {
            // The shortest text that reads back as the same double.
            char buf[64];
            auto r = std::to_chars(buf, buf + sizeof buf, std::get<double>(v_));
            return std::string(buf, r.ptr);
        }
        case Type::String:
            return std::get<std::string>(v_);
        case Type::Data: {
            const Data& d = std::get<Data>(v_);
            return std::string(d.begin(), d.end());
        }
        case Type::Date:
            return std::get<Date>(v_).isoString();
        default:
            return description();
    }
}

bool Value::operator==(const Value& o) const {
    const bool aNum = isInteger() || isDouble();
    const bool bNum = o.isInteger() || o.isDouble();
    if (aNum && bNum) {
        if (isInteger() && o.isInteger()) {
            return std::get<int64_t>(v_) == std::get<int64_t>(o.v_);
        }
        return *getDouble() == *o.getDouble();
    }
    if (type() != o.type()) {
        return false;
    }
    switch (type()) {
        case Type::Null:
            return true;
        case Type::Bool:
            return std::get<bool>(v_) == std::get<bool>(o.v_);
        case Type::String:
            return std::get<std::string>(v_) == std::get<std::string>(o.v_);
        case Type::Data:
            return std::get<Data>(v_) == std::get<Data>(o.v_);
        case Type::Date:
            return std::get<Date>(v_) == std::get<Date>(o.v_);
        case Type::Array:
            return *getArray() == *o.getArray();
        case Type::Dictionary: {
            const Dictionary& a = *getDictionary();
            const Dictionary& b = *o.getDictionary();
            return static_cast<const std::map<std::string, Value>&>(a) ==
                   static_cast<const std::map<std::string, Value>&>(b);
        }
        case Type::Object:
            return std::get<std::shared_ptr<Object>>(v_)->isEqual(
                *std::get<std::shared_ptr<Object>>(o.v_));
        default:
            return false;
    }
}

std::string Value::toJSON() const {
    return toJson(*this).dump();
}

std::optional<Value> Value::fromJSON(std::string_view text) {
    auto j = parseJSON(text);
    if (j.is_discarded()) {
        return std::nullopt;
    }
    return fromJson(j);
}

std::string Value::description() const {
    switch (type()) {
        case Type::Data:
            // Appended in turn: GCC 12 takes a literal put before a
            // temporary string for an unbounded copy.
            return std::string("<")
                .append(std::to_string(std::get<Data>(v_).size()))
                .append(" bytes>");
        case Type::Date:
            return std::get<Date>(v_).isoString();
        case Type::Object:
            return std::get<std::shared_ptr<Object>>(v_)->description();
        default:
            return toJson(*this).dump();
    }
}

const Value* Dictionary::get(const std::string& key) const {
    auto it = find(key);
    return it == end() ? nullptr : &it->second;
}

Value Dictionary::valueFor(const std::string& key) const {
    auto* v = get(key);
    return v ? *v : Value();
}

std::string Dictionary::stringFor(const std::string& key, const std::string& fallback) const {
    auto* v = get(key);
    if (!v || v->isNull()) {
        return fallback;
    }
    return v->toString();
}

int64_t Dictionary::integerFor(const std::string& key, int64_t fallback) const {
    auto* v = get(key);
    return v ? v->toInteger(fallback) : fallback;
}

double Dictionary::doubleFor(const std::string& key, double fallback) const {
    auto* v = get(key);
    return v ? v->toDouble(fallback) : fallback;
}

bool Dictionary::boolFor(const std::string& key, bool fallback) const {
    auto* v = get(key);
    return v ? v->toBool(fallback) : fallback;
}

// ---- JSON ----

nlohmann::ordered_json toJson(const Value& value) {
    using T = Value::Type;
    switch (value.type()) {
        case T::Null:
            return nullptr;
        case T::Bool:
            return *value.getBool();
        case T::Integer:
            return *value.getInteger();
        case T::Double: {
            const double d = *value.getDouble();
            if (!std::isfinite(d)) {
                return nullptr;
            }
            return d;
        }
        case T::String:
            return *value.getString();
        case T::Data:
            return base64Encode(*value.getData());
        case T::Date:
            return value.getDate()->timeIntervalSinceReferenceDate();
        case T::Array: {
            auto j = nlohmann::ordered_json::array();
            for (const auto& v : *value.getArray()) {
                j.push_back(toJson(v));
            }
            return j;
        }
        case T::Dictionary: {
            auto j = nlohmann::ordered_json::object();
            for (const auto& [k, v] : *value.getDictionary()) {
                j[k] = toJson(v);
            }
            return j;
        }
        case T::Object:
            return nullptr;
    }
    return nullptr;
}

template <class J>
static Value fromJsonImpl(const J& j) {
    switch (j.type()) {
        case nlohmann::json::value_t::null:
            return Value();
        case nlohmann::json::value_t::boolean:
            return Value(j.template get<bool>());
        case nlohmann::json::value_t::number_integer:
            return Value(j.template get<int64_t>());
        case nlohmann::json::value_t::number_unsigned: {
            const uint64_t u = j.template get<uint64_t>();
            if (u > static_cast<uint64_t>(INT64_MAX)) {
                return Value(static_cast<double>(u));
            }
            return Value(static_cast<int64_t>(u));
        }
        case nlohmann::json::value_t::number_float:
            return Value(j.template get<double>());
        case nlohmann::json::value_t::string:
            return Value(j.template get<std::string>());
        case nlohmann::json::value_t::array: {
            Array a;
            a.reserve(j.size());
            for (const auto& e : j) {
                a.push_back(fromJsonImpl(e));
            }
            return Value(std::move(a));
        }
        case nlohmann::json::value_t::object: {
            Dictionary d;
            for (auto it = j.begin(); it != j.end(); ++it) {
                d[it.key()] = fromJsonImpl(it.value());
            }
            return Value(std::move(d));
        }
        case nlohmann::json::value_t::binary: {
            const auto& bin = j.get_binary();
            return Value(Data(bin.begin(), bin.end()));
        }
        default:
            return Value();
    }
}

Value fromJson(const nlohmann::ordered_json& json) {
    return fromJsonImpl(json);
}
Value fromJson(const nlohmann::json& json) {
    return fromJsonImpl(json);
}

// ---- Base64 ----

namespace {
const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::string base64Encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t n = (uint32_t(uint8_t(bytes[i])) << 16) |
                           (uint32_t(uint8_t(bytes[i + 1])) << 8) | uint8_t(bytes[i + 2]);
        out.push_back(kB64[(n >> 18) & 63]);
        out.push_back(kB64[(n >> 12) & 63]);
        out.push_back(kB64[(n >> 6) & 63]);
        out.push_back(kB64[n & 63]);
    }
    if (i + 1 == bytes.size()) {
        const uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
        out.push_back(kB64[(n >> 18) & 63]);
        out.push_back(kB64[(n >> 12) & 63]);
        out += "==";
    } else if (i + 2 == bytes.size()) {
        const uint32_t n =
            (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8);
        out.push_back(kB64[(n >> 18) & 63]);
        out.push_back(kB64[(n >> 12) & 63]);
        out.push_back(kB64[(n >> 6) & 63]);
        out.push_back('=');
    }
    return out;
}

std::string base64Encode(const Data& data) {
    return base64Encode(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

std::optional<Data> base64Decode(std::string_view text) {
    auto decodeChar = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+')
            return 62;
        if (c == '/')
            return 63;
        return -1;
    };
    Data out;
    uint32_t acc = 0;
    int bits = 0;
    size_t padding = 0;
    for (char c : text) {
        if (c == '\n' || c == '\r' || c == ' ' || c == '\t') {
            continue;
        }
        if (c == '=') {
            ++padding;
            continue;
        }
        if (padding > 0) {
            return std::nullopt;  // data after padding
        }
        const int v = decodeChar(c);
        if (v < 0) {
            return std::nullopt;
        }
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>((acc >> bits) & 0xFF));
        }
    }
    if (padding > 2 || bits >= 6) {
        return std::nullopt;
    }
    return out;
}

}  // namespace os

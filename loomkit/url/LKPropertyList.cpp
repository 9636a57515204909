#include "loomkit/url/LKPropertyList.h"

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "loomkit/xml/LKXMLDocument.h"
#include "loomkit/xml/LKXMLElement.h"
#include "platform/os/Strings.h"

namespace {

constexpr const char* kPropertyListErrorDomain = "LKPropertyListErrorDomain";
// Nesting deeper than this is no property list of the kit's.
constexpr int kMaximumDepth = 32;

bool appendEscaped(std::string& out, const std::string& text) {
    if (!os::isValidUTF8(text)) {
        return false;
    }
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 && c != '\t' && c != '\n' && c != '\r') {
            return false;
        }
        const char* entity = c == '&'    ? "&amp;"
                             : c == '<'  ? "&lt;"
                             : c == '>'  ? "&gt;"
                             : c == '\r' ? "&#13;"
                                         : nullptr;
        if (entity) {
            out += entity;
        } else {
            out += c;
        }
    }
    return true;
}

std::string dateText(const os::Date& date) {
    // Four-digit years only, as parseDate reads them back.
    const std::time_t t = static_cast<std::time_t>(date.calendarSeconds());
    std::tm tm{};
    gmtime_r(&t, &tm);
    // Room for every field at the widest an int is written.
    char buffer[80];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buffer;
}

bool write(std::string& out, const os::Value& value, int depth) {
    if (depth > kMaximumDepth) {
        return false;
    }
    const std::string indent(static_cast<size_t>(depth), '\t');
    switch (value.type()) {
        case os::Value::Type::Dictionary: {
            out += indent + "<dict>\n";
            for (const auto& [key, v] : *value.getDictionary()) {
                out += indent + "\t<key>";
                if (!appendEscaped(out, key)) {
                    return false;
                }
                out += "</key>\n";
                if (!write(out, v, depth + 1)) {
                    return false;
                }
            }
            out += indent + "</dict>\n";
            return true;
        }
        case os::Value::Type::Array:
            out += indent + "<array>\n";
            for (const auto& v : *value.getArray()) {
                if (!write(out, v, depth + 1)) {
                    return false;
                }
            }
            out += indent + "</array>\n";
            return true;
        case os::Value::Type::String:
            out += indent + "<string>";
            if (!appendEscaped(out, *value.getString())) {
                return false;
            }
            out += "</string>\n";
            return true;
        case os::Value::Type::Integer:
            out += indent + "<integer>" + std::to_string(*value.getInteger()) + "</integer>\n";
            return true;
        case os::Value::Type::Double: {
            const double d = *value.getDouble();
            if (!std::isfinite(d)) {
                return false;
            }
            char buffer[40];
            std::snprintf(buffer, sizeof buffer, "%.17g", d);
            out += indent + "<real>" + buffer + "</real>\n";
            return true;
        }
        case os::Value::Type::Bool:
            out += indent + (*value.getBool() ? "<true/>\n" : "<false/>\n");
            return true;
        case os::Value::Type::Date:
            out += indent + "<date>" + dateText(*value.getDate()) + "</date>\n";
            return true;
        default:
            return false;
    }
}

std::optional<int64_t> parseInteger(const std::string& text) {
    if (text.empty() || text.size() > 20) {
        return std::nullopt;
    }
    size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
    if (i == text.size()) {
        return std::nullopt;
    }
    for (size_t j = i; j < text.size(); ++j) {
        if (text[j] < '0' || text[j] > '9') {
            return std::nullopt;
        }
    }
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno == ERANGE || *end != '\0') {
        return std::nullopt;
    }
    return static_cast<int64_t>(v);
}

std::optional<os::Date> parseDate(const std::string& text) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    char z = 0;
    int used = 0;
    if (text.size() != 20 ||
        std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%n", &y, &mo, &d, &h, &mi, &s, &z,
                    &used) != 7 ||
        used != 20 || z != 'Z' || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 ||
        s > 60) {
        return std::nullopt;
    }
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return os::Date::fromUnix(static_cast<double>(timegm(&tm)));
}

// The value of one element, or none with `why` set.
std::optional<os::Value> read(const LKXMLElement& e, int depth, std::string& why) {
    if (depth > kMaximumDepth) {
        why = "nested too deeply";
        return std::nullopt;
    }
    const std::string name = e.name();
    const auto children = e.childElements();
    if (name == "dict") {
        if (children.size() % 2 != 0) {
            why = "a key without a value";
            return std::nullopt;
        }
        os::Dictionary dict;
        for (size_t i = 0; i < children.size(); i += 2) {
            if (children[i]->name() != "key" || !children[i]->childElements().empty()) {
                why = "a dictionary entry without its key";
                return std::nullopt;
            }
            auto v = read(*children[i + 1], depth + 1, why);
            if (!v) {
                return std::nullopt;
            }
            if (!dict.emplace(children[i]->stringValue(), std::move(*v)).second) {
                why = "a key given twice";
                return std::nullopt;
            }
        }
        return os::Value(std::move(dict));
    }
    if (name == "array") {
        os::Array array;
        for (const auto& child : children) {
            auto v = read(*child, depth + 1, why);
            if (!v) {
                return std::nullopt;
            }
            array.push_back(std::move(*v));
        }
        return os::Value(std::move(array));
    }
    if (!children.empty()) {
        why = "an element inside <" + name + ">";
        return std::nullopt;
    }
    const std::string text = e.stringValue();
    if (name == "string") {
        return os::Value(text);
    }
    if (name == "integer") {
        if (auto v = parseInteger(text)) {
            return os::Value(static_cast<long long>(*v));
        }
    } else if (name == "real") {
        char* end = nullptr;
        const double d = std::strtod(text.c_str(), &end);
        if (!text.empty() && *end == '\0' && std::isfinite(d)) {
            return os::Value(d);
        }
    } else if (name == "true" || name == "false") {
        if (text.empty()) {
            return os::Value(name == "true");
        }
    } else if (name == "date") {
        if (auto date = parseDate(text)) {
            return os::Value(*date);
        }
    } else {
        why = "an element <" + name + "> of no property list";
        return std::nullopt;
    }
    why = "a malformed <" + name + ">";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> LKPropertyList::XMLStringWithValue(const os::Value& value) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<plist version=\"1.0\">\n";
    if (!write(out, value, 0)) {
        return std::nullopt;
    }
    out += "</plist>\n";
    return out;
}

std::optional<os::Value> LKPropertyList::valueWithXMLString(const std::string& text,
                                                            os::Error* error) {
    os::Error parseError;
    auto document = LKXMLDocument::documentWithXMLString(text, &parseError);
    std::string why;
    std::optional<os::Value> value;
    if (!document || !document->rootElement()) {
        why = parseError.localizedFailureReason().empty() ? "no XML document"
                                                          : parseError.localizedFailureReason();
    } else if (document->rootElement()->name() != "plist") {
        why = "the root element is not <plist>";
    } else if (const auto children = document->rootElement()->childElements();
               children.size() != 1) {
        why = "<plist> does not hold exactly one value";
    } else {
        value = read(*children[0], 0, why);
    }
    if (!value && error) {
        *error = os::Error::make(kPropertyListErrorDomain, 0, "Not a property list.", why);
    }
    return value;
}

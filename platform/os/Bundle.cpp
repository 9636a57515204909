#include "platform/os/Bundle.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/os/Files.h"
#include "platform/os/Strings.h"

#ifndef ZELVO_BUILD_RESOURCES
#define ZELVO_BUILD_RESOURCES "resources"
#endif

namespace os {

namespace {

std::string programDirectory() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) {
        return "";
    }
    std::string p(buf, static_cast<size_t>(n));
    const auto slash = p.find_last_of('/');
    return slash == std::string::npos ? "" : p.substr(0, slash);
}

std::string defaultResourcePath() {
    if (const char* env = std::getenv("ZELVO_RESOURCES"); env && *env) {
        return env;
    }
    const std::string beside = joinPath(programDirectory(), "resources");
    if (!programDirectory().empty() && fileExists(beside)) {
        return beside;
    }
    return ZELVO_BUILD_RESOURCES;
}

std::mutex& mainMutex() {
    static auto* m = new std::mutex();  // lives as long as the process, as the slot
    return *m;
}

std::unique_ptr<Bundle>& mainSlot() {
    static auto* b = new std::unique_ptr<Bundle>();  // lives as long as the process
    return *b;
}

// The main bundles that were replaced: a thread may still read one through
// the reference main() gave it, so none is destroyed.
std::vector<std::unique_ptr<Bundle>>& replacedMains() {
    static auto* replaced = new std::vector<std::unique_ptr<Bundle>>();
    return *replaced;
}

bool leavesFolder(const std::string& part) {
    if (part.find('\0') != std::string::npos) {
        return true;
    }
    if (!part.empty() && part.front() == '/') {
        return true;
    }
    size_t start = 0;
    while (start <= part.size()) {
        const size_t end = part.find('/', start);
        const std::string comp =
            part.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (comp == "..") {
            return true;
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return false;
}

class TableParser {
  public:
    explicit TableParser(const std::string& t) : s_(t) {}

    std::optional<std::map<std::string, std::string>> parse() {
        std::map<std::string, std::string> out;
        for (;;) {
            if (!skipSpace()) {
                return std::nullopt;
            }
            if (i_ >= s_.size()) {
                return out;
            }
            auto key = quoted();
            if (!key || !skipSpace()) {
                return std::nullopt;
            }
            std::string value = *key;
            if (i_ < s_.size() && s_[i_] == '=') {
                ++i_;
                if (!skipSpace()) {
                    return std::nullopt;
                }
                auto v = quoted();
                if (!v || !skipSpace()) {
                    return std::nullopt;
                }
                value = *v;
            }
            if (i_ >= s_.size() || s_[i_] != ';') {
                return std::nullopt;
            }
            ++i_;
            out[*key] = value;
        }
    }

  private:
    // Skips blanks and comments; false on an unterminated comment.
    bool skipSpace() {
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                ++i_;
            } else if (s_.compare(i_, 2, "//") == 0) {
                while (i_ < s_.size() && s_[i_] != '\n') {
                    ++i_;
                }
            } else if (s_.compare(i_, 2, "/*") == 0) {
                const size_t end = s_.find("*/", i_ + 2);
                if (end == std::string::npos) {
                    return false;
                }
                i_ = end + 2;
            } else {
                break;
            }
        }
        return true;
    }

    std::optional<std::string> quoted() {
        if (i_ >= s_.size() || s_[i_] != '"') {
            return std::nullopt;
        }
        ++i_;
        std::string out;
        while (i_ < s_.size()) {
            const char c = s_[i_++];
            if (c == '"') {
                return out;
            }
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (i_ >= s_.size()) {
                return std::nullopt;
            }
            const char e = s_[i_++];
            switch (e) {
                case 'n':
                    out.push_back('\n');
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                case 'r':
                    out.push_back('\r');
                    break;
                case '"':
                    out.push_back('"');
                    break;
                case '\\':
                    out.push_back('\\');
                    break;
                case '\'':
                    out.push_back('\'');
                    break;
                case 'U':
                case 'u': {
                    auto unit = hex4();
                    if (!unit) {
                        return std::nullopt;
                    }
                    uint32_t cp = *unit;
                    if (cp >= 0xD800 && cp < 0xDC00 && s_.compare(i_, 2, "\\U") == 0) {
                        const size_t save = i_;
                        i_ += 2;
                        auto low = hex4();
                        if (low && *low >= 0xDC00 && *low < 0xE000) {
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
                        } else {
                            i_ = save;
                        }
                    }
                    appendUTF8(out, cp);  // a lone surrogate becomes U+FFFD
                    break;
                }
                default:
                    out.push_back(e);
                    break;
            }
        }
        return std::nullopt;
    }

    std::optional<uint32_t> hex4() {
        if (i_ + 4 > s_.size()) {
            return std::nullopt;
        }
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = s_[i_ + k];
            v <<= 4;
            if (c >= '0' && c <= '9') {
                v |= static_cast<uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                v |= static_cast<uint32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                v |= static_cast<uint32_t>(c - 'A' + 10);
            } else {
                return std::nullopt;
            }
        }
        i_ += 4;
        return v;
    }

    const std::string& s_;
    size_t i_ = 0;
};

}  // namespace

Bundle& Bundle::main() {
    std::lock_guard<std::mutex> lock(mainMutex());
    auto& slot = mainSlot();
    if (!slot) {
        slot = std::make_unique<Bundle>(defaultResourcePath());
    }
    return *slot;
}

void Bundle::setMainResourcePath(const std::string& path) {
    std::lock_guard<std::mutex> lock(mainMutex());
    auto& slot = mainSlot();
    if (slot) {
        replacedMains().push_back(std::move(slot));
    }
    slot = std::make_unique<Bundle>(path.empty() ? defaultResourcePath() : path);
}

std::string Bundle::objectForInfoDictionaryKey(const std::string& key) const {
    return tableString(key, "Info").value_or("");
}

Bundle::Bundle(std::string resourcePath) : resourcePath_(std::move(resourcePath)) {}

std::string Bundle::pathForResource(const std::string& name, const std::string& type,
                                    const std::string& directory) const {
    if (name.empty()) {
        return "";
    }
    std::string file = type.empty() ? name : name + "." + type;
    if (leavesFolder(file) || leavesFolder(directory)) {
        return "";
    }
    const std::string path =
        joinPath(directory.empty() ? resourcePath_ : joinPath(resourcePath_, directory), file);
    return fileExists(path) ? path : "";
}

const std::map<std::string, std::string>& Bundle::table(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = tables_.find(name);
    if (it != tables_.end()) {
        return it->second;
    }
    std::map<std::string, std::string> parsed;
    const std::string path = pathForResource(name, "strings");
    if (!path.empty()) {
        if (auto text = readFile(path)) {
            if (auto t = parseStringTable(*text)) {
                parsed = std::move(*t);
            }
        }
    }
    return tables_.emplace(name, std::move(parsed)).first->second;
}

std::optional<std::string> Bundle::tableString(const std::string& key,
                                               const std::string& tableName) const {
    const auto& t = table(tableName.empty() ? "Localizable" : tableName);
    auto it = t.find(key);
    if (it == t.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::string Bundle::localizedString(const std::string& key, const std::string& value,
                                    const std::string& tableName) const {
    if (auto s = tableString(key, tableName)) {
        return *s;
    }
    return value.empty() ? key : value;
}

std::optional<std::map<std::string, std::string>> Bundle::parseStringTable(
    const std::string& text) {
    return TableParser(text).parse();
}

std::string localized(const std::string& key) {
    return Bundle::main().localizedString(key);
}

}  // namespace os

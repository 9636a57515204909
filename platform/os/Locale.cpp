#include "platform/os/Locale.h"

#include <cstdlib>
#include <mutex>
#include <optional>

#include "platform/os/NotificationCenter.h"

namespace os {

namespace {

struct Reported {
    std::mutex mutex;
    std::optional<std::string> name;  // the locale service's, once it reported one
};

Reported& reported() {
    static Reported r;
    return r;
}

std::string environmentName() {
    for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') {
            return value;
        }
    }
    return "C";
}

bool isLocaleName(const std::string& name) {
    if (name.empty() || name.size() > 128) {
        return false;
    }
    for (const char c : name) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.' || c == '@';
        if (!allowed) {
            return false;
        }
    }
    return true;
}

// The value of `key` ("LC_TIME") in settings of the form "KEY=value".
std::optional<std::string> setting(const std::vector<std::string>& settings,
                                   const std::string& key) {
    const std::string prefix = key + "=";
    for (const std::string& s : settings) {
        if (s.compare(0, prefix.size(), prefix) == 0 && s.size() > prefix.size()) {
            return s.substr(prefix.size());
        }
    }
    return std::nullopt;
}

}  // namespace

std::string Locale::currentName() {
    Reported& r = reported();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.name ? *r.name : environmentName();
}

bool Locale::systemLocaleChanged(const std::vector<std::string>& settings) {
    std::optional<std::string> name = setting(settings, "LC_TIME");
    if (!name) {
        name = setting(settings, "LANG");
    }
    if (!name || !isLocaleName(*name)) {
        return false;
    }
    {
        Reported& r = reported();
        std::lock_guard<std::mutex> lock(r.mutex);
        const std::string before = r.name ? *r.name : environmentName();
        r.name = *name;
        if (before == *name) {
            return false;
        }
    }
    NotificationCenter::defaultCenter().postOnMainThread(
        Notification{kCurrentLocaleDidChangeNotification, nullptr, {}}, false);
    return true;
}

void Locale::resetToEnvironment() {
    Reported& r = reported();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.name.reset();
}

}  // namespace os

#include "platform/os/Keychain.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/os/Assert.h"
#include "platform/os/Files.h"
#include "platform/os/JsonText.h"
#include "platform/os/Strings.h"
#include "platform/os/Value.h"

namespace os {

namespace {

std::mutex& keychainMutex() {
    static std::mutex m;
    return m;
}

std::string hex(const std::string& s) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size() * 2);
    for (unsigned char c : s) {
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
    return out;
}

// The SHA-256 of the service and the account, a NUL between them.
std::string digest(const std::string& service, const std::string& account) {
    const std::string input = service + std::string(1, '\0') + account;
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(input.data(), input.size(), out, &length, EVP_sha256(), nullptr) != 1) {
        return "";
    }
    return std::string(reinterpret_cast<const char*>(out), length);
}

}  // namespace

std::string Keychain::directory() {
    const std::string dir = joinPath(libraryDirectory(), "Keychain");
    ensureDirectory(dir, 0700);
    ::chmod(dir.c_str(), 0700);
    return dir;
}

std::string Keychain::itemPath(const std::string& service, const std::string& account) {
    std::string name = "item-" + hex(service) + "-" + hex(account);
    if (name.size() > kMaximumHexNameLength) {
        // "sha256" holds letters that no hexadecimal name has.
        name = "item-sha256-" + hex(digest(service, account));
    }
    ZELVO_ASSERT(name.size() <= kMaximumHexNameLength);
    return joinPath(directory(), name);
}

bool Keychain::set(const std::string& service, const std::string& account,
                   const std::string& secret) {
    // The item keeps its names as JSON text, which holds UTF-8 only.
    if (!isValidUTF8(service) || !isValidUTF8(account)) {
        return false;
    }
    nlohmann::json j;
    j["service"] = service;
    j["account"] = account;
    j["secret"] = base64Encode(std::string_view(secret));
    std::lock_guard<std::mutex> lock(keychainMutex());
    return writeFileAtomically(itemPath(service, account), j.dump(), 0600);
}

std::optional<std::string> Keychain::get(const std::string& service, const std::string& account) {
    std::lock_guard<std::mutex> lock(keychainMutex());
    const std::string path = itemPath(service, account);
    auto text = readFile(path);
    if (!text) {
        return std::nullopt;
    }
    const auto j = parseJSON<nlohmann::json>(*text);
    const auto textOf = [&j](const char* key) -> const std::string* {
        const auto it = j.is_object() ? j.find(key) : j.end();
        return it != j.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
    };
    const std::string* storedService = textOf("service");
    const std::string* storedAccount = textOf("account");
    const std::string* secret = textOf("secret");
    auto data = secret ? base64Decode(*secret) : std::nullopt;
    if (!storedService || !storedAccount || !data) {
        setDamagedFileAside(path, "a keychain item that cannot be read");
        return std::nullopt;
    }
    if (*storedService != service || *storedAccount != account) {
        return std::nullopt;
    }
    return std::string(data->begin(), data->end());
}

bool Keychain::remove(const std::string& service, const std::string& account) {
    std::lock_guard<std::mutex> lock(keychainMutex());
    return removeFile(itemPath(service, account));
}

}  // namespace os

#include "tests/platform/os/fuzz/OsFuzzTargets.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/os/Files.h"
#include "platform/os/Keychain.h"
#include "platform/os/UserDefaults.h"

namespace osfuzz {

namespace {

std::string bytesOf(const uint8_t* data, size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace

int fuzzKeychainItem(const uint8_t* data, size_t size) {
    const std::string service = "zelvo.fuzz";
    const std::string account = "someone@example.net";
    const std::string path = os::Keychain::itemPath(service, account);
    const std::string aside = path + ".damaged";
    os::removeFile(aside);
    if (!os::ensureDirectory(os::Keychain::directory()) ||
        !os::writeFileAtomically(path, bytesOf(data, size))) {
        std::abort();
    }
    const auto secret = os::Keychain::get(service, account);
    const bool kept = os::fileExists(path);
    const bool setAside = os::fileExists(aside);
    // An item of other names stays; a damaged one goes aside.
    if (kept == setAside || (secret && !kept)) {
        std::abort();
    }
    if (kept && os::Keychain::get(service, account) != secret) {
        std::abort();
    }
    os::removeFile(path);
    os::removeFile(aside);
    return 0;
}

int fuzzPreferencesFile(const uint8_t* data, size_t size) {
    const std::string path =
        os::joinPath(os::makeTemporaryDirectory("zelvo-fuzz-defaults"), "defaults.json");
    if (!os::writeFileAtomically(path, bytesOf(data, size))) {
        std::abort();
    }
    os::Dictionary kept;
    {
        os::UserDefaults store(path);
        kept = store.dictionaryRepresentation();
        store.setBool("fuzz.touched", true);
    }
    std::vector<std::string> unread;
    const auto again = os::UserDefaults::decode(os::UserDefaults::encode(kept), &unread);
    if (!again || *again != kept || !unread.empty()) {
        std::abort();
    }
    // The store wrote what it kept back in place, with the change made.
    kept.set("fuzz.touched", true);
    const auto written = os::readFile(path);
    const auto reread = written ? os::UserDefaults::decode(*written, &unread) : std::nullopt;
    if (!reread || *reread != kept || !unread.empty()) {
        std::abort();
    }
    os::removeTree(path.substr(0, path.rfind('/')));
    return 0;
}

}  // namespace osfuzz

#include "tools/network/web/WebServiceStore.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/os/Files.h"
#include "platform/os/Random.h"

namespace network {

namespace {

constexpr const char* kDocumentFile = "web.json";
constexpr const char* kFilesFolder = "files";
constexpr int kPasswordIterations = 20000;

std::string hex(const unsigned char* bytes, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

std::string pbkdf2(const std::string& password, const std::string& salt, int iterations) {
    unsigned char digest[32];
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                      reinterpret_cast<const unsigned char*>(salt.data()),
                      static_cast<int>(salt.size()), iterations, EVP_sha256(), sizeof digest,
                      digest);
    return hex(digest, sizeof digest);
}

}  // namespace

struct WebServiceStore::Locked {
    mutable std::mutex mutex;
    Json document = Json::object();
};

WebServiceStore::WebServiceStore(std::string folder)
    : locked_(std::make_unique<Locked>()), folder_(std::move(folder)) {}

WebServiceStore::~WebServiceStore() = default;

std::unique_ptr<WebServiceStore> WebServiceStore::open(const std::string& folder,
                                                       std::string* error) {
    const auto fail = [&](const std::string& why) {
        if (error) {
            *error = why;
        }
        return nullptr;
    };
    if (!os::ensureDirectory(folder) || !os::ensureDirectory(os::joinPath(folder, kFilesFolder))) {
        return fail("cannot make " + folder);
    }
    std::unique_ptr<WebServiceStore> store(new WebServiceStore(folder));
    const std::string path = os::joinPath(folder, kDocumentFile);
    if (os::fileExists(path)) {
        const auto text = os::readFile(path);
        Json document = text ? Json::parse(*text, nullptr, false) : Json();
        if (!document.is_object()) {
            return fail(path + " is no state of the web services");
        }
        store->locked_->document = std::move(document);
    }
    return store;
}

bool WebServiceStore::change(const std::function<bool(Json&)>& f) {
    std::lock_guard<std::mutex> lock(locked_->mutex);
    if (!f(locked_->document)) {
        return true;
    }
    return writeLocked();
}

void WebServiceStore::read(const std::function<void(const Json&)>& f) const {
    std::lock_guard<std::mutex> lock(locked_->mutex);
    f(locked_->document);
}

bool WebServiceStore::writeLocked() {
    return os::writeFileAtomically(os::joinPath(folder_, kDocumentFile), locked_->document.dump(1),
                                   0600);
}

std::string WebServiceStore::newFileName() {
    return os::randomHex(32);
}

bool WebServiceStore::writeFile(const std::string& name, const std::string& bytes) {
    return os::writeFileAtomically(
        os::joinPath(os::joinPath(folder_, kFilesFolder), os::safeFileName(name)), bytes, 0600);
}

std::optional<std::string> WebServiceStore::readFile(const std::string& name) const {
    return os::readFile(os::joinPath(os::joinPath(folder_, kFilesFolder), os::safeFileName(name)));
}

WebServiceStore::Json WebServiceStore::passwordDigest(const std::string& password) {
    const std::string salt = os::randomHex(32);
    return Json{{"salt", salt},
                {"iterations", kPasswordIterations},
                {"digest", pbkdf2(password, salt, kPasswordIterations)}};
}

bool WebServiceStore::passwordMatches(const Json& digest, const std::string& password) {
    if (!digest.is_object() || !digest.value("salt", Json()).is_string() ||
        !digest.value("digest", Json()).is_string() ||
        !digest.value("iterations", Json()).is_number_integer()) {
        return false;
    }
    const int iterations = digest["iterations"].get<int>();
    if (iterations < 1 || iterations > 10000000) {
        return false;
    }
    const std::string expected = digest["digest"].get<std::string>();
    const std::string given = pbkdf2(password, digest["salt"].get<std::string>(), iterations);
    return expected.size() == given.size() &&
           CRYPTO_memcmp(expected.data(), given.data(), given.size()) == 0;
}

}  // namespace network

#include "app/shell/KLCredentialStore.h"

#include "app/shell/KLCredentialManager.h"
#include "platform/os/Assert.h"
#include "platform/os/Keychain.h"
#include "platform/os/Log.h"
#include "platform/os/SharedInstance.h"
#include "platform/os/UserDefaults.h"

namespace {

os::SharedInstance<KLCredentialStore>& credentialStoreInstance() {
    static os::SharedInstance<KLCredentialStore> h;
    return h;
}

std::string orNull(const std::string& text) {
    return text.empty() ? "(null)" : text;
}

}  // namespace

std::shared_ptr<KLCredentialStore> KLCredentialStore::sharedInstance() {
    return credentialStoreInstance().get();
}

void KLCredentialStore::dispose() {
    credentialStoreInstance().dispose();
}

std::string KLCredentialStore::nameKeyForManager(const KLCredentialManager& manager) {
    return "Credential " + orNull(manager.identifier());
}

std::string KLCredentialStore::secretKeyForManager(const KLCredentialManager& manager,
                                                   const std::string& name) {
    return "Password " + orNull(manager.identifier()) + " " + name;
}

bool KLCredentialStore::setName(const std::string& name, const std::string& password,
                                const KLCredentialManager& manager) {
    return setCredentials(os::Dictionary{{kKLCredentialStoreNameKey, name},
                                         {kKLCredentialStorePasswordKey, password}},
                          manager);
}

bool KLCredentialStore::setCredentials(const std::optional<os::Dictionary>& credentials,
                                       const KLCredentialManager& manager) {
    bool stored = true;
    os::UserDefaults& defaults = os::UserDefaults::standard();
    const std::string nameKey = nameKeyForManager(manager);
    const std::string name = credentials ? credentials->stringFor(kKLCredentialStoreNameKey) : "";
    if (!name.empty()) {
        const std::string secret = credentials->stringFor(kKLCredentialStorePasswordKey);
        const std::string secretKey = secretKeyForManager(manager, name);
        if (!secret.empty()) {
            stored = os::Keychain::set(kKLCredentialStoreKeychainService, secretKey, secret);
            if (!stored) {
                os::log("KLCredentialStore: the secret of " + nameKeyForManager(manager) +
                        " could not be stored in the keychain");
            }
        } else {
            os::Keychain::remove(kKLCredentialStoreKeychainService, secretKey);
        }
        defaults.setString(nameKey, name);
    } else {
        const std::string stored = defaults.stringValue(nameKey).value_or("");
        if (!stored.empty()) {
            os::Keychain::remove(kKLCredentialStoreKeychainService,
                                 secretKeyForManager(manager, stored));
        }
        defaults.removeObjectForKey(nameKey);
    }
    defaults.synchronize();
    return stored;
}

void KLCredentialStore::removeCredentialsForManager(const KLCredentialManager& manager) {
    [[maybe_unused]] const bool removed = setCredentials(std::nullopt, manager);
    ZELVO_ASSERT(removed);  // removing stores nothing, so it cannot fail to store
}

std::optional<os::Dictionary> KLCredentialStore::credentialsForManager(
    const KLCredentialManager& manager) const {
    const std::string name =
        os::UserDefaults::standard().stringValue(nameKeyForManager(manager)).value_or("");
    if (name.empty()) {
        return std::nullopt;
    }
    os::Dictionary credentials{{kKLCredentialStoreNameKey, name}};
    if (auto secret = os::Keychain::get(kKLCredentialStoreKeychainService,
                                        secretKeyForManager(manager, name))) {
        credentials[kKLCredentialStorePasswordKey] = *secret;
    }
    return credentials;
}

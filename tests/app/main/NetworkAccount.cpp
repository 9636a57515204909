#include "tests/app/main/NetworkAccount.h"

#include "app/shell/KLCredentialManagerZelvo.h"
#include "app/shell/KLCredentialStore.h"
#include "platform/os/Files.h"
#include "platform/os/UserDefaults.h"

namespace programtest {

std::string valueOf(const std::string& reply, const std::string& name) {
    const auto at = ("\n" + reply).find("\n" + name + "=");
    if (at == std::string::npos) {
        return "";
    }
    const auto start = at + name.size() + 1;
    return reply.substr(start, reply.find_first_of(";\r\n", start) - start);
}

bool storeToken(const std::string& base, const std::string& dataRoot, const std::string& homeRoot,
                const std::string& user, const std::string& password) {
    const auto reply =
        send(base + "/config/pwtoken_get?src=" + kKLCredentialManagerZelvoClientIdentifier +
             "&login=" + user + "&passwd=" + password + "&.rand=1l");
    const std::string token = valueOf(reply.body, kKLCredentialManagerZelvoClientIdentifier);
    if (token.empty()) {
        return false;
    }
    os::setDataRoot(dataRoot);
    KLCredentialManagerZelvo::dispose();
    KLCredentialStore::dispose();
    bool stored = false;
    {
        KLCredentialManagerZelvo manager;
        stored = KLCredentialStore::sharedInstance()->setName(user, token, manager);
    }
    KLCredentialManagerZelvo::dispose();
    KLCredentialStore::dispose();
    os::UserDefaults::resetStandard();
    os::setDataRoot(homeRoot);
    return stored;
}

}  // namespace programtest

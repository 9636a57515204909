#include "tests/app/shell/ShellFixture.h"

#include <dirent.h>

#include <functional>

#include "app/shell/KLAppPreferences.h"
#include "app/shell/KLCredentialManagerZelvo.h"
#include "app/shell/KLCredentialStore.h"
#include "app/webservices/ZMSessionLogger.h"
#include "platform/os/Bundle.h"
#include "platform/os/Files.h"
#include "platform/os/Keychain.h"

namespace testsupport {

namespace {

void dropShellShared() {
    KLCredentialManagerZelvo::dispose();
    KLCredentialManagerZelvo::setAlertPresenter(nullptr);
    KLCredentialStore::dispose();
    KLAppPreferences::dispose();
    KLAppPreferences::setAddressBookOrderings({});
    ZMSessionLogger::dispose();
}

}  // namespace

void ShellFixture::SetUp() {
    OsFixture::SetUp();
    dropShellShared();
    bundle = os::joinPath(root, "bundle");
    os::ensureDirectory(bundle);
    // The application's own information values.
    const std::string info = os::Bundle::main().pathForResource("Info", "strings");
    os::writeFileAtomically(os::joinPath(bundle, "Info.strings"), os::readFile(info).value_or(""));
    os::Bundle::setMainResourcePath(bundle);
}

void ShellFixture::TearDown() {
    dropShellShared();
    os::Bundle::setMainResourcePath("");
    OsFixture::TearDown();
}

void ShellFixture::writeTable(const std::string& table,
                              const std::map<std::string, std::string>& entries) {
    std::string text;
    for (const auto& [key, value] : entries) {
        text += "\"" + key + "\" = \"" + value + "\";\n";
    }
    os::writeFileAtomically(os::joinPath(bundle, table + ".strings"), text);
    os::Bundle::setMainResourcePath(bundle);  // tables are read afresh
}

std::string ShellFixture::everythingOutsideTheKeychain() const {
    std::string all;
    std::function<void(const std::string&)> walk = [&](const std::string& dir) {
        DIR* d = ::opendir(dir.c_str());
        if (!d) {
            return;
        }
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            const std::string path = os::joinPath(dir, name);
            if (name == "." || name == ".." || path == os::Keychain::directory()) {
                continue;
            }
            if (e->d_type == DT_DIR) {
                walk(path);
            } else {
                all += os::readFile(path).value_or("");
            }
        }
        ::closedir(d);
    };
    walk(root);
    return all;
}

}  // namespace testsupport

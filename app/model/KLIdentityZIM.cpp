#include "app/model/KLIdentityZIM.h"

#include "platform/os/Bundle.h"
#include "platform/os/Strings.h"

namespace {

std::string setting(const std::string& key, const std::string& builtIn) {
    return os::Bundle::main().tableString(key, "URLs").value_or(builtIn);
}

bool isKeptInMessengerID(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '+' || c == '@' ||
           c == '.' || c == '-' || c == ' ';
}

}  // namespace

const KLIdentityClass& KLIdentityZIM::classObject() {
    static const KLIdentityClass c =
        makeClassObject("KLIdentityZIM", kKLIdentityZIMServiceIdentifier, "identities_im");
    return c;
}

bool KLIdentityZIM::setUpWithIdentifier(const std::string& rawID) {
    return setUpWithIdentifierAndNetworkSpecifier(rawID, kKLIdentityZIMNetworkSpecifierZelvo);
}

std::shared_ptr<KLIdentityZIM> KLIdentityZIM::normalizedIdentityWithIdentifier(
    const std::string& typed) {
    std::string kept;
    for (char c : os::asciiLowercase(typed)) {
        if (isKeptInMessengerID(c)) {
            kept.push_back(c);
        }
    }
    if (kept.empty()) {
        return nullptr;
    }
    const size_t marker = kept.find(mailDomainMarker());
    if (marker != std::string::npos && kept.find(chinaMailDomainMarker()) == std::string::npos) {
        kept.erase(marker);
    }
    return identityWithIdentifier(kept);
}

std::string KLIdentityZIM::defaultMailDomain() {
    return setting("ZelvoMailDomain", "zelvo.com");
}

std::string KLIdentityZIM::mailDomainMarker() {
    // Appended in turn: GCC 12 takes a literal put before a temporary
    // string for an unbounded copy.
    return std::string("@").append(setting("ZelvoMailDomainLabel", "zelvo")).append(".");
}

std::string KLIdentityZIM::chinaMailDomainMarker() {
    return std::string("@").append(setting("ZelvoChinaMailDomain", "zelvo.com.cn"));
}

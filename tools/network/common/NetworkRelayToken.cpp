#include "tools/network/common/NetworkRelayToken.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <charconv>

#include "tools/network/common/NetworkService.h"

namespace network {

namespace {

constexpr std::string_view kUserForm = "u.";
constexpr char kDigits[] = "0123456789abcdef";
// Hex digits of a SHA-256 MAC, and of the longest expiry.
constexpr size_t kMacDigits = 64;
constexpr size_t kExpiryDigits = 19;

std::string hex(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

int digitOf(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

std::optional<std::string> unhex(std::string_view text) {
    if (text.empty() || text.size() % 2 != 0) {
        return std::nullopt;
    }
    std::string bytes;
    bytes.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = digitOf(text[i]);
        const int low = digitOf(text[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes += static_cast<char>(high << 4 | low);
    }
    return bytes;
}

std::string macOf(std::string_view key, std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest, &size);
    return hex(std::string_view(reinterpret_cast<const char*>(digest), size));
}

int64_t secondsOf(os::WallTime time) {
    return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

// The parts of a token of the user form: what its MAC covers, the user,
// the expiry and the MAC.
struct UserForm {
    std::string_view signedPart;
    std::string user;
    int64_t expiry = 0;
    std::string_view mac;
};

std::optional<UserForm> readUserForm(std::string_view token) {
    if (token.size() > kRelayTokenLimit || token.substr(0, kUserForm.size()) != kUserForm) {
        return std::nullopt;
    }
    const size_t userEnd = token.find('.', kUserForm.size());
    const size_t expiryEnd =
        userEnd == std::string_view::npos ? userEnd : token.find('.', userEnd + 1);
    if (expiryEnd == std::string_view::npos) {
        return std::nullopt;
    }
    UserForm form;
    const auto user = unhex(token.substr(kUserForm.size(), userEnd - kUserForm.size()));
    const std::string_view expiry = token.substr(userEnd + 1, expiryEnd - userEnd - 1);
    form.mac = token.substr(expiryEnd + 1);
    if (!user || expiry.empty() || expiry.size() > kExpiryDigits || form.mac.size() != kMacDigits) {
        return std::nullopt;
    }
    const auto [end, error] =
        std::from_chars(expiry.data(), expiry.data() + expiry.size(), form.expiry);
    if (error != std::errc() || end != expiry.data() + expiry.size() || expiry[0] == '-') {
        return std::nullopt;
    }
    form.user = std::move(*user);
    form.signedPart = token.substr(0, expiryEnd);
    return form;
}

}  // namespace

std::optional<std::string> userRelayToken(std::string_view key, std::string_view user,
                                          os::WallTime expiry) {
    if (key.empty() || user.empty()) {
        return std::nullopt;
    }
    std::string token = std::string(kUserForm) + hex(user) + "." +
                        std::to_string(std::max<int64_t>(secondsOf(expiry), 0));
    token += "." + macOf(key, token);
    if (token.size() > kRelayTokenLimit) {
        return std::nullopt;
    }
    return token;
}

std::optional<RelayTokenHolder> relayTokenHolder(const std::vector<std::string>& keys,
                                                 std::string_view token, os::WallTime now) {
    if (token.empty()) {
        return std::nullopt;
    }
    std::optional<RelayTokenHolder> holder;
    // Every key is compared, so that the time taken tells nothing of which.
    for (const std::string& key : keys) {
        if (!key.empty() && sameSecret(key, token) && !holder) {
            holder = RelayTokenHolder{key, ""};
        }
    }
    if (holder) {
        return holder;
    }
    const std::optional<UserForm> form = readUserForm(token);
    if (!form) {
        return std::nullopt;
    }
    for (const std::string& key : keys) {
        if (!key.empty() && sameSecret(macOf(key, form->signedPart), form->mac) && !holder) {
            holder = RelayTokenHolder{key, form->user};
        }
    }
    if (holder && form->expiry <= secondsOf(now)) {
        return std::nullopt;
    }
    return holder;
}

}  // namespace network

#include "tools/network/common/NetworkRelayToken.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <memory>

#include "tools/network/common/NetworkService.h"

namespace network {

namespace {

constexpr std::string_view kUserForm = "u.";
constexpr char kDigits[] = "0123456789abcdef";
// Hex digits of a SHA-256 MAC, and of the longest expiry.
constexpr size_t kMacDigits = 64;
// SHA-256's output and block.
constexpr size_t kMacBytes = 32;
constexpr size_t kBlockBytes = 64;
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

// SHA-256, fetched from the provider once for the process: the one-shot
// HMAC() fetches its digest and MAC anew on every call, walking the
// provider's tables under their locks, which on a cold cache cost the SIP
// server's allocation answer some 70 us more for its tokens.
const EVP_MD* sha256() {
    static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return md;
}

struct DigestFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

std::string_view bytesOf(const unsigned char* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// SHA-256 of the parts, one after another, into `out` (32 bytes).
bool digestOf(EVP_MD_CTX* ctx, std::initializer_list<std::string_view> parts, unsigned char* out) {
    unsigned int size = 0;
    if (EVP_DigestInit_ex2(ctx, sha256(), nullptr) != 1) {
        return false;
    }
    for (const std::string_view part : parts) {
        if (EVP_DigestUpdate(ctx, part.data(), part.size()) != 1) {
            return false;
        }
    }
    return EVP_DigestFinal_ex(ctx, out, &size) == 1 && size == kMacBytes;
}

// HMAC-SHA256 (RFC 2104) in hex; empty when the digest is not at hand.
// What is derived from the key is wiped before it returns.
std::string macOf(std::string_view key, std::string_view text) {
    thread_local const std::unique_ptr<EVP_MD_CTX, DigestFree> ctx(EVP_MD_CTX_new());
    if (sha256() == nullptr || !ctx) {
        return std::string();
    }
    // The key padded to the block (a longer one hashed first), then xored
    // with the inner and the outer pad.
    unsigned char block[kBlockBytes] = {};
    unsigned char inner[kBlockBytes];
    unsigned char outer[kBlockBytes];
    unsigned char innerMac[kMacBytes];
    unsigned char mac[kMacBytes];
    bool ok = true;
    if (key.size() > kBlockBytes) {
        ok = digestOf(ctx.get(), {key}, block);
    } else {
        std::copy_n(key.data(), key.size(), block);
    }
    for (size_t i = 0; i < kBlockBytes; ++i) {
        inner[i] = static_cast<unsigned char>(block[i] ^ 0x36);
        outer[i] = static_cast<unsigned char>(block[i] ^ 0x5c);
    }
    ok = ok && digestOf(ctx.get(), {bytesOf(inner, kBlockBytes), text}, innerMac) &&
         digestOf(ctx.get(), {bytesOf(outer, kBlockBytes), bytesOf(innerMac, kMacBytes)}, mac);
    std::string result = ok ? hex(bytesOf(mac, kMacBytes)) : std::string();
    for (unsigned char* secret : {block, inner, outer}) {
        OPENSSL_cleanse(secret, kBlockBytes);
    }
    OPENSSL_cleanse(innerMac, kMacBytes);
    return result;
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
    const std::string mac = macOf(key, token);
    token += "." + mac;
    if (mac.empty() || token.size() > kRelayTokenLimit) {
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

/*
 * Turns the proofs a REGISTER can carry from text into values, and does the sums that check them.
 * Both parse() methods return nothing rather than a half-filled result, so whoever holds an answer
 * or a cookie can count on its required fields being non-empty. A digest answer is parsed first
 * and then tried against a password with matches(); a cookie's hash is meant to be compared with
 * what sipCrumbHash() makes of the session's crumb and the nonce. No state is kept between calls,
 * so whether a nonce was ever issued is for the caller to know.
 */
#include "tools/network/sip/SipServiceAuth.h"

#include <openssl/evp.h>

#include <map>

#include "platform/sip/Digest.h"
#include "tools/network/common/NetworkService.h"

namespace network {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// The result is a view into the caller's text and lives only as long as that text does.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Folds the ASCII letters by hand, so the result does not depend on the locale and other bytes
// pass unchanged.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// "name=token" or name="quoted \" text" items separated by commas; false
// for an item without "=", an unterminated quote or a name given twice.
bool authParams(std::string_view text, std::map<std::string, std::string>* out) {
    // One index walks the text, one item per round. For username="a\"b", nc=1 the first round
    // stores a"b under username and stops at the comma, the second skips the comma and blank and
    // stores 1 under nc. Names are stored in lower case, so Realm and realm count as the same name
    // given twice.
    size_t i = 0;
    while (true) {
        while (i < text.size() && (isBlank(text[i]) || text[i] == ',')) {
            ++i;
        }
        if (i == text.size()) {
            return true;
        }
        const size_t nameStart = i;
        while (i < text.size() && text[i] != '=' && text[i] != ',' && !isBlank(text[i])) {
            ++i;
        }
        const std::string name = lower(text.substr(nameStart, i - nameStart));
        while (i < text.size() && isBlank(text[i])) {
            ++i;
        }
        if (name.empty() || i == text.size() || text[i] != '=') {
            return false;
        }
        ++i;
        while (i < text.size() && isBlank(text[i])) {
            ++i;
        }
        std::string value;
        if (i < text.size() && text[i] == '"') {
            ++i;
            while (i < text.size() && text[i] != '"') {
                // A backslash gives way to the character after it, so \" does not end the value.
                // One at the very end of the text has nothing to escape and is kept, and the item
                // then fails as unterminated.
                if (text[i] == '\\' && i + 1 < text.size()) {
                    ++i;
                }
                value.push_back(text[i++]);
            }
            if (i == text.size()) {
                return false;
            }
            ++i;
        } else {
            const size_t start = i;
            while (i < text.size() && text[i] != ',' && !isBlank(text[i])) {
                ++i;
            }
            value = std::string(text.substr(start, i - start));
        }
        if (!out->emplace(name, std::move(value)).second) {
            return false;
        }
    }
}

}  // namespace

std::optional<SipDigestAnswer> SipDigestAnswer::parse(std::string_view value) {
    value = trimmed(value);
    const size_t space = value.find_first_of(" \t");
    if (space == std::string_view::npos || lower(value.substr(0, space)) != "digest") {
        return std::nullopt;
    }
    std::map<std::string, std::string> params;
    if (!authParams(value.substr(space), &params)) {
        return std::nullopt;
    }
    // A parameter left out and one given as empty both become "", so the checks below treat them
    // alike.
    auto take = [&](const char* name) {
        auto it = params.find(name);
        return it == params.end() ? std::string() : it->second;
    };
    // The values fill the struct by position, so their order has to follow the order of the fields
    // in SipDigestAnswer.
    SipDigestAnswer answer{take("username"), take("realm"),    take("nonce"),
                           take("uri"),      take("response"), take("algorithm"),
                           take("qop"),      take("nc"),       take("cnonce")};
    if (answer.username.empty() || answer.realm.empty() || answer.nonce.empty() ||
        answer.uri.empty() || answer.response.empty()) {
        return std::nullopt;
    }
    if (!answer.qop.empty() && (answer.nc.empty() || answer.cnonce.empty())) {
        return std::nullopt;
    }
    return answer;
}

bool SipDigestAnswer::matches(std::string_view password, std::string_view method) const {
    const std::string kind = lower(algorithm);
    if (!(kind.empty() || kind == "md5") || !(qop.empty() || qop == "auth")) {
        return false;
    }
    // The response is worked out again from the client's own realm, nonce and uri. A match
    // therefore shows only that the password fits those values, not that they are the ones the
    // server expects.
    const std::string expected = sip::digestResponse(algorithm, username, realm, password, method,
                                                     uri, nonce, nc, cnonce, qop);
    return sameSecret(lower(response), expected);
}

std::optional<SipSessionCookie> SipSessionCookie::parse(std::string_view value) {
    SipSessionCookie cookie;
    while (!value.empty()) {
        const size_t end = value.find(';');
        const std::string_view item = trimmed(value.substr(0, end));
        value = end == std::string_view::npos ? std::string_view() : value.substr(end + 1);
        const size_t equals = item.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        const std::string_view name = trimmed(item.substr(0, equals));
        const std::string content(trimmed(item.substr(equals + 1)));
        // Names are matched exactly as written, other items such as AT are passed over, and of a
        // name given twice the last one counts.
        if (name == "Z") {
            cookie.z = content;
        } else if (name == "T") {
            cookie.t = content;
        } else if (name == "CRUMB") {
            cookie.crumbHash = content;
        }
    }
    if (cookie.z.empty() || cookie.t.empty() || cookie.crumbHash.empty()) {
        return std::nullopt;
    }
    return cookie;
}

std::string sipCrumbHash(std::string_view crumb, std::string_view nonce) {
    const std::string input = std::string(crumb) + "\"" + std::string(nonce) + "\"";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A failed digest gives an empty hash, which equals no parsed cookie's, since parse() refuses
    // an empty CRUMB.
    if (EVP_Digest(input.data(), input.size(), digest, &length, EVP_md5(), nullptr) != 1) {
        return {};
    }
    // z64 is Base64 with "." and "_" for "+" and "/", and "-" for padding.
    unsigned char text[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    // The 16 bytes of an MD5 digest become 24 characters, the last two of them padding, so a hash
    // ends in "--". The buffer's extra byte takes the terminating zero that EVP_EncodeBlock writes
    // but does not count.
    const int written = EVP_EncodeBlock(text, digest, static_cast<int>(length));
    std::string hash(reinterpret_cast<const char*>(text), static_cast<size_t>(written));
    for (char& c : hash) {
        c = c == '+' ? '.' : c == '/' ? '_' : c == '=' ? '-' : c;
    }
    return hash;
}

}  // namespace network

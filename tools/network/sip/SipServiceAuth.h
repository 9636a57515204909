#pragma once
// What a REGISTER brings to prove who sends it: the digest answer of its
// Authorization header (RFC 2617, MD5 with qop "auth" or none) and the
// "Z-Cookie" extension, which names the user's messenger session as
// "Z=<Z cookie>; T=<T cookie>; AT=<n>; CRUMB=<crumb hash>", the crumb hash
// being the MD5 digest of the session's crumb followed by the challenge
// text (the nonce between double quotes), written in z64.

#include <optional>
#include <string>
#include <string_view>

namespace network {

struct SipDigestAnswer {
    std::string username;
    std::string realm;
    std::string nonce;
    std::string uri;
    std::string response;
    std::string algorithm;  // empty means MD5
    std::string qop;        // "auth" or empty
    std::string nc;
    std::string cnonce;

    // An Authorization value of the Digest scheme; nothing for another
    // scheme or one that lacks username, realm, nonce, uri or response, or
    // that gives qop without nc and cnonce.
    static std::optional<SipDigestAnswer> parse(std::string_view value);
    // Whether the response is the one the password gives for `method`.
    bool matches(std::string_view password, std::string_view method) const;
};

struct SipSessionCookie {
    std::string z;
    std::string t;
    std::string crumbHash;

    // The value of a "Z-Cookie" header; nothing when Z, T or CRUMB is
    // missing or empty.
    static std::optional<SipSessionCookie> parse(std::string_view value);
};

// The crumb hash that answers the challenge of `nonce` for a session crumb.
std::string sipCrumbHash(std::string_view crumb, std::string_view nonce);

}  // namespace network

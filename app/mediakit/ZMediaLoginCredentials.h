#pragma once
// What the media controller signs in to voice with. The call coordinator
// gives the user name (also in the password entry: the entry never holds a
// password) and, when the SDK's login challenge comes, adds the messenger
// session's cookies and the crumb hash that answers it. Secrets: never
// logged.

#include <optional>
#include <string>

// The names of the entries, as the coordinator and the loaders speak of them.
inline constexpr const char* kZMediaCredentialUserName = "username";
inline constexpr const char* kZMediaCredentialPassword = "password";
inline constexpr const char* kZMediaCredentialZCookie = "zCookie";
inline constexpr const char* kZMediaCredentialTCookie = "tCookie";
inline constexpr const char* kZMediaCredentialCrumbHash = "crumbHash";
inline constexpr const char* kZMediaCredentialToken = "token";
inline constexpr const char* kZMediaCredentialChallenge = "challenge";

struct ZMediaLoginCredentials {
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<std::string> zCookie;  // the "Z" cookie's value
    std::optional<std::string> tCookie;  // the "T" cookie's value
    std::optional<std::string> crumbHash;
    std::optional<std::string> token;
    std::optional<std::string> challenge;  // the SDK's last login challenge

    bool operator==(const ZMediaLoginCredentials&) const = default;
};

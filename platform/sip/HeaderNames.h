#pragma once
// Header names: the one fixed list of the headers the layer knows, the
// compact forms, and the checks that keep names and values well-formed.
//
// A header is "known" when its name (without regard to case) is on the
// list below, which holds the headers of the SIP standard and of its common
// extensions (session timers, events, REFER, privacy and the like). Every
// other header is an extension header: its name and raw value are handed to
// the users of the layer as they arrived ("Z-…" and "X-…" headers are
// always extension headers).

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace sip {

bool isKnownHeader(std::string_view name);
// Every known header, in their canonical spelling.
std::span<const std::string_view> knownHeaders();
inline bool isExtensionHeader(std::string_view name) {
    return !isKnownHeader(name);
}

// The full name of a compact form ("i" gives "Call-ID", "k" "Supported",
// "x" "Session-Expires", …); any other name is returned as it is.
std::string_view expandCompactForm(std::string_view name);

// The canonical spelling of a known header ("call-id" gives "Call-ID"); an
// extension header keeps its spelling.
std::string_view canonicalHeaderName(std::string_view name);

// The text without the blanks (spaces and tabs) at its ends.
inline std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// The characters of a token: alphanumerics and "-.!%*_+`'~".
inline constexpr std::array<bool, 256> kTokenChars = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 256; ++c) {
        t[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    }
    for (const unsigned char c : std::string_view("-.!%*_+`'~"))
        t[c] = true;
    return t;
}();

// A header name must be a non-empty token (RFC 3261 section 25.1).
inline bool isToken(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    for (const char c : text) {
        if (!kTokenChars[static_cast<unsigned char>(c)]) {
            return false;
        }
    }
    return true;
}
// A header value must hold no CR, LF or NUL, so it cannot add lines.
bool isSafeHeaderValue(std::string_view value);

// ASCII case-insensitive comparison.
bool equalsIgnoreCase(std::string_view a, std::string_view b);
std::string toLower(std::string_view text);

}  // namespace sip

#pragma once
// Text helpers for UTF-8 strings: code points, case, trimming, the
// platform's integer reading, percent escapes in URLs and XML markup escapes.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace os {

class CharacterSet;

// The code points of a UTF-8 text; each byte of an invalid sequence gives
// U+FFFD.
std::u32string utf8ToCodePoints(std::string_view utf8);
// Appends the UTF-8 form of a code point (U+FFFD for a value that is none).
void appendUTF8(std::string& out, char32_t c);
std::string codePointsToUTF8(std::u32string_view text);
bool isValidUTF8(std::string_view text);

// ASCII letters in lower case; every other byte as it is.
std::string asciiLowercase(std::string_view text);
bool equalsIgnoringASCIICase(std::string_view a, std::string_view b);
std::weak_ordering compareIgnoringASCIICase(std::string_view a, std::string_view b);

// The text without the characters of `set` at both ends.
std::string trimmingCharacters(std::string_view utf8, const CharacterSet& set);

// The integer at the start of a text as the platform reads it: leading
// white space, an optional sign, decimal digits; 0 when there are none;
// clamped to the 32-bit range.
int32_t intValue(std::string_view text);

// Percent-escapes a UTF-8 text for use in a URL: every byte outside ASCII,
// every ASCII character that is never legal in a URL (controls, blank,
// '"', '#', '%', '<', '>', '[', '\', ']', '^', '`', '{', '|', '}'), and the
// characters of `alsoEscape`; the characters of `leaveUnescaped` stay. Each
// escaped byte is written "%XX" in upper-case hexadecimal.
std::string addingPercentEscapes(std::string_view utf8, std::string_view alsoEscape = "",
                                 std::string_view leaveUnescaped = "");
// Replaces every "%XX" by its byte; nothing when an escape is not two
// hexadecimal digits or the result is not valid UTF-8.
std::optional<std::string> replacingPercentEscapes(std::string_view text);

// The text for XML character data or a quoted attribute: '&', '<', '>' and
// '"' become entity references; the bytes of `dropped` are left out.
std::string escapingXMLMarkup(std::string_view text, std::string_view dropped = "");

}  // namespace os

#pragma once
// The kit's string operations on UTF-8 text: URL escaping and unescaping,
// XML escaping, trimming, character-set tests and a word splitter. Each
// takes the text it works on as its first argument.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace os {
class CharacterSet;
}

// Every byte of the text kept when it is an ASCII letter or digit or one of
// "-_.~!*'();:@&=+$,/?%#[]", else written "%XX".
std::string stringByEscapingUnsafeURLCharacters(std::string_view text);
// The platform's URL escaping, also escaping "&", "=", "/" and ":".
std::string stringByAddingPercentEscapes(std::string_view text);
// The platform's URL escaping, also escaping ",;:/?@&$=|^~`{}[]".
std::string stringByEncodingIllegalURLCharacters(std::string_view text);
// Every "+" as a blank, then every percent escape as its character; nothing
// when an escape is invalid.
[[nodiscard]] std::optional<std::string> stringByURLDecoding(std::string_view text);

std::string stringByRemovingCharactersInSet(std::string_view text, const os::CharacterSet& set);
// The text up to and including its last character that is not white space
// or a line end (os::CharacterSet::whitespaceAndNewlines(): U+00A0, U+3000
// and the other blanks of Unicode among them), as a part of `text`; empty
// for a text of such characters only.
std::string_view textWithoutTrailingSpaces(std::string_view text);
// The same as a string, but a text of such characters only gives its first
// character.
std::string stringWithoutTrailingSpaces(std::string_view text);
// True when every character is in the set (true for the empty text).
bool isMemberOfSet(std::string_view text, const os::CharacterSet& set);
// "&", "<", ">" and '"' as entities, the escape character (27) removed.
std::string escapedXMLString(std::string_view text);

// The text split into words for line breaking: each word keeps its
// punctuation and, when white space followed it, one blank; runs of white
// space collapse. `startsAfterBlank`, when given and set, says that the text
// continues after a blank (so leading white space is dropped); it is cleared.
std::vector<std::string> componentsByCollapsingSpaces(std::string_view text,
                                                      bool* startsAfterBlank = nullptr);

#include "loomkit/LKStringAdditions.h"

#include "platform/os/CharacterSet.h"
#include "platform/os/Strings.h"

namespace {

bool isAsciiAlphanumeric(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string stringByEscapingUnsafeURLCharacters(std::string_view text) {
    static constexpr std::string_view kSafe = "-_.~!*'();:@&=+$,/?%#[]";
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (isAsciiAlphanumeric(c) || kSafe.find(ch) != std::string_view::npos) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
    }
    return out;
}

std::string stringByAddingPercentEscapes(std::string_view text) {
    return os::addingPercentEscapes(text, "&=/:");
}

std::string stringByEncodingIllegalURLCharacters(std::string_view text) {
    return os::addingPercentEscapes(text, ",;:/?@&$=|^~`{}[]");
}

std::optional<std::string> stringByURLDecoding(std::string_view text) {
    std::string plusAsBlank(text);
    for (char& c : plusAsBlank) {
        if (c == '+') {
            c = ' ';
        }
    }
    return os::replacingPercentEscapes(plusAsBlank);
}

std::string stringByRemovingCharactersInSet(std::string_view text, const os::CharacterSet& set) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : os::utf8ToCodePoints(text)) {
        if (!set.contains(c)) {
            os::appendUTF8(out, c);
        }
    }
    return out;
}

std::string_view textWithoutTrailingSpaces(std::string_view text) {
    const auto& ws = os::CharacterSet::whitespaceAndNewlines();
    size_t end = text.size();
    while (end > 0) {
        // The last character's bytes: its lead byte and up to three after it.
        size_t start = end - 1;
        while (start > 0 && end - start < 4 &&
               (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        const std::u32string last = os::utf8ToCodePoints(text.substr(start, end - start));
        if (last.size() != 1 || !ws.contains(last[0])) {
            break;  // not white space, or not a character at all
        }
        end = start;
    }
    return text.substr(0, end);
}

std::string stringWithoutTrailingSpaces(std::string_view text) {
    const std::string_view kept = textWithoutTrailingSpaces(text);
    if (kept.empty() && !text.empty()) {
        std::string first;
        os::appendUTF8(first, os::utf8ToCodePoints(text).front());
        return first;
    }
    return std::string(kept);
}

bool isMemberOfSet(std::string_view text, const os::CharacterSet& set) {
    return set.containsAll(text);
}

std::string escapedXMLString(std::string_view text) {
    return os::escapingXMLMarkup(text, "\x1B");
}

std::vector<std::string> componentsByCollapsingSpaces(std::string_view text,
                                                      bool* startsAfterBlank) {
    enum State { kStart, kAfterBlank, kInWord, kAfterEndPunctuation, kAfterLeadingPunctuation };
    const auto& whitespace = os::CharacterSet::whitespaceAndNewlines();
    const auto& punctuation = os::CharacterSet::punctuation();
    static const os::CharacterSet endPunctuation = punctuation.removing("('");

    std::vector<std::string> words;
    std::string word;
    auto flush = [&](bool withBlank) {
        if (withBlank) {
            word.push_back(' ');
        }
        words.push_back(std::move(word));
        word.clear();
    };

    State state = (startsAfterBlank && *startsAfterBlank) ? kAfterBlank : kStart;
    for (char32_t c : os::utf8ToCodePoints(text)) {
        const bool isSpace = whitespace.contains(c);
        const bool isPunctuation = !isSpace && punctuation.contains(c);
        switch (state) {
            case kStart:
                if (isSpace) {
                    word.push_back(' ');
                    state = kAfterBlank;
                } else {
                    os::appendUTF8(word, c);
                    state = isPunctuation ? kAfterLeadingPunctuation : kInWord;
                }
                break;
            case kAfterBlank:
                if (!isSpace) {
                    os::appendUTF8(word, c);
                    state = isPunctuation ? kAfterLeadingPunctuation : kInWord;
                }
                break;
            case kInWord:
                if (isSpace) {
                    flush(true);
                    state = kAfterBlank;
                } else {
                    os::appendUTF8(word, c);
                    if (isPunctuation && endPunctuation.contains(c)) {
                        state = kAfterEndPunctuation;
                    }
                }
                break;
            case kAfterEndPunctuation:
                if (isSpace) {
                    flush(true);
                    state = kAfterBlank;
                } else if (isPunctuation) {
                    os::appendUTF8(word, c);
                } else {
                    flush(false);
                    os::appendUTF8(word, c);
                    state = kInWord;
                }
                break;
            case kAfterLeadingPunctuation:
                if (isSpace) {
                    flush(true);
                    state = kAfterBlank;
                } else {
                    os::appendUTF8(word, c);
                    if (!isPunctuation) {
                        state = kInWord;
                    }
                }
                break;
        }
    }
    if (!word.empty()) {
        words.push_back(std::move(word));
    }
    if (startsAfterBlank) {
        *startsAfterBlank = false;
    }
    return words;
}

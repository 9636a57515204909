#include "app/model/KLTelephoneHelpers.h"

#include <string_view>

#include "platform/os/CharacterSet.h"
#include "platform/os/Strings.h"

namespace {

constexpr std::string_view kTelScheme = "tel:";

bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string formatted(const char* head, const std::u32string& n, size_t a, size_t b, size_t c) {
    std::string out(head);
    // Appended in turn: GCC 12 takes a literal put before a temporary
    // string for an unbounded copy.
    out.append("(")
        .append(os::codePointsToUTF8(n.substr(a, 3)))
        .append(") ")
        .append(os::codePointsToUTF8(n.substr(b, 3)))
        .append("-")
        .append(os::codePointsToUTF8(n.substr(c)));
    return out;
}

}  // namespace

bool KLTelephoneHelpers::normalizePhoneNumber(const std::string& text,
                                              std::string* normalizedNumber,
                                              std::string* prettyNormalizedNumber) {
    if (normalizedNumber) {
        normalizedNumber->clear();
    }
    if (prettyNormalizedNumber) {
        prettyNormalizedNumber->clear();
    }
    const std::string trimmed =
        os::trimmingCharacters(text, os::CharacterSet::whitespaceAndNewlines());
    if (trimmed.empty()) {
        return false;
    }
    // A number taken from a link keeps its scheme, whose letters are no
    // keypad digits.
    std::string_view number = trimmed;
    if (number.size() >= kTelScheme.size() &&
        os::equalsIgnoringASCIICase(number.substr(0, kTelScheme.size()), kTelScheme)) {
        number.remove_prefix(kTelScheme.size());
    }

    std::string kept;
    bool international = false;
    bool starKept = false;
    bool digitSeen = false;  // a digit or letter
    for (char c : number) {
        if (isAsciiDigit(c) || isAsciiLetter(c)) {
            kept.push_back(c);
            digitSeen = true;
        } else if (c == '*' && !digitSeen && !starKept) {
            kept.push_back(c);
            starKept = true;
        } else if (c == '+' && !digitSeen) {
            international = true;
        }
    }
    if (!digitSeen) {
        return false;  // separators only: no number
    }
    const std::string d = parseAlphaNumericPhoneNumber(kept);

    std::string normalized;
    if (starKept || (!international && d.size() <= 7)) {
        if (normalizedNumber) {
            *normalizedNumber = d;
        }
        if (prettyNormalizedNumber) {
            *prettyNormalizedNumber = d;
        }
        return true;
    }
    if (international) {
        normalized = "+" + d;
    } else if (d.compare(0, 3, "011") == 0) {
        normalized = std::string("+").append(d, 3, std::string::npos);
    } else if (d[0] == '1') {
        normalized = "+" + d;
    } else if (d.size() == 10) {
        normalized = "+1" + d;
    } else {
        normalized = "+" + d;
    }
    if (prettyNormalizedNumber) {
        *prettyNormalizedNumber = prettyFormattedNumber(normalized);
    }
    if (normalizedNumber) {
        *normalizedNumber = std::move(normalized);
    }
    return true;
}

std::string KLTelephoneHelpers::parseAlphaNumericPhoneNumber(const std::string& text) {
    static const char kKeypad[] = "22233344455566677778889999";
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = kKeypad[c - 'a'];
        } else if (c >= 'A' && c <= 'Z') {
            c = kKeypad[c - 'A'];
        }
    }
    return out;
}

std::string KLTelephoneHelpers::prettyFormattedNumber(const std::string& number) {
    const std::u32string n = os::utf8ToCodePoints(number);
    if (n.size() == 12 && n[0] == U'+' && n[1] == U'1') {
        return formatted("+1 ", n, 2, 5, 8);
    }
    if (!n.empty() && n[0] == U'+') {
        return number;
    }
    if (n.size() == 11 && n[0] == U'1') {
        return formatted("1 ", n, 1, 4, 7);
    }
    if (n.size() == 10 && n[0] != U'1') {
        return formatted("", n, 0, 3, 6);
    }
    return number;
}

bool KLTelephoneHelpers::isPhoneNumber(const std::string&) {
    return false;
}

/*
 * Turns vCard text into VCard values and back. Reading goes through layers: physical lines are
 * joined into logical ones, readProperty splits each into a name, types and components, and
 * readVCards gathers these between BEGIN and END and hands a card over once its VERSION has been
 * checked at the END. Reading stops at the first problem, by which time the cards before it have
 * been delivered; an empty problem text means that the whole input was read. Writing reverses this
 * with escaping and folding, as version 3.0 whatever version was read.
 */
#include "platform/addressbook/VCard.h"

#include <algorithm>
#include <functional>
#include <optional>

#include "platform/os/Strings.h"

namespace os {

namespace {

// Counts bytes, not characters, and leaves out the CR LF.
constexpr size_t kFoldWidth = 75;

// Changes ASCII letters only, whatever the locale, so the bytes of other UTF-8 characters pass
// through as they are.
std::string upper(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : char(c); });
    return out;
}

// Hands each physical line of the text, without its line end, to `line`.
template <typename Visit>
void forEachPhysicalLine(std::string_view text, Visit line) {
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            line(text.substr(start, i - start));
            // CR LF is one line end, as is CR or LF alone. Without the skip each CR LF would yield
            // an extra empty line, which would cut a folded line off from its continuation.
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
            start = i + 1;
        }
    }
    if (start < text.size()) {
        line(text.substr(start));
    }
}

// Whether the parameters (between the name and the value) ask for
// quoted-printable.
bool isQuotedPrintableLine(std::string_view line) {
    const size_t colon = line.find(':');
    const size_t semicolon = line.find(';');
    // A ";" after the colon belongs to the value, as in "N:Doe;Jane", and starts no parameter.
    if (semicolon == std::string_view::npos || semicolon > colon) {
        return false;
    }
    return upper(line.substr(semicolon, colon - semicolon)).find("QUOTED-PRINTABLE") !=
           std::string::npos;
}

// Names and types are letters, digits and "-".
bool isToken(std::string_view text) {
    // Lower case fails, so callers pass the text through upper first.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
}

// Hands each logical line to `line` (continued lines joined, and the soft
// line breaks of quoted-printable values), one at a time, until it answers
// false.
void forEachLogicalLine(std::string_view text,
                        const std::function<bool(const std::string&)>& line) {
    std::string current;
    bool have = false;
    bool stopped = false;
    forEachPhysicalLine(text, [&](std::string_view physical) {
        if (stopped) {
            return;
        }
        const bool continued = !physical.empty() && (physical[0] == ' ' || physical[0] == '\t');
        // Comes before the case of a folded line, because the line after a soft break keeps its
        // leading space as part of the value: "NOTE;QUOTED-PRINTABLE:a=" followed by " b" gives
        // the value "a b".
        if (have && isQuotedPrintableLine(current) && !current.empty() && current.back() == '=') {
            current.pop_back();  // a soft line break: the next line goes on as it is
            current.append(physical);
        } else if (continued && have) {
            current.append(physical.substr(1));
        } else {
            // A logical line is known to be finished only when the next one starts, so it is
            // handed on one step late; the last one goes out after the loop.
            if (have && !line(current)) {
                stopped = true;
                return;
            }
            current.assign(physical);
            have = true;
        }
    });
    if (have && !stopped) {
        (void)line(current);
    }
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::string decodeQuotedPrintable(std::string_view value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        // "=41" becomes "A". An "=" without two hex digits after it is kept as it stands.
        if (value[i] == '=' && i + 2 < value.size()) {
            const int hi = hexDigit(value[i + 1]);
            const int lo = hexDigit(value[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(char(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(value[i]);
    }
    return out;
}

std::string unescape(std::string_view value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        // "\n" and "\N" become a line feed; before any other character only the backslash goes, so
        // "\," gives ",". A lone backslash at the end is kept.
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char next = value[++i];
            out.push_back(next == 'n' || next == 'N' ? '\n' : next);
        } else {
            out.push_back(value[i]);
        }
    }
    return out;
}

// Splits at the separator where it is not escaped (or quoted, for parameters).
std::vector<std::string_view> split(std::string_view text, char separator, bool quotes) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        // In values a backslash shields the next character: "A\;B;C" splits into "A\;B" and "C".
        // The parts keep their backslashes, which unescape removes later.
        if (text[i] == '\\' && !quotes) {
            ++i;
        } else if (text[i] == '"' && quotes) {
            quoted = !quoted;
        } else if (text[i] == separator && !quoted) {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    parts.push_back(text.substr(std::min(start, text.size())));
    return parts;
}

bool isStructured(const std::string& name) {
    return name == "N" || name == "ORG" || name == "ADR";
}

// Reads one content line; false when it has no ":".
bool readProperty(const std::string& line, VCardProperty& property) {
    size_t colon = std::string::npos;
    bool quoted = false;
    // A colon within quotes belongs to a parameter, so the first one outside them ends the head.
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"') {
            quoted = !quoted;
        } else if (line[i] == ':' && !quoted) {
            colon = i;
            break;
        }
    }
    if (colon == std::string::npos || colon == 0) {
        return false;
    }
    const auto head = split(std::string_view(line).substr(0, colon), ';', true);
    std::string name = upper(head[0]);
    // Drops a group prefix: "item1.TEL" becomes "TEL".
    if (const size_t dot = name.rfind('.'); dot != std::string::npos) {
        name = name.substr(dot + 1);
    }
    property.name = isToken(name) ? name : "";
    bool quotedPrintable = false;
    for (size_t i = 1; i < head.size(); ++i) {
        const std::string_view parameter = head[i];
        const size_t equals = parameter.find('=');
        const std::string key = upper(parameter.substr(0, equals));
        const std::string_view values =
            equals == std::string_view::npos ? parameter : parameter.substr(equals + 1);
        // A parameter without "=" is read as a type, so "TEL;HOME:1" and "TEL;TYPE=HOME:1" both
        // give HOME. An encoding written that way is picked out in the same loop and does not end
        // up among the types.
        if (equals == std::string_view::npos || key == "TYPE") {
            for (std::string_view v : split(values, ',', true)) {
                if (!v.empty() && v.front() == '"' && v.size() >= 2 && v.back() == '"') {
                    v = v.substr(1, v.size() - 2);
                }
                const std::string type = upper(v);
                if (type == "QUOTED-PRINTABLE") {
                    quotedPrintable = true;
                } else if (type == "BASE64" || type == "B") {
                    property.base64 = true;
                } else if (isToken(type)) {
                    property.types.push_back(type);
                }
            }
        } else if (key == "ENCODING") {
            const std::string encoding = upper(values);
            quotedPrintable = quotedPrintable || encoding == "QUOTED-PRINTABLE";
            property.base64 = property.base64 || encoding == "B" || encoding == "BASE64";
        }
    }
    std::string value = line.substr(colon + 1);
    if (quotedPrintable) {
        value = decodeQuotedPrintable(value);
    }
    property.components.clear();
    // The value stays encoded text in a single component; nothing is decoded, split or unescaped
    // here.
    if (property.base64) {
        property.components.push_back(value);
    } else if (isStructured(name)) {
        // Split first, unescaped after: the other way round an escaped ";" would look like a
        // separator.
        for (std::string_view part : split(value, ';', false)) {
            property.components.push_back(unescape(part));
        }
    } else {
        property.components.push_back(unescape(value));
    }
    return true;
}

void fold(std::string& out, const std::string& line) {
    size_t start = 0;
    size_t width = kFoldWidth;
    while (line.size() - start > width) {
        // The backing off below stops at start + 1, so each round takes at least one byte and the
        // loop ends even on a run of continuation bytes.
        size_t cut = start + width;
        // Never inside a UTF-8 character: back off its continuation bytes.
        while (cut > start + 1 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        out.append(line, start, cut - start);
        out.append("\r\n ");
        start = cut;
        // Later lines begin with a space, which takes one of the 75 bytes: a line of 200 ASCII
        // bytes is cut into 75, 74 and 51.
        width = kFoldWidth - 1;
    }
    out.append(line, start, std::string::npos);
    out.append("\r\n");
}

}  // namespace

const std::string& VCardProperty::value() const {
    // Static, so that the reference returned for a property without components stays valid.
    static const std::string kEmpty;
    return components.empty() ? kEmpty : components.front();
}

bool VCardProperty::hasType(std::string_view type) const {
    // The reader stores types in upper case, so the wanted one is raised to match.
    const std::string wanted = upper(type);
    return std::find(types.begin(), types.end(), wanted) != types.end();
}

// The first match, compared exactly, so the name must be in upper case for properties that were
// read. The pointer goes into properties and holds only until that vector changes.
const VCardProperty* VCard::property(std::string_view name) const {
    for (const auto& p : properties) {
        if (p.name == name) {
            return &p;
        }
    }
    return nullptr;
}

std::vector<const VCardProperty*> VCard::all(std::string_view name) const {
    std::vector<const VCardProperty*> found;
    for (const auto& p : properties) {
        if (p.name == name) {
            found.push_back(&p);
        }
    }
    return found;
}

std::string readVCards(std::string_view text, const std::function<void(VCard&&)>& each) {
    std::string problem;
    std::optional<VCard> card;
    size_t number = 0;
    // False once the reading stops at `why`.
    auto stop = [&](const std::string& why) {
        // Blank lines count and folded lines count once with the line they continue, so this
        // number can differ from the one an editor shows.
        problem = why + " (logical line " + std::to_string(number) + ")";
        return false;
    };
    forEachLogicalLine(text, [&](const std::string& line) {
        ++number;
        // Checks the raw bytes. The components get a check of their own below, because "=FF" is
        // plain ASCII here and becomes an invalid byte only when decoded.
        if (!isValidUTF8(line)) {
            return stop("bytes that are not UTF-8");
        }
        if (line.find_first_not_of(" \t") == std::string::npos) {
            return true;
        }
        VCardProperty property;
        if (!readProperty(line, property)) {
            return stop("a line without a value");
        }
        // Quoted-printable values are UTF-8 once decoded, too.
        for (const std::string& component : property.components) {
            if (!isValidUTF8(component)) {
                return stop("bytes that are not UTF-8");
            }
        }
        if (property.name == "BEGIN" && upper(property.value()) == "VCARD") {
            if (card) {
                return stop("a card that does not end");
            }
            card.emplace();
        } else if (property.name == "END" && upper(property.value()) == "VCARD") {
            if (!card) {
                return stop("an end without a card");
            }
            // Checked at the end of the card, since VERSION may stand anywhere in it. A card
            // without one reads as version "" and stops the reading.
            const VCardProperty* version = card->property("VERSION");
            const std::string v = version ? version->value() : "";
            if (v != "3.0" && v != "2.1") {
                return stop("a card of version \"" + v + "\"");
            }
            each(std::move(*card));
            // An optional still counts as full after its value is moved out; without the reset the
            // next BEGIN would be reported as a card that does not end.
            card.reset();
        } else if (card) {
            // A name that is no token, and the bounds of anything but a
            // card, are left out.
            if (!property.name.empty() && property.name != "BEGIN" && property.name != "END") {
                card->properties.push_back(std::move(property));
            }
        } else {
            return stop("text outside a card");
        }
        return true;
    });
    // A problem inside a card leaves it open too, so this speaks only when no earlier one was
    // found; the first problem is the one reported.
    if (card && problem.empty()) {
        (void)stop("a card cut short");
    }
    return problem;
}

VCardReadResult readVCards(std::string_view text) {
    VCardReadResult result;
    // Cards read before a problem stay in the result beside it, so a caller must look at both.
    result.problem =
        readVCards(text, [&](VCard&& card) { result.cards.push_back(std::move(card)); });
    return result;
}

std::string escapeVCardText(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case ',':
                out += "\\,";
                break;
            case ';':
                out += "\\;";
                break;
            // Left out, so that CR LF in a text becomes a single "\n" escape.
            case '\r':
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

std::string writeVCards(const std::vector<VCard>& cards) {
    std::string out;
    for (const VCard& card : cards) {
        fold(out, "BEGIN:VCARD");
        fold(out, "VERSION:3.0");
        for (const VCardProperty& p : card.properties) {
            // The bounds and the version are written by this loop itself, and copies among the
            // properties would repeat them or end the card early.
            if (p.name == "VERSION" || p.name == "BEGIN" || p.name == "END" || p.name.empty()) {
                continue;
            }
            std::string line = p.name;
            if (!p.types.empty()) {
                line += ";TYPE=";
                for (size_t i = 0; i < p.types.size(); ++i) {
                    line.append(i ? "," : "").append(p.types[i]);
                }
            }
            if (p.base64) {
                line += ";ENCODING=b:";
                for (char c : p.value()) {
                    // Line breaks inside the encoded data would end the property early; fold puts
                    // in its own.
                    if (c != '\r' && c != '\n') {
                        line.push_back(c);
                    }
                }
            } else {
                line += ":";
                for (size_t i = 0; i < p.components.size(); ++i) {
                    // Appended in turn: GCC 12 takes a literal put before a
                    // temporary string for an unbounded copy.
                    line.append(i ? ";" : "").append(escapeVCardText(p.components[i]));
                }
            }
            fold(out, line);
        }
        fold(out, "END:VCARD");
    }
    return out;
}

}  // namespace os

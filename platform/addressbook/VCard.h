#pragma once
// vCard 3.0 text (RFC 2426) read into cards of properties and written back.
//
// Reading unfolds continued lines (a line break followed by a blank or a
// tab), undoes the escapes \n \N \, \; \\ of text values, decodes
// quoted-printable values (joining their soft line breaks), splits
// parameters (TYPE=a,b and bare types) and drops a group prefix
// ("item1.TEL"). A card runs from BEGIN:VCARD to END:VCARD with VERSION
// 3.0 (2.1 cards are read the same way). The text is read as far as it is
// valid: at the first card that is cut short, of another version, or holds
// bytes that are not UTF-8, reading stops; the cards before it are answered
// and the problem is described.
//
// Threads: pure functions; any thread.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace os {

struct VCardProperty {
    // Upper case, without group prefix.
    std::string name;
    // Parameter values of TYPE, upper case, in order.
    std::vector<std::string> types;
    // The value with escapes and encodings undone; for structured values
    // (N, ORG) the components, else one component.
    std::vector<std::string> components;
    // ENCODING=b (or BASE64): the value is Base64 data, kept as it stands.
    bool base64 = false;

    const std::string& value() const;
    bool hasType(std::string_view type) const;
};

struct VCard {
    std::vector<VCardProperty> properties;

    // The first property of the name; null for none.
    const VCardProperty* property(std::string_view name) const;
    std::vector<const VCardProperty*> all(std::string_view name) const;
};

struct VCardReadResult {
    std::vector<VCard> cards;
    // Empty when the whole text was read; else what stopped the reading.
    std::string problem;
    bool complete() const { return problem.empty(); }
};

VCardReadResult readVCards(std::string_view text);
// The same, each card handed to `each` as soon as it is read, so that the
// cards need not be held together; answers the problem (empty when the
// whole text was read).
std::string readVCards(std::string_view text, const std::function<void(VCard&&)>& each);

// Text values escaped for a vCard line.
std::string escapeVCardText(std::string_view text);
// Cards as vCard 3.0 text, CRLF line ends, lines folded at 75 bytes
// (never inside a UTF-8 character).
std::string writeVCards(const std::vector<VCard>& cards);

}  // namespace os

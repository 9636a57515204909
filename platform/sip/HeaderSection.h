#pragma once
// Internal to the SIP layer: the start line and header fields of a message
// text, read once, with the rules every reader in the layer shares.
//
// A line ends in CRLF, a bare CR or a bare LF (oSIP takes all three). A
// line that starts with a space or a tab continues the header field above
// it (RFC 3261 section 7.3.1); its line break and leading blanks read as
// one space. The start line is one line: a continuation after it is an
// error (oSIP would join it to the start line). An empty line ends the
// header section. NUL stands in no header, except as the character of a
// quoted-pair inside a quoted string (RFC 3261 section 25.1), where the
// pair is left out, as oSIP cannot carry it.
//
// The section is also written out again in a canonical form: the start
// line, each field as "name: value" on one line, all lines ending in CRLF,
// then the empty line and the body as it was. What oSIP reads from that
// form is exactly what the fields here say.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sip::detail {

class HeaderSection {
  public:
    // Reads a message text; false (and error() says why) when its start
    // line or header section breaks the rules above. The fields that could
    // be read are kept even then (a line without a colon or whose name is
    // not a token is left out, a NUL in a line is left out of it); nothing
    // is read after a start line or a header line without its end.
    [[nodiscard]] bool read(std::string_view message);

    std::string_view startLine() const { return view(start_); }
    size_t fieldCount() const { return fields_.size(); }
    // The name of a field as written and its value, blanks at the ends trimmed.
    std::string_view name(size_t i) const { return view(fields_[i].name); }
    std::string_view value(size_t i) const { return view(fields_[i].value); }
    // The canonical text: start line, fields, empty line, body. It is the
    // message text itself when that is in the canonical form already (the
    // text must then outlive its use here).
    std::string_view canonical() const { return canonical_; }
    // Its start line and fields, with the empty line after them.
    std::string_view headerText() const { return canonical_.substr(0, headerSize_); }
    // The canonical text with the values of the fields marked in
    // `replace` (by index, ascending) replaced by `with`, and without the
    // lines of the fields marked in `drop` (ascending; none of `replace`).
    std::string canonicalWith(const std::vector<size_t>& replace, std::string_view with,
                              const std::vector<size_t>& drop = {}) const;
    const std::string& error() const { return error_; }

  private:
    struct Span {
        size_t start = 0;
        size_t size = 0;
    };
    struct Field {
        Span name;
        Span value;
    };

    std::string text_;  // the canonical text, once the message text differs from it
    bool copied_ = false;
    std::string_view canonical_;
    size_t headerSize_ = 0;
    Span start_;
    std::vector<Field> fields_;
    std::string error_;

    std::string_view view(Span s) const { return canonical_.substr(s.start, s.size); }
    bool fail(const char* why);
    // Starts the canonical text with the first `upTo` characters of the
    // message (all in canonical form), unless it is started.
    void copyFrom(std::string_view m, size_t upTo);
    // Adds the field of a header line (its continuation lines joined);
    // `asWritten`: the line stands so in the message, ended by CRLF.
    void addField(std::string_view m, size_t lineStart, std::string_view line, bool asWritten);
};

}  // namespace sip::detail

#include "platform/sip/HeaderSection.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "platform/sip/HeaderNames.h"

namespace sip::detail {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

bool isBreak(char c) {
    return c == '\r' || c == '\n';
}

// The size of the line break at i: 2 for CRLF, else 1.
size_t breakSize(std::string_view text, size_t i) {
    return text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
}

// The characters a header line is not copied over in one run.
constexpr std::array<bool, 256> kSpecial = [] {
    std::array<bool, 256> t{};
    for (const unsigned char c : {'\r', '\n', '\0', '"', '\\'})
        t[c] = true;
    return t;
}();

// Sixteen bytes, compared all at once (GCC and Clang vector extensions).
using Bytes16 = char __attribute__((vector_size(16)));

// Where the line from i ends: its first CR, LF or NUL (or the end);
// sixteen bytes at a time while none of them is one.
size_t lineEnd(std::string_view m, size_t i) {
    const char* const p = m.data();
    while (i + 16 <= m.size()) {
        Bytes16 v;
        std::memcpy(&v, p + i, 16);
        const Bytes16 stop = (v == '\r') | (v == '\n') | (v == '\0');
        uint64_t halves[2];
        std::memcpy(halves, &stop, 16);
        if ((halves[0] | halves[1]) != 0) {
            if constexpr (std::endian::native == std::endian::little) {
                // Each byte of `stop` is all ones or all zeros; the first
                // one set is the lowest.
                return i + (halves[0] != 0 ? std::countr_zero(halves[0]) / 8
                                           : 8 + std::countr_zero(halves[1]) / 8);
            }
            break;
        }
        i += 16;
    }
    while (i < m.size() && !isBreak(p[i]) && p[i] != '\0')
        ++i;
    return i;
}

}  // namespace

bool HeaderSection::fail(const char* why) {
    if (error_.empty()) {
        error_ = why;
    }
    return false;
}

void HeaderSection::copyFrom(std::string_view m, size_t upTo) {
    if (!copied_) {
        text_.assign(m.substr(0, upTo));
        copied_ = true;
    }
}

void HeaderSection::addField(std::string_view m, size_t lineStart, std::string_view line,
                             bool asWritten) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        fail("a header without a colon");
        copyFrom(m, lineStart);  // the line is left out
        return;
    }
    const std::string_view name = trimBlanks(line.substr(0, colon));
    const std::string_view value = trimBlanks(line.substr(colon + 1));
    if (!isToken(name)) {
        fail("a header name that is not a token");
        copyFrom(m, lineStart);
        return;
    }
    Field f;
    // Most lines are written in the canonical form already ("name: value").
    const bool canonical = asWritten && !copied_ && name.size() == colon &&
                           line.size() > colon + 1 && line[colon + 1] == ' ' &&
                           value.size() == line.size() - colon - 2;
    if (canonical) {
        f.name = {lineStart, name.size()};
        f.value = {lineStart + colon + 2, value.size()};
    } else {
        copyFrom(m, lineStart);
        f.name = {text_.size(), name.size()};
        text_.append(name).append(": ");
        f.value = {text_.size(), value.size()};
        text_.append(value).append("\r\n");
    }
    fields_.push_back(f);
}

bool HeaderSection::read(std::string_view m) {
    text_.clear();
    fields_.clear();
    error_.clear();
    start_ = {};
    copied_ = false;
    canonical_ = {};
    headerSize_ = 0;

    size_t i = lineEnd(m, 0);
    while (i < m.size() && m[i] == '\0') {
        fail("NUL in the start line");
        i = lineEnd(m, i + 1);
    }
    if (i == m.size()) {
        return fail("no end of the start line");
    }
    if (i == 0) {
        return fail("empty start line");
    }
    start_ = {0, i};
    if (breakSize(m, i) != 2) {
        copyFrom(m, i);
        text_.append("\r\n");
    }
    i += breakSize(m, i);
    if (i < m.size() && isBlank(m[i])) {
        fail("start line across lines");
    }

    std::string line;
    bool ended = false;  // by an empty line
    while (i < m.size()) {
        if (isBreak(m[i])) {
            const size_t size = breakSize(m, i);
            if (size != 2 || copied_) {
                copyFrom(m, i);
                text_.append("\r\n");
            }
            i += size;
            ended = true;
            break;
        }
        const size_t lineStart = i;
        // The common line: no NUL, not continued, ended by CRLF.
        const size_t end = lineEnd(m, i);
        if (end < m.size() && m[end] != '\0') {
            const size_t next = end + breakSize(m, end);
            if (next == m.size() || !isBlank(m[next])) {
                addField(m, lineStart, m.substr(lineStart, end - lineStart), next - end == 2);
                i = next;
                continue;
            }
        }
        // Any other: joined with its continuation lines, a quoted NUL left out.
        line.clear();
        bool quoted = false;
        for (;;) {
            while (i < m.size() && !isBreak(m[i])) {
                size_t run = i;
                while (run < m.size() && !kSpecial[static_cast<unsigned char>(m[run])])
                    ++run;
                line.append(m.substr(i, run - i));
                i = run;
                if (i == m.size() || isBreak(m[i])) {
                    break;
                }
                const char c = m[i++];
                if (c == '\0') {
                    fail("NUL in a header");
                } else if (c == '"') {
                    quoted = !quoted;
                    line.push_back(c);
                } else if (c == '\\' && quoted && i < m.size() && !isBreak(m[i])) {
                    // A quoted-pair; one of NUL is left out.
                    if (m[i] != '\0') {
                        line.push_back(c);
                        line.push_back(m[i]);
                    }
                    ++i;
                } else {
                    line.push_back(c);
                }
            }
            if (i == m.size()) {
                canonical_ = copied_ ? std::string_view(text_) : m;
                headerSize_ = canonical_.size();
                return fail("a header line without its end");
            }
            i += breakSize(m, i);
            if (i == m.size() || !isBlank(m[i])) {
                break;
            }
            while (i < m.size() && isBlank(m[i]))
                ++i;
            line.push_back(' ');
        }
        addField(m, lineStart, line, false);
    }
    if (!ended) {
        copyFrom(m, i);
        text_.append("\r\n");
    }
    if (copied_) {
        headerSize_ = text_.size();
        text_.append(m.substr(std::min(i, m.size())));
        canonical_ = text_;
    } else {
        headerSize_ = i;
        canonical_ = m;
    }
    return error_.empty();
}

std::string HeaderSection::canonicalWith(const std::vector<size_t>& replace, std::string_view with,
                                         const std::vector<size_t>& drop) const {
    std::string out;
    out.reserve(canonical_.size() + replace.size() * with.size());
    size_t copied = 0;
    size_t r = 0;
    size_t d = 0;
    while (r < replace.size() || d < drop.size()) {
        const bool dropNext = r == replace.size() || (d < drop.size() && drop[d] < replace[r]);
        const Field& f = fields_[dropNext ? drop[d++] : replace[r++]];
        if (dropNext) {
            // The whole line, up to and with its CRLF.
            const size_t end = canonical_.find("\r\n", f.value.start + f.value.size);
            out.append(canonical_.substr(copied, f.name.start - copied));
            copied = end == std::string_view::npos ? canonical_.size() : end + 2;
        } else {
            out.append(canonical_.substr(copied, f.value.start - copied));
            out.append(with);
            copied = f.value.start + f.value.size;
        }
    }
    out.append(canonical_.substr(copied));
    return out;
}

}  // namespace sip::detail

#include "sdk/zcl/log/log_redaction.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace zlog {

namespace {

constexpr std::string_view kMask = "***";

using Range = std::pair<std::size_t, std::size_t>;  // [first, second)

class Scanner {
  public:
    explicit Scanner(const std::string& text) : text_(text), low_(text) {
        for (char& c : low_) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
    }

    std::vector<Range> ranges() {
        cookies();
        authorizations();
        tokenElements();
        tokenFields();
        passwords("password");
        passwords("passwd");
        passwords("pwd");
        return std::move(ranges_);
    }

  private:
    std::size_t size() const { return text_.size(); }
    char at(std::size_t i) const { return i < size() ? text_[i] : '\0'; }

    std::size_t skipBlanks(std::size_t i) const {
        while (i < size() && (text_[i] == ' ' || text_[i] == '\t')) {
            ++i;
        }
        return i;
    }

    std::size_t lineEnd(std::size_t i) const {
        const auto e = text_.find_first_of("\r\n", i);
        return e == std::string::npos ? size() : e;
    }

    // After a field name at `i`: an optional closing quote, blanks, then
    // one of `separators`. The position after the separator and its
    // blanks, or npos.
    std::size_t afterSeparator(std::size_t i, const char* separators) const {
        if (at(i) == '"' || at(i) == '\'') {
            ++i;
        }
        i = skipBlanks(i);
        if (i < size() && std::strchr(separators, text_[i]) != nullptr) {
            return skipBlanks(i + 1);
        }
        return std::string::npos;
    }

    // A single value: quoted (to its closing quote) or up to a delimiter.
    void addValue(std::size_t i, std::size_t limit, const char* delimiters) {
        if (i >= limit) {
            return;
        }
        if (text_[i] == '"' || text_[i] == '\'') {
            const char quote = text_[i];
            const auto close = text_.find(quote, i + 1);
            add(i + 1, close == std::string::npos ? limit : std::min(close, limit));
            return;
        }
        std::size_t e = i;
        while (e < limit && std::strchr(delimiters, text_[e]) == nullptr) {
            ++e;
        }
        add(i, e);
    }

    void add(std::size_t a, std::size_t b) {
        if (b > a) {
            ranges_.emplace_back(a, b);
        }
    }

    template <class F>
    void each(std::string_view word, F&& f) {
        for (auto p = low_.find(word); p != std::string::npos; p = low_.find(word, p + 1)) {
            f(p, p + word.size());
        }
    }

    // "Cookie: ...", "Set-Cookie: ...", "Z-Cookie: ...", "cookies=...",
    // "setCookie(...", "cookies {...}", "cookie Z=...": the rest of the line.
    void cookies() {
        each("cookie", [&](std::size_t, std::size_t e) {
            if (at(e) == 's') {
                ++e;
            }
            if (const auto v = afterSeparator(e, ":=({["); v != std::string::npos) {
                add(v, lineEnd(v));
                return;
            }
            // A cookie named after the word: "cookie Z=..." (one blank or more).
            const auto name = skipBlanks(e);
            if (name == e) {
                return;
            }
            std::size_t i = name;
            while (i < size() && std::strchr(" \t\r\n;,=", text_[i]) == nullptr) {
                ++i;
            }
            if (i > name && at(i) == '=') {
                add(name, lineEnd(name));
            }
        });
    }

    // "Authorization:" and "Proxy-Authorization:": the digest response, or
    // the credential after the scheme.
    void authorizations() {
        each("authorization", [&](std::size_t, std::size_t e) {
            const auto v = afterSeparator(e, ":=");
            if (v == std::string::npos) {
                return;
            }
            const auto end = lineEnd(v);
            const auto response = low_.find("response", v);
            if (response != std::string::npos && response < end) {
                const auto r = afterSeparator(response + 8, "=");
                if (r != std::string::npos) {
                    addValue(r, end, ", \t;");
                    return;
                }
            }
            std::size_t scheme = v;
            while (scheme < end && text_[scheme] != ' ' && text_[scheme] != '\t') {
                ++scheme;
            }
            if (scheme < end &&
                std::string_view(low_).substr(v, scheme - v).find('=') == std::string_view::npos) {
                add(skipBlanks(scheme), end);  // "Basic ***"
            } else {
                add(v, end);
            }
        });
    }

    // <token>...</token>
    void tokenElements() {
        each("<token>", [&](std::size_t, std::size_t e) {
            const auto close = text_.find('<', e);
            add(e, close == std::string::npos ? size() : close);
        });
    }

    // A field whose name ends in "token": "Z-Token: ..." (the rest of the
    // line), "Z-Token=...", "relay token=...", "?token=..." (one value).
    void tokenFields() {
        each("token", [&](std::size_t b, std::size_t e) {
            if (b > 0 && (low_[b - 1] == '<' || low_[b - 1] == '/')) {
                return;  // an element, handled above
            }
            if (auto v = afterSeparator(e, ":"); v != std::string::npos) {
                add(v, lineEnd(v));
            } else if (v = afterSeparator(e, "="); v != std::string::npos) {
                addValue(v, lineEnd(v), " \t;,&<>\"'");
            }
        });
    }

    void passwords(std::string_view word) {
        each(word, [&](std::size_t, std::size_t e) {
            const auto v = afterSeparator(e, ":=");
            if (v != std::string::npos) {
                addValue(v, lineEnd(v), " \t;,&");
            }
        });
    }

    const std::string& text_;
    std::string low_;
    std::vector<Range> ranges_;
};

}  // namespace

bool may_hold_secrets(std::string_view text) {
    static constexpr std::string_view kMarks[] = {"cookie", "authorization", "token", "passw",
                                                  "pwd"};
    // Whether a mark starts with the byte, in either case: most bytes of a
    // text are passed over with this one look-up.
    static constexpr auto kStarts = [] {
        std::array<bool, 256> starts{};
        for (const std::string_view mark : kMarks) {
            starts[static_cast<unsigned char>(mark[0])] = true;
            starts[static_cast<unsigned char>(mark[0] - 'a' + 'A')] = true;
        }
        return starts;
    }();
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!kStarts[static_cast<unsigned char>(text[i])]) {
            continue;
        }
        const char first = lower(text[i]);
        for (const std::string_view mark : kMarks) {
            if (mark[0] != first || text.size() - i < mark.size()) {
                continue;
            }
            std::size_t k = 1;
            while (k < mark.size() && lower(text[i + k]) == mark[k]) {
                ++k;
            }
            if (k == mark.size()) {
                return true;
            }
        }
    }
    return false;
}

std::string mask_secrets(std::string text) {
    if (!may_hold_secrets(text)) {
        return text;
    }
    Scanner scan(text);
    std::vector<Range> ranges = scan.ranges();
    if (ranges.empty()) {
        return text;
    }
    std::sort(ranges.begin(), ranges.end());
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    for (std::size_t i = 0; i < ranges.size();) {
        std::size_t a = ranges[i].first;
        std::size_t b = ranges[i].second;
        for (++i; i < ranges.size() && ranges[i].first <= b; ++i) {
            b = std::max(b, ranges[i].second);
        }
        a = std::max(a, pos);
        if (b <= a) {
            continue;
        }
        out.append(text, pos, a - pos);
        out.append(kMask);
        pos = b;
    }
    out.append(text, pos, std::string::npos);
    return out;
}

}  // namespace zlog

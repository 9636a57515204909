#include "tests/support/TextPattern.h"

#include <iterator>
#include <regex>

namespace testsupport {

struct TextPattern::Compiled {
    std::regex expression;
};

namespace {

using Iterator = std::string_view::const_iterator;

TextPattern::Groups groupsOf(const std::match_results<Iterator>& m) {
    TextPattern::Groups groups;
    groups.reserve(m.size());
    for (const auto& g : m) {
        groups.push_back(g.str());
    }
    return groups;
}

}  // namespace

TextPattern::TextPattern(const std::string& expression)
    : compiled_(std::make_shared<const Compiled>(Compiled{std::regex(expression)})) {}

bool TextPattern::matches(std::string_view text) const {
    return std::regex_match(text.begin(), text.end(), compiled_->expression);
}

std::optional<TextPattern::Groups> TextPattern::match(std::string_view text) const {
    std::match_results<Iterator> m;
    if (!std::regex_match(text.begin(), text.end(), m, compiled_->expression)) {
        return std::nullopt;
    }
    return groupsOf(m);
}

std::optional<TextPattern::Groups> TextPattern::search(std::string_view text) const {
    std::match_results<Iterator> m;
    if (!std::regex_search(text.begin(), text.end(), m, compiled_->expression)) {
        return std::nullopt;
    }
    return groupsOf(m);
}

std::vector<TextPattern::Groups> TextPattern::searchAll(std::string_view text) const {
    std::vector<Groups> all;
    using Matches = std::regex_iterator<Iterator>;
    for (Matches it(text.begin(), text.end(), compiled_->expression); it != Matches(); ++it) {
        all.push_back(groupsOf(*it));
    }
    return all;
}

std::string TextPattern::replace(std::string_view text, const std::string& format) const {
    std::string out;
    std::regex_replace(std::back_inserter(out), text.begin(), text.end(), compiled_->expression,
                       format);
    return out;
}

bool matchesPattern(std::string_view text, const std::string& expression) {
    return TextPattern(expression).matches(text);
}

}  // namespace testsupport

#pragma once
// Regular expressions (the ECMAScript grammar of std::regex) for tests that
// check the shape of a text or take pieces out of it. The expression engine
// is compiled here once: a test that asks whether a text matches does not
// instantiate it in its own file, which costs more to build than the test.
//
//   EXPECT_TRUE(testsupport::matchesPattern(id, "[0-9a-f]{16}")) << id;
//   const testsupport::TextPattern token("<token>([^<]*)</token>");
//   for (const auto& groups : token.searchAll(body)) { use(groups[1]); }

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

class TextPattern {
  public:
    // The groups of one match: [0] the whole match, [n] group n ("" when
    // the group took no part).
    using Groups = std::vector<std::string>;

    // Throws std::regex_error when the expression is not valid.
    explicit TextPattern(const std::string& expression);

    // Whether the whole text matches.
    bool matches(std::string_view text) const;
    // The groups when the whole text matches.
    std::optional<Groups> match(std::string_view text) const;
    // The groups of the first match anywhere in the text.
    std::optional<Groups> search(std::string_view text) const;
    // Every match, in order, each with its groups.
    std::vector<Groups> searchAll(std::string_view text) const;
    // The text with every match replaced by `format` ("$1" for group 1).
    std::string replace(std::string_view text, const std::string& format) const;

  private:
    struct Compiled;
    std::shared_ptr<const Compiled> compiled_;
};

// Whether the whole text matches the expression.
bool matchesPattern(std::string_view text, const std::string& expression);

}  // namespace testsupport

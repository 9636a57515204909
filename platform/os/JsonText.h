#pragma once
// JSON text that comes from outside the process. The parser reads any
// depth without recursing, but copying, comparing, writing and converting
// a document recurse once per level of nesting: a text nested deeper than
// a bound is refused before it is parsed, so no reader ever meets it.
// Every JSON text read from the network or from a file goes through here.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace os {

// The deepest nesting of arrays and objects that JSON from outside may have.
inline constexpr size_t kJSONNestingLimit = 64;

// Whether the arrays and objects of `text` nest no deeper than `limit`
// (brackets inside strings do not count). The text need not be JSON.
bool isJSONNestingWithin(std::string_view text, size_t limit = kJSONNestingLimit);

// `text` parsed into a document of either kind (members in their order, or
// sorted); a discarded value when it is not JSON or nests deeper than `limit`.
template <class Document = nlohmann::ordered_json>
Document parseJSON(std::string_view text, size_t limit = kJSONNestingLimit);

extern template nlohmann::json parseJSON<nlohmann::json>(std::string_view, size_t);
extern template nlohmann::ordered_json parseJSON<nlohmann::ordered_json>(std::string_view, size_t);

// A stored JSON object read member by member: `text` parsed, each member of
// the outermost object whose value nests deeper than `limit` (the object
// counted) left out and its name added to `*leftOut`. A discarded value
// when the text is not a JSON object; nothing deeper than `limit` is ever
// built.
nlohmann::ordered_json parseJSONObjectMembers(std::string_view text,
                                              std::vector<std::string>* leftOut,
                                              size_t limit = kJSONNestingLimit);

}  // namespace os

#include "platform/os/JsonText.h"

#include <nlohmann/json.hpp>

namespace os {

bool isJSONNestingWithin(std::string_view text, size_t limit) {
    size_t depth = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        switch (text[i]) {
            case '"':
                // To the closing quote; an escape takes the byte after it.
                for (++i; i < text.size() && text[i] != '"'; ++i) {
                    i += text[i] == '\\' ? 1 : 0;
                }
                break;
            case '[':
            case '{':
                if (++depth > limit) {
                    return false;
                }
                break;
            case ']':
            case '}':
                depth -= depth > 0 ? 1 : 0;
                break;
            default:
                break;
        }
    }
    return true;
}

template <class Document>
Document parseJSON(std::string_view text, size_t limit) {
    if (!isJSONNestingWithin(text, limit)) {
        return Document(Document::value_t::discarded);
    }
    return Document::parse(text.begin(), text.end(), nullptr, false);
}

template nlohmann::json parseJSON<nlohmann::json>(std::string_view, size_t);
template nlohmann::ordered_json parseJSON<nlohmann::ordered_json>(std::string_view, size_t);

}  // namespace os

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

nlohmann::ordered_json parseJSONObjectMembers(std::string_view text,
                                              std::vector<std::string>* leftOut, size_t limit) {
    using Json = nlohmann::ordered_json;
    // The parser calls back with the number of containers around each event
    // (an array or object that opens at `limit` would be one level too many);
    // what it is told to drop it reads on without building.
    std::string member;
    const auto keep = [&](int depth, Json::parse_event_t event, Json& parsed) {
        const bool opens =
            event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
        if (depth == 1 && event == Json::parse_event_t::key) {
            member = parsed.get<std::string>();
        } else if (opens && depth >= static_cast<int>(limit)) {
            if (leftOut->empty() || leftOut->back() != member) {
                leftOut->push_back(member);
            }
            return false;
        }
        return true;
    };
    Json document = Json::parse(text.begin(), text.end(), keep, false);
    if (!document.is_object()) {
        return Json(Json::value_t::discarded);
    }
    for (const auto& name : *leftOut) {
        document.erase(name);
    }
    return document;
}

}  // namespace os

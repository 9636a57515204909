// JSON text from outside: its nesting is bounded before it is parsed.

#include "platform/os/JsonText.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/os/Value.h"

namespace {

std::string nested(size_t depth, const std::string& inner = "1") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(JsonTextTest, NestingIsCountedOutsideStringsOnly) {
    struct Case {
        std::string text;
        size_t limit;
        bool within;
    };
    const Case cases[] = {
        {"", 1, true},
        {"5", 0, true},
        {nested(3), 3, true},
        {nested(4), 3, false},
        {R"({"a":{"b":[1]}})", 3, true},
        {R"({"a":{"b":[1]}})", 2, false},
        {"[\"[[[[\"]", 1, true},        // brackets in a string
        {R"(["\"[[[["])", 1, true},     // after an escaped quote
        {R"(["\\",[[1]]])", 2, false},  // an escaped backslash ends no string
        {"]]]][[", 2, true},            // closing before opening: not JSON, not deep
        {"[[[\"unterminated", 3, true},
        {std::string(100000, '['), 64, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(os::isJSONNestingWithin(c.text, c.limit), c.within) << c.text.substr(0, 40);
    }
}

TEST(JsonTextTest, ADocumentPastTheBoundIsNoDocument) {
    EXPECT_EQ(os::parseJSON(nested(os::kJSONNestingLimit)).size(), 1u);
    EXPECT_TRUE(os::parseJSON(nested(os::kJSONNestingLimit + 1)).is_discarded());
    EXPECT_TRUE(os::parseJSON("{\"a\":").is_discarded());
    // Either kind of document: the sorted one too.
    EXPECT_TRUE(os::parseJSON<nlohmann::json>(nested(os::kJSONNestingLimit + 1)).is_discarded());
    const auto sorted = os::parseJSON<nlohmann::json>(R"({"b":1,"a":2})");
    ASSERT_TRUE(sorted.is_object());
    EXPECT_EQ(sorted.begin().key(), "a");
    // A value read from outside: 40,000 levels give none, and nothing recurses.
    EXPECT_FALSE(os::Value::fromJSON(nested(40000)));
    EXPECT_TRUE(os::Value::fromJSON(nested(8)));
}

TEST(JsonTextTest, AnObjectIsReadMemberByMemberLeavingOutWhatNestsTooDeep) {
    struct Case {
        std::string text;
        std::vector<std::string> kept;
        std::vector<std::string> leftOut;
    };
    const Case cases[] = {
        {R"({"a":1,"b":[2]})", {"a", "b"}, {}},
        {R"({"a":1,"deep":)" + nested(100000) + R"(,"b":2})", {"a", "b"}, {"deep"}},
        {R"({"x":)" + nested(os::kJSONNestingLimit - 1) + R"(,"y":)" +
             nested(os::kJSONNestingLimit) + "}",
         {"x"},
         {"y"}},
        {R"({"a":{"in":)" + nested(70) + R"(,"other":1},"b":)" + nested(70) + "}", {}, {"a", "b"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> leftOut;
        const auto document = os::parseJSONObjectMembers(c.text, &leftOut);
        ASSERT_TRUE(document.is_object()) << c.text.substr(0, 40);
        std::vector<std::string> kept;
        for (auto it = document.begin(); it != document.end(); ++it) {
            kept.push_back(it.key());
        }
        EXPECT_EQ(kept, c.kept) << c.text.substr(0, 40);
        EXPECT_EQ(leftOut, c.leftOut) << c.text.substr(0, 40);
    }
    std::vector<std::string> leftOut;
    for (const std::string& text : {std::string("[1]"), std::string("{\"a\":"), nested(100000)}) {
        EXPECT_TRUE(os::parseJSONObjectMembers(text, &leftOut).is_discarded()) << text.substr(0, 9);
    }
}

}  // namespace

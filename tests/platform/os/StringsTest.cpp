/*
 * Checks text helpers against fixed inputs and expected outputs: UTF-8 conversion, ASCII case
 * handling, trimming, integer reading, percent and XML escaping, character sets and the log's line
 * format. The cases share no state and can run in any order. The log case alone reaches outside
 * its own data, as it captures the process's stderr while it writes one message.
 */
#include "platform/os/Strings.h"

#include <gtest/gtest.h>

#include "platform/os/CharacterSet.h"
#include "platform/os/Log.h"

namespace {

TEST(StringsTest, CodePointsRoundTripAndInvalidBytesBecomeReplacements) {
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a, e acute, euro, emoji
    EXPECT_EQ(os::utf8ToCodePoints(text), (std::u32string{U'a', 0xE9, 0x20AC, 0x1F600}));
    EXPECT_EQ(os::codePointsToUTF8(os::utf8ToCodePoints(text)), text);
    EXPECT_TRUE(os::isValidUTF8(text));

    // A lone continuation byte, a truncated sequence, an overlong form.
    EXPECT_EQ(os::utf8ToCodePoints("x\x80y"), (std::u32string{U'x', 0xFFFD, U'y'}));
    // Each byte of the cut-off sequence gives a replacement of its own, so the first two bytes of
    // a three-byte euro sign give two U+FFFD, not one.
    EXPECT_EQ(os::utf8ToCodePoints("\xE2\x82"), (std::u32string{0xFFFD, 0xFFFD}));
    // C0 AF would decode to 0x2F, a slash, which has a one-byte form; UTF-8 forbids the longer
    // spelling.
    EXPECT_FALSE(os::isValidUTF8("\xC0\xAF"));
    EXPECT_TRUE(os::isValidUTF8("\xEF\xBF\xBD"));  // U+FFFD itself is valid
}

TEST(StringsTest, CaseAndTrimming) {
    EXPECT_TRUE(os::equalsIgnoringASCIICase("Bob@Zelvo.COM", "bob@zelvo.com"));
    EXPECT_FALSE(os::equalsIgnoringASCIICase("bob", "bobby"));
    EXPECT_EQ(os::compareIgnoringASCIICase("alice", "Bob"), std::weak_ordering::less);
    // Only A to Z change. The bytes of the accented capitals pass through as they are.
    EXPECT_EQ(os::asciiLowercase("ÉtÉ AB"), "ÉtÉ ab");

    const auto& ws = os::CharacterSet::whitespaceAndNewlines();
    // C2 A0 is the no-break space, which the set counts as white space. The space between a and b
    // stays, since trimming works from the two ends only.
    EXPECT_EQ(os::trimmingCharacters(" \t\n a b \xC2\xA0\r\n", ws), "a b");
    EXPECT_EQ(os::trimmingCharacters(" \n ", ws), "");
    EXPECT_EQ(os::trimmingCharacters("(555)", os::CharacterSet::withCharacters("()")), "555");
}

TEST(StringsTest, IntValueReadsLikeThePlatform) {
    // Leading blanks and one sign are accepted, reading stops at the first character that is no
    // digit, text without digits gives 0, and a value out of range is held at the nearest int32_t
    // limit.
    const std::pair<const char*, int32_t> cases[] = {
        {"42", 42},
        {"  -17abc", -17},
        {"+8", 8},
        {"abc", 0},
        {"", 0},
        {"99999999999", INT32_MAX},
        {"-99999999999", INT32_MIN},
        {"007", 7},
    };
    for (const auto& [text, value] : cases) {
        EXPECT_EQ(os::intValue(text), value) << text;
    }
}

TEST(StringsTest, PercentEscapesAndTheirReplacement) {
    // `also` names legal characters to escape as well, and `leave` names characters to keep
    // although they would be escaped.
    struct Case {
        const char* text;
        const char* also;
        const char* leave;
        const char* escaped;
    };
    const Case cases[] = {
        {"a b", "", "", "a%20b"},
        {"100%#x", "", "", "100%25%23x"},
        {"caf\xC3\xA9", "", "", "caf%C3%A9"},
        {"a=b&c/d:e?f", "", "", "a=b&c/d:e?f"},  // legal characters stay by default
        {"a=b&c/d:e", "&=/:", "", "a%3Db%26c%2Fd%3Ae"},
        {"<{|}>", "", "", "%3C%7B%7C%7D%3E"},
        {"a b", "", " ", "a b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(os::addingPercentEscapes(c.text, c.also, c.leave), c.escaped) << c.text;
        EXPECT_EQ(os::replacingPercentEscapes(c.escaped), std::string(c.text)) << c.escaped;
    }
    EXPECT_EQ(os::replacingPercentEscapes("%e9"), std::nullopt);  // not UTF-8
    // A percent sign without two hex digits after it fails the whole string; it is not passed
    // through.
    EXPECT_EQ(os::replacingPercentEscapes("50%"), std::nullopt);
    EXPECT_EQ(os::replacingPercentEscapes("%zz"), std::nullopt);
    EXPECT_EQ(os::replacingPercentEscapes("%c3%A9"), std::string("\xC3\xA9"));
}

TEST(StringsTest, XMLMarkupEscapes) {
    // `dropped` lists characters to remove. With none listed, the escape character 0x1B stays in
    // the text.
    struct Case {
        const char* text;
        const char* dropped;
        const char* escaped;
    };
    const Case cases[] = {
        {"plain caf\xC3\xA9", "", "plain caf\xC3\xA9"},
        {"<a href=\"x\">R&D</a>", "", "&lt;a href=&quot;x&quot;&gt;R&amp;D&lt;/a&gt;"},
        {"it's", "", "it's"},  // apostrophes stay: values are quoted with '"'
        {"a\x1B[1mb", "\x1B", "a[1mb"},
        {"a\x1B<", "", "a\x1B&lt;"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(os::escapingXMLMarkup(c.text, c.dropped), c.escaped) << c.text;
    }
}

TEST(StringsTest, CharacterSets) {
    const auto& p = os::CharacterSet::punctuation();
    for (char32_t c : std::u32string(U"!\"#%&'()*,-./:;?@[\\]_{}\u00BF\u2014\u3002")) {
        EXPECT_TRUE(p.contains(c)) << static_cast<uint32_t>(c);
    }
    for (char32_t c : std::u32string(U"$+<=>^`|~a0 \u00E9")) {
        EXPECT_FALSE(p.contains(c)) << static_cast<uint32_t>(c);
    }
    const auto endPunctuation = p.removing("('");
    EXPECT_FALSE(endPunctuation.contains(U'('));
    EXPECT_TRUE(endPunctuation.contains(U')'));

    const auto digits = os::CharacterSet::withCharacters("0123456789");
    EXPECT_TRUE(digits.containsAll("2024"));
    // An empty string passes, having no character outside the set.
    EXPECT_TRUE(digits.containsAll(""));
    EXPECT_FALSE(digits.containsAll("20a4"));
    EXPECT_TRUE(digits.inverted().containsAll("ab\xC3\xA9"));
    EXPECT_FALSE(digits.inverted().contains(U'7'));
    EXPECT_TRUE(os::CharacterSet::whitespaceAndNewlines().containsAll(" \t\r\n\u3000"));
}

TEST(StringsTest, LogWritesOneLinePerMessage) {
    testing::internal::CaptureStderr();
    os::log("Rejecting Number: 1-800-FLOWERS");
    const std::string out = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n');
    EXPECT_NE(out.find("] Rejecting Number: 1-800-FLOWERS\n"), std::string::npos);
}

}  // namespace

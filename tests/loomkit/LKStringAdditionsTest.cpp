/*
 * Checks the free functions that escape, decode, trim, filter and split UTF-8 text. Most tests run
 * a table of inputs and exact results through one or more functions and print the input on
 * failure. The functions work on their arguments alone, except that the word splitter also reads
 * and updates a flag owned by its caller.
 */
#include "loomkit/LKStringAdditions.h"

#include <gtest/gtest.h>

#include "platform/os/CharacterSet.h"

namespace {

// The three functions escape more and more. The first leaves "%" and reserved characters, so
// escapes already in a text survive. The second also escapes "%", "=", "&", "/" and ":", and the
// third adds ",", ";", "?", "@" and "$". Other characters are escaped byte by byte: the two bytes
// of an accented e give %C3%A9.
TEST(LKStringAdditionsTest, URLEscaping) {
    struct Case {
        const char* text;
        const char* unsafe;   // stringByEscapingUnsafeURLCharacters
        const char* percent;  // stringByAddingPercentEscapes
        const char* illegal;  // stringByEncodingIllegalURLCharacters
    };
    const Case cases[] = {
        {"a b", "a%20b", "a%20b", "a%20b"},
        {"100%", "100%", "100%25", "100%25"},
        {"caf\xC3\xA9", "caf%C3%A9", "caf%C3%A9", "caf%C3%A9"},
        {"k=v&w/x:y", "k=v&w/x:y", "k%3Dv%26w%2Fx%3Ay", "k%3Dv%26w%2Fx%3Ay"},
        {"a,b;c?d@e$f", "a,b;c?d@e$f", "a,b;c?d@e$f", "a%2Cb%3Bc%3Fd%40e%24f"},
        {"|^~`{}[]", "%7C%5E~%60%7B%7D[]", "%7C%5E~%60%7B%7D%5B%5D", "%7C%5E%7E%60%7B%7D%5B%5D"},
        {"<\">", "%3C%22%3E", "%3C%22%3E", "%3C%22%3E"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stringByEscapingUnsafeURLCharacters(c.text), c.unsafe) << c.text;
        EXPECT_EQ(stringByAddingPercentEscapes(c.text), c.percent) << c.text;
        EXPECT_EQ(stringByEncodingIllegalURLCharacters(c.text), c.illegal) << c.text;
    }
}

TEST(LKStringAdditionsTest, URLDecoding) {
    // A plus becomes a blank before the escapes are decoded; in the other order the plus from %2B
    // would be lost too.
    EXPECT_EQ(stringByURLDecoding("a+b%2Bc"), std::string("a b+c"));
    EXPECT_EQ(stringByURLDecoding("caf%C3%A9"), std::string("caf\xC3\xA9"));
    EXPECT_EQ(stringByURLDecoding(""), std::string(""));
    // Decoding fails as a whole on a cut-off escape, on a digit that is not hexadecimal, and on
    // bytes that are not UTF-8.
    EXPECT_EQ(stringByURLDecoding("100%"), std::nullopt);
    EXPECT_EQ(stringByURLDecoding("%G1"), std::nullopt);
    EXPECT_EQ(stringByURLDecoding("%FF"), std::nullopt);
}

TEST(LKStringAdditionsTest, XMLEscapingReplacesTheAmpersandFirst) {
    // If "<" were replaced first, the ampersand of its "&lt;" would be escaped again, giving
    // "&amp;&amp;lt;".
    EXPECT_EQ(escapedXMLString("&<"), "&amp;&lt;");
    EXPECT_EQ(escapedXMLString("a > \"b\"\x1B!"), "a &gt; &quot;b&quot;!");
    EXPECT_EQ(escapedXMLString("&amp;"), "&amp;amp;");
}

TEST(LKStringAdditionsTest, TrailingSpaces) {
    // This function keeps at least the first character, so three blanks become one.
    const std::pair<const char*, const char*> cases[] = {
        {"word  ", "word"},
        {"   ", " "},
        {"", ""},
        {"a b", "a b"},
        {"a b\n\t", "a b"},
        {"\n x", "\n x"},
        {"\xC3\xA9\xE3\x80\x80", "\xC3\xA9"},  // a trailing ideographic space
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(stringWithoutTrailingSpaces(text), expected) << '"' << text << '"';
    }
    // The part of the text kept: empty for blanks alone; Unicode's blanks
    // and line ends go as ASCII's do; a broken sequence at the end stays.
    const std::pair<std::string_view, std::string_view> parts[] = {
        {"word  ", "word"},
        {"   ", ""},
        {"", ""},
        {"a b\n\t", "a b"},
        {"hi\u00A0", "hi"},
        {"hi\u3000\u3000", "hi"},
        {"hi\u2028\u0085 \u00A0", "hi"},
        {"\u3000\u00A0", ""},
        {"\u00A0hi", "\u00A0hi"},
        {"\u00E9\u3000", "\u00E9"},
        {"hi\x80 ", "hi\x80"},
        {"hi\xE3\x80", "hi\xE3\x80"},
    };
    for (const auto& [text, expected] : parts) {
        const std::string_view kept = textWithoutTrailingSpaces(text);
        EXPECT_EQ(kept, expected) << ::testing::PrintToString(std::string(text));
        // The result points into the text passed in, so it is valid only as long as that text is.
        EXPECT_EQ(kept.data(), text.data());
    }
}

TEST(LKStringAdditionsTest, CharacterSetOperations) {
    const auto digits = os::CharacterSet::withCharacters("0123456789");
    EXPECT_EQ(stringByRemovingCharactersInSet("(555) 123-4567", digits), "() -");
    // The inverted set removes everything but digits, and the two-byte letter goes as one
    // character.
    EXPECT_EQ(stringByRemovingCharactersInSet("t\xC3\xA9l 1", digits.inverted()), "1");
    EXPECT_TRUE(isMemberOfSet("", digits));
    EXPECT_TRUE(isMemberOfSet("123", digits));
    EXPECT_FALSE(isMemberOfSet("12a", digits));
}

TEST(LKStringAdditionsTest, WordSplitterCollapsesSpacesAndKeepsPunctuation) {
    using Words = std::vector<std::string>;
    struct Case {
        const char* text;
        bool afterBlank;
        Words words;
    };
    // A run of blanks or line ends becomes one blank, kept with the word before it. After an
    // earlier blank, leading ones are dropped. Punctuation ends a word, as in "end." and "Next",
    // but leading dots and an opening bracket do not.
    const Case cases[] = {
        {"Hello,   world!", false, {"Hello, ", "world!"}},
        {"end.Next", false, {"end.", "Next"}},
        {"  lead", false, {" lead"}},
        {"  lead", true, {"lead"}},
        {"(quoted) it's", false, {"(quoted) ", "it's"}},
        {"a(b", false, {"a(b"}},
        {"...so", false, {"...so"}},
        {"x\n\ny", false, {"x ", "y"}},
        {"", false, {}},
    };
    for (const auto& c : cases) {
        // The splitter writes through the pointer, and the cases are const, so it gets a copy.
        bool flag = c.afterBlank;
        EXPECT_EQ(componentsByCollapsingSpaces(c.text, &flag), c.words) << '"' << c.text << '"';
        EXPECT_FALSE(flag);
    }
    EXPECT_EQ(componentsByCollapsingSpaces(" x"), Words{" x"});
}

}  // namespace

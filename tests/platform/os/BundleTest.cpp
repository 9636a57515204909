/*
 * Checks resource lookup, string tables and the replaceable main bundle against a small bundle
 * written to disk for each test. The tests share only the directory path and make their own Bundle
 * from it, apart from those that go through the process-wide main bundle.
 */
#include "platform/os/Bundle.h"

#include <gtest/gtest.h>

#include "platform/os/Files.h"
#include "tests/support/OsFixture.h"

namespace {

class BundleTest : public testsupport::OsFixture {
  protected:
    // The base SetUp has to run first, because the bundle directory is built under root. The table
    // holds a case for each thing the parser must handle: both comment styles, escaped quotes and
    // newline, a \U escape and a surrogate pair.
    void SetUp() override {
        OsFixture::SetUp();
        dir = os::joinPath(root, "bundle");
        os::ensureDirectory(os::joinPath(dir, "Emoticons"));
        os::writeFileAtomically(os::joinPath(dir, "Emoticons/index.xml"), "<x/>");
        os::writeFileAtomically(os::joinPath(dir, "URLs.strings"),
                                "/* servers */\n"
                                "\"default_host\" = \"zelvo.test\";\n"
                                "// a comment\n"
                                "\"ellipsis\" = \"Loading\\U2026\";\n"
                                "\"quote\" = \"say \\\"hi\\\"\\n\";\n"
                                "\"emoji\" = \"\\UD83D\\UDE00\";\n");
    }
    std::string dir;
};

TEST_F(BundleTest, FindsResourcesAndRefusesPathsThatLeaveTheBundle) {
    os::Bundle b(dir);
    EXPECT_EQ(b.pathForResource("index", "xml", "Emoticons"),
              os::joinPath(dir, "Emoticons/index.xml"));
    EXPECT_EQ(b.pathForResource("Emoticons/index.xml", ""),
              os::joinPath(dir, "Emoticons/index.xml"));
    EXPECT_EQ(b.pathForResource("missing", "png"), "");
    // This path and the next lead back to a file that exists, so the empty answer comes from the
    // ".." and not from a missing file.
    EXPECT_EQ(b.pathForResource("../bundle/URLs", "strings"), "");
    EXPECT_EQ(b.pathForResource("URLs", "strings", "../bundle"), "");
}

TEST_F(BundleTest, StringTablesWithEscapesAndFallbacks) {
    os::Bundle b(dir);
    EXPECT_EQ(b.localizedString("default_host", "", "URLs"), "zelvo.test");
    EXPECT_EQ(b.localizedString("ellipsis", "", "URLs"), "Loading\u2026");
    EXPECT_EQ(b.localizedString("quote", "", "URLs"), "say \"hi\"\n");
    // The pair D83D DE00 has to be joined into one code point, U+1F600, before it becomes four
    // UTF-8 bytes.
    EXPECT_EQ(b.localizedString("emoji", "", "URLs"), "\xF0\x9F\x98\x80");
    EXPECT_EQ(b.localizedString("absent", "", "URLs"), "absent");            // the key itself
    EXPECT_EQ(b.localizedString("absent", "built-in", "URLs"), "built-in");  // the given value
    // A missing table falls back to the key just as a missing entry does; tableString is the call
    // that tells absence apart.
    EXPECT_EQ(b.localizedString("Sign In", "", "NoSuchTable"), "Sign In");
    EXPECT_FALSE(b.tableString("absent", "URLs").has_value());
}

TEST_F(BundleTest, InformationValuesComeFromTheInfoTable) {
    os::writeFileAtomically(os::joinPath(dir, "Info.strings"), "\"CFBundleVersion\" = \"42\";\n");
    os::Bundle b(dir);
    EXPECT_EQ(b.objectForInfoDictionaryKey("CFBundleVersion"), "42");
    EXPECT_EQ(b.objectForInfoDictionaryKey("CFBundleDisplayName"), "");
    // The application's own bundle names itself.
    EXPECT_FALSE(os::Bundle::main().objectForInfoDictionaryKey("CFBundleDisplayName").empty());
}

// A thread that took the main bundle reads it on while another points the
// main bundle elsewhere: the one it holds still answers, with its own tables.
TEST_F(BundleTest, AMainBundleThatWasReplacedStillAnswersWhoeverHoldsIt) {
    os::Bundle::setMainResourcePath(dir);
    // A reference, not a copy: it stays usable only because replacing the main bundle leaves the
    // old object alive.
    const os::Bundle& held = os::Bundle::main();
    os::Bundle::setMainResourcePath(root);
    EXPECT_EQ(held.resourcePath(), dir);
    EXPECT_EQ(held.tableString("default_host", "URLs"), "zelvo.test");
    EXPECT_FALSE(os::Bundle::main().tableString("default_host", "URLs").has_value());
    // The main path belongs to the whole process, so it is reset here to keep later tests off this
    // test's directory.
    os::Bundle::setMainResourcePath("");
}

TEST_F(BundleTest, MalformedTablesAreRejected) {
    // In order: no closing semicolon, no value, an open string, an open comment, and a \U escape
    // with two hex digits where the table above uses four.
    for (const char* bad :
         {"\"a\" = \"b\"", "\"a\" = ;", "\"unterminated", "/* open", "\"a\" = \"\\U12\";"}) {
        EXPECT_FALSE(os::Bundle::parseStringTable(bad).has_value()) << bad;
    }
    // A key without a value is valid and stands for itself.
    auto ok = os::Bundle::parseStringTable("\"only\";");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->at("only"), "only");
}

}  // namespace

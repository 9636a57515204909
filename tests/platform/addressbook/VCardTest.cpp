#include "platform/addressbook/VCard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/os/Files.h"

namespace {

std::string corpusFile(const std::string& name) {
    return os::readFile(std::string(VCARD_FUZZ_CORPUS_DIR) + "/" + name).value_or("");
}

TEST(VCardTest, ReadsPropertiesTypesAndEscapes) {
    const auto result = os::readVCards(corpusFile("person.vcf"));
    ASSERT_TRUE(result.complete()) << result.problem;
    ASSERT_EQ(result.cards.size(), 1u);
    const os::VCard& card = result.cards[0];
    const auto* n = card.property("N");
    ASSERT_TRUE(n);
    EXPECT_EQ(n->components, (std::vector<std::string>{"Appleseed", "Ann", "", "", ""}));
    const auto phones = card.all("TEL");
    ASSERT_EQ(phones.size(), 2u);
    EXPECT_TRUE(phones[0]->hasType("cell"));
    EXPECT_TRUE(phones[1]->hasType("WORK") && phones[1]->hasType("FAX"));
    EXPECT_EQ(phones[1]->value(), "(415) 555-0101");
    EXPECT_EQ(card.property("NOTE")->value(), "Line one\nLine two, with comma; and semicolon");
}

TEST(VCardTest, UnfoldsGroupsQuotedPrintableAndBase64) {
    auto result = os::readVCards(corpusFile("folded-group.vcf"));
    ASSERT_TRUE(result.complete()) << result.problem;
    ASSERT_EQ(result.cards.size(), 2u);
    const os::VCard& asa = result.cards[0];
    EXPECT_EQ(asa.property("FN")->value(), "Ása Björk");
    EXPECT_EQ(asa.property("NOTE")->value(),
              "A long note that is folded over more than one line, as writers do when a "
              "line passes seventy-five bytes.");
    const auto* tel = asa.property("TEL");  // "item1." is dropped, bare types read
    ASSERT_TRUE(tel);
    EXPECT_TRUE(tel->hasType("CELL") && tel->hasType("PREF"));
    EXPECT_TRUE(asa.property("PHOTO")->base64);

    result = os::readVCards(corpusFile("quoted-printable.vcf"));
    ASSERT_TRUE(result.complete()) << result.problem;
    EXPECT_EQ(result.cards[0].property("N")->components[0], "Müller");
    EXPECT_EQ(result.cards[0].property("N")->components[1], "Jörg");
    EXPECT_EQ(result.cards[0].property("NOTE")->value(), "first second\r\nthird");
    EXPECT_TRUE(result.cards[0].property("TEL")->hasType("CELL"));
}

TEST(VCardTest, DamagedTextIsReadAsFarAsItIsValid) {
    struct Case {
        const char* file;
        size_t cards;
        const char* problem;
    };
    for (const Case& c :
         {Case{"truncated.vcf", 1, "cut short"}, Case{"unknown-version.vcf", 1, "version \"4.0\""},
          Case{"invalid-utf8.vcf", 1, "not UTF-8"},
          Case{"quoted-printable-not-utf8.vcf", 0, "not UTF-8"}}) {
        const auto result = os::readVCards(corpusFile(c.file));
        EXPECT_FALSE(result.complete()) << c.file;
        EXPECT_EQ(result.cards.size(), c.cards) << c.file;
        EXPECT_NE(result.problem.find(c.problem), std::string::npos) << result.problem;
    }
    EXPECT_FALSE(os::readVCards("stray text\r\n").complete());
    // An END of something else inside a card is no property of it.
    const auto stray = os::readVCards(corpusFile("stray-end.vcf"));
    ASSERT_TRUE(stray.complete());
    EXPECT_FALSE(stray.cards[0].property("END"));
    EXPECT_TRUE(os::readVCards("").complete());
}

TEST(VCardTest, CardsHandedOverOneAtATimeAreThoseReadTogether) {
    for (const char* file :
         {"person.vcf", "quoted-printable.vcf", "folded-group.vcf", "truncated.vcf",
          "unknown-version.vcf", "invalid-utf8.vcf", "stray-end.vcf"}) {
        const std::string text = corpusFile(file);
        const auto together = os::readVCards(text);
        std::vector<os::VCard> streamed;
        const std::string problem =
            os::readVCards(text, [&](os::VCard&& card) { streamed.push_back(std::move(card)); });
        EXPECT_EQ(problem, together.problem) << file;
        ASSERT_EQ(streamed.size(), together.cards.size()) << file;
        for (size_t i = 0; i < streamed.size(); ++i) {
            EXPECT_EQ(os::writeVCards({streamed[i]}), os::writeVCards({together.cards[i]}))
                << file << " " << i;
        }
    }
}

TEST(VCardTest, WritingFoldsLongLinesAndReadsBackTheSameValues) {
    os::VCard card;
    os::VCardProperty note;
    note.name = "NOTE";
    note.components = {std::string(40, 'x') + "; a, b\\c\n" + std::string(30, 'y') + "ééééé"};
    card.properties.push_back(note);
    os::VCardProperty tel;
    tel.name = "TEL";
    tel.types = {"WORK", "FAX"};
    tel.components = {"555"};
    card.properties.push_back(tel);
    const std::string text = os::writeVCards({card});
    for (size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos;
         start = end + 2) {
        EXPECT_LE(end - start, 75u);
    }
    const auto again = os::readVCards(text);
    ASSERT_TRUE(again.complete()) << again.problem;
    ASSERT_EQ(again.cards.size(), 1u);
    EXPECT_EQ(again.cards[0].property("NOTE")->value(), note.components[0]);
    EXPECT_EQ(again.cards[0].property("TEL")->types, tel.types);
    EXPECT_EQ(again.cards[0].property("VERSION")->value(), "3.0");
}

}  // namespace

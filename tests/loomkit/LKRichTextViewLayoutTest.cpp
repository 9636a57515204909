// Layout of built documents in the system font, checked by geometry.

#include <gtest/gtest.h>

#include <cmath>

#include "loomkit/LKRTVDivBubbleDrawable.h"
#include "loomkit/LKRTVImageDrawable.h"
#include "loomkit/LKRichTextView.h"
#include "platform/gfx/Text.h"
#include "tests/platform/ui/UiFixture.h"

namespace {

using gfx::Font;

// page() leaves a view with a theme layout pushed and no block open, so each test opens its own
// block. Most tests read the drawables as soon as a break or flush has placed the last line,
// without closing the block.
class LKRichTextViewLayoutTest : public uitest::UiFixture {
  protected:
    // A view `width` wide with the theme's layout pushed.
    std::shared_ptr<LKRichTextView> page(double width = 300) {
        // The height of 10 is a starting value: endLayout sets the frame to the height of the
        // content.
        auto v = std::make_shared<LKRichTextView>(gfx::Rect(0, 0, width, 10));
        v->pushLayoutUsingTheme(true);
        return v;
    }
};

// The string drawables under `div`, depth first.
std::vector<const LKRTVStringDrawable*> strings(const LKRTVDivDrawable& div) {
    // The pointers do not own their drawables, so use them only while the view keeps its tree.
    std::vector<const LKRTVStringDrawable*> out;
    for (const auto& d : div.drawables()) {
        if (auto* s = dynamic_cast<const LKRTVStringDrawable*>(d.get())) {
            out.push_back(s);
        } else if (auto* child = dynamic_cast<const LKRTVDivDrawable*>(d.get())) {
            // A child's strings go in where the child stands, which keeps document order. lines()
            // relies on that, since it compares neighbours only.
            auto more = strings(*child);
            out.insert(out.end(), more.begin(), more.end());
        }
    }
    return out;
}

// The texts of the lines of a block (strings grouped by y).
std::vector<std::string> lines(const LKRTVDivDrawable& div) {
    std::vector<std::string> out;
    // Coordinates are clamped to 0 and up, so -1 matches no string. The first string therefore
    // opens a line, and out.back() is not called on an empty vector.
    int y = -1;
    for (const auto* s : strings(div)) {
        // A change of y starts a new line. Fonts of different sizes on one line have different y
        // and would count as several lines, so use this for text in one font.
        if (s->y() != y) {
            out.emplace_back();
            y = s->y();
        }
        out.back() += s->string();
    }
    return out;
}

// The cast is unchecked: the div must have children, and the last one must be a div.
LKRTVDivDrawable& lastChild(LKRTVDivDrawable& div) {
    return static_cast<LKRTVDivDrawable&>(*div.drawables().back());
}

// This is the fractional width of the text on one line. Placed strings hold whole points, which is
// why comparisons with it need some tolerance.
double width(const std::string& text, const Font& font) {
    return gfx::sizeWithFont(text, font).width;
}

// Blanks stay with the word before them, or with the first word when they lead the text, and a
// hyphen ends a word. No character is lost: joining the words gives the text back.
TEST_F(LKRichTextViewLayoutTest, SplitsIntoWordsThatKeepTheirWhiteSpace) {
    struct Case {
        const char* text;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"so-called  lines end", {"so-", "called  ", "lines ", "end"}},
        {"a-b c", {"a-", "b ", "c"}},
        {"  lead", {"  lead"}},
        {"", {}},
        {"one\ntwo", {"one\n", "two"}},
        // Unicode white space (no-break space) separates words too.
        {"caf\xC3\xA9\xC2\xA0ok", {"caf\xC3\xA9\xC2\xA0", "ok"}},
        {"   ", {"   "}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LKRichTextView::splitIntoWords(c.text), c.words) << c.text;
    }
}

TEST_F(LKRichTextViewLayoutTest, BlockPaddingAndVerticalSpace) {
    auto v = page(300);
    v->startLayout();
    // The flags of startBlock and endBlockWithPadding bring in the block padding: 5 points above
    // the first block and 5 below it. The second block passes false to both.
    v->startBlock(-1, true);
    EXPECT_EQ(v->maxLines(), -1);
    v->addText("Hello");
    v->endBlockWithPadding(true, 0);
    v->addVerticalSpace(7);
    v->startBlock(0, false);
    v->addBreak();  // an empty line: the font's size in space
    v->endBlockWithPadding(false, 0);
    v->endLayout();

    // startLayout puts a content div between the root and the blocks. Tests that skip startLayout
    // find the block directly under the root.
    auto& content = lastChild(*v->rootDiv());
    ASSERT_EQ(content.drawables().size(), 2u);
    auto& first = static_cast<LKRTVDivDrawable&>(*content.drawables()[0]);
    auto& second = static_cast<LKRTVDivDrawable&>(*content.drawables()[1]);
    EXPECT_EQ(first.tag(), "block");
    EXPECT_EQ(first.y(), 5);
    EXPECT_EQ(first.width(), 300);
    const Font font = *Font::fontWithName("Helvetica", 15);
    ASSERT_EQ(strings(first).size(), 1u);
    EXPECT_EQ(strings(first)[0]->x(), 10);  // the theme's block padding
    // The cast cuts the fraction off just as the stored coordinate does, where 12.9 becomes 12.
    EXPECT_EQ(first.height(), static_cast<int>(font.ascender() - font.descender()));
    // The top padding, the text, the bottom padding and the added space of 7 stack up in this
    // order.
    EXPECT_EQ(second.y(), 5 + first.height() + 5 + 7);
    EXPECT_EQ(second.height(), 15);
    EXPECT_EQ(content.height(), second.y() + 15);
    EXPECT_EQ(v->frame().height(), content.height());
}

// Wrapping is checked from both sides: a line must fit, and it must not have had room for the next
// word. With the first check alone, a break after each word would pass.
TEST_F(LKRichTextViewLayoutTest, WrapsWordsAtTheWidth) {
    auto v = page(200);
    v->startBlock(-1, false);
    const std::string text = "The quick brown fox jumps over the lazy dog and runs far away";
    v->addText(text);
    // Words gather in the line box. The break flushes the last, partly filled line, so that the
    // block holds the whole text before it is read.
    v->addBreak();
    const Font font = v->getCurrentFont();
    auto& block = lastChild(*v->rootDiv());
    const auto got = lines(block);
    ASSERT_GE(got.size(), 3u);
    std::string joined;
    for (size_t i = 0; i < got.size(); ++i) {
        joined += got[i];
        // Each line fits without its trailing blank...
        std::string trimmed = got[i];
        while (!trimmed.empty() && trimmed.back() == ' ') {
            trimmed.pop_back();
        }
        EXPECT_LE(width(trimmed, font), 200 + 1) << got[i];
        // ...and the next line's first word would not have fitted on it
        // (each word is measured in whole points: up to a point more each).
        if (i + 1 < got.size()) {
            const std::string next = got[i + 1].substr(0, got[i + 1].find(' '));
            // One point for each word on the line and one for the word that moved down: "The quick
            // brown fox " has four words and gets a slack of 5.
            const double slack = double(LKRichTextView::splitIntoWords(got[i]).size()) + 1;
            EXPECT_GT(width(got[i] + next, font) + slack, 200) << got[i] << "|" << next;
        }
    }
    // Blanks at a line break stay in the line they end; none are dropped.
    EXPECT_EQ(joined, text);
    EXPECT_LE(v->actualTextWidth(), 200 + 8);  // a trailing blank may pass the edge
}

// Whether a word fits is decided without its trailing blanks, so they may run past the edge while
// the word stays on its line.
TEST_F(LKRichTextViewLayoutTest, AWordThatFitsOnlyWithoutItsSpacesStays) {
    auto v = page(300);
    v->startBlock(-1, false);
    const Font font = v->getCurrentFont();
    const double word = width("word", font);
    v->setRightPadding(300 - word - 1);  // room for the word, not for its blanks
    v->addText("word    next");
    v->addBreak();
    const auto got = lines(lastChild(*v->rootDiv()));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "word    ");
    EXPECT_EQ(got[1], "next");
    EXPECT_GT(v->actualTextWidth(), word);  // the blanks count into the line
}

// With a budget of one line, the first line is also the last. It becomes a single string cut at
// the right edge, and the second addText finds no line left and adds nothing.
TEST_F(LKRichTextViewLayoutTest, TheLastAllowedLineIsTruncatedAtTheEdge) {
    auto v = page(200);
    v->startBlock(1, false);
    v->addText("A sentence that is much longer than the line it has to fit in");
    v->addText("more words are not placed");
    v->addBreak();
    auto& block = lastChild(*v->rootDiv());
    const auto got = strings(block);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0]->truncate());
    // The string ends exactly at the edge, although its text would need more room.
    EXPECT_EQ(got[0]->x() + got[0]->width(), 200);
    // The line is full, not wider than the block.
    EXPECT_EQ(v->actualTextWidth(), 200);
    EXPECT_EQ(v->maxLines(), 0);
}

TEST_F(LKRichTextViewLayoutTest, AWordLongerThanTheLineIsCutIntoPieces) {
    auto v = page(120);
    v->startBlock(-1, false);
    const std::string link = "http://example.com/a/very/long/path/that/never/ends";
    v->addText("see " + link + " now");
    v->addBreak();
    const Font font = v->getCurrentFont();
    const auto got = strings(lastChild(*v->rootDiv()));
    // These are "see ", at least two full fragments and the tail, so the loop below has fragments
    // to check.
    ASSERT_GE(got.size(), 4u);
    std::string joined;
    for (const auto* s : got) {
        joined += s->string();
        EXPECT_LE(s->x() + s->width(), 120) << s->string();
    }
    EXPECT_EQ(joined, "see " + link + " now");
    EXPECT_EQ(got[0]->string(), "see ");
    // The fragments between the first and the last each fill a line and are
    // as wide as their own characters.
    for (size_t i = 1; i + 1 < got.size(); ++i) {
        // Adding up single bytes works because the link is plain ASCII. The tolerance of 2 allows
        // for the difference between this sum and the measure of the whole run.
        double own = 0;
        for (char c : got[i]->string()) {
            own += width(std::string(1, c), font);
        }
        EXPECT_NEAR(got[i]->width(), own, 2) << got[i]->string();
        // A fragment counts as full when one more "m", a wide letter, would pass the edge.
        EXPECT_GT(got[i]->x() + got[i]->width() + width("m", font), 120) << got[i]->string();
    }
    // The last fragment starts the run that goes on with the next word.
    EXPECT_EQ(got.back()->x(), 0);
    EXPECT_NE(got.back()->string().find("now"), std::string::npos);
    // " now" has 4 characters, so a longer string must hold the end of the link as well.
    EXPECT_GT(got.back()->string().size(), 4u);
}

// A word too long for its line may be cut only between user-perceived characters. The units take
// 3, 11 and 8 bytes, so a cut between bytes or code points would leave a part of one.
TEST_F(LKRichTextViewLayoutTest, CutsNeverSplitCombiningMarksOrEmojiSequences) {
    struct Case {
        const char* unit;  // one user-perceived character
    };
    const Case cases[] = {
        {"e\xCC\x81"},                                     // e + combining acute
        {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB"},  // woman + ZWJ + laptop
        {"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA"},              // a flag (two regional indicators)
    };
    for (const auto& c : cases) {
        auto v = page(100);
        v->startBlock(-1, false);
        std::string word;
        // Forty units are far wider than 100 points, which forces at least one cut.
        for (int i = 0; i < 40; ++i) {
            word += c.unit;
        }
        v->addText(word);
        v->addBreak();
        const auto got = strings(lastChild(*v->rootDiv()));
        ASSERT_GE(got.size(), 2u) << c.unit;
        std::string joined;
        for (const auto* s : got) {
            // Every fragment is a whole number of the units.
            EXPECT_EQ(s->string().size() % std::string(c.unit).size(), 0u) << c.unit;
            // The length alone is not enough: flags cut half a unit off at both ends still have a
            // length divisible by 8. Such a fragment would start with the wrong half, which this
            // check finds.
            EXPECT_EQ(s->string().substr(0, std::string(c.unit).size()), c.unit);
            joined += s->string();
        }
        EXPECT_EQ(joined, word);
    }
}

// The strings come back in reading order, not in the order seen on screen, so joining the lines
// gives the text as it was added.
TEST_F(LKRichTextViewLayoutTest, RightToLeftTextBreaksBetweenWords) {
    auto v = page(160);
    v->startBlock(-1, false);
    // Hebrew: "this is a text in Hebrew that breaks between words"
    const std::string text =
        "\xD7\x96\xD7\x94\xD7\x95 \xD7\x98\xD7\xA7\xD7\xA1\xD7\x98 \xD7\x91\xD7\xA2\xD7\x91\xD7\xA8"
        "\xD7\x99\xD7\xAA \xD7\xA9\xD7\xA0\xD7\xA9\xD7\x91\xD7\xA8 \xD7\x91\xD7\x99\xD7\x9F "
        "\xD7\x9E"
        "\xD7\x99\xD7\x9C\xD7\x99\xD7\x9D \xD7\x91\xD7\x9C\xD7\x91\xD7\x93";
    v->addText(text);
    v->addBreak();
    const auto got = lines(lastChild(*v->rootDiv()));
    ASSERT_GE(got.size(), 2u);
    std::string joined;
    for (const auto& l : got) {
        joined += l;
        // Each line but the last must end in a blank. Comparing addresses picks out the last line
        // even if two lines have the same text.
        EXPECT_EQ(l.back() == ' ' || &l == &got.back(), true) << "a line ends inside a word";
    }
    EXPECT_EQ(joined, text);
}

// The drawables stay in the order they were added, and x tells where each one stands. In both
// cases the line follows the direction of the text it begins with.
TEST_F(LKRichTextViewLayoutTest, MixedLineIsOrderedForItsReader) {
    const std::string hebrew = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D ";  // "shalom "
    {
        // A right-to-left line: the link that follows the Hebrew word stands to its left.
        auto v = page(300);
        v->startBlock(-1, false);
        v->addText(hebrew);
        // Passing an action list, even an empty one, makes the text a trigger with a string
        // drawable of its own.
        v->addText("example.com", LKRTActionList{});
        v->addBreak();
        const auto got = strings(lastChild(*v->rootDiv()));
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0]->string(), hebrew);
        EXPECT_TRUE(got[1]->hasTrigger());
        // Only the order within the line is reversed. The line itself still starts at 0 and is not
        // moved to the right edge.
        EXPECT_EQ(got[1]->x(), 0);
        EXPECT_GE(got[0]->x(), got[1]->width());
    }
    {
        // A left-to-right line keeps its order, a Hebrew link included.
        auto v = page(300);
        v->startBlock(-1, false);
        v->addText("Say ");
        v->addText(hebrew, LKRTActionList{});
        v->addBreak();
        const auto got = strings(lastChild(*v->rootDiv()));
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0]->x(), 0);
        EXPECT_EQ(got[1]->x(), got[0]->width());
    }
}

TEST_F(LKRichTextViewLayoutTest, ALineSharesOneBaseline) {
    auto v = page(300);
    v->startBlock(-1, false);
    v->setFontSize(16);
    v->addText("small ");
    v->setFontSize(24);
    v->addText("large");
    // The current font is the 24-point one by now, so the small font is derived from it to get the
    // same face at 16.
    const Font small = v->getCurrentFont().fontWithSize(16);
    const Font large = v->getCurrentFont();
    v->addBreak();
    auto& block = lastChild(*v->rootDiv());
    const auto got = strings(block);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1]->y(), 0);
    // The smaller text moves down by the difference of the ascenders: with ascenders of 18 and 12
    // it would start 6 points lower, and both would share the baseline.
    EXPECT_EQ(got[0]->y(), static_cast<int>(large.ascender() - small.ascender()));
    EXPECT_EQ(block.height(), static_cast<int>(large.ascender() - large.descender()));

    // A 60-high image on the line lifts the text by half of the rest.
    auto w = page(300);
    w->startBlock(-1, false);
    auto image = std::make_shared<LKRTVImageDrawable>();
    image->setWidth(60);
    image->setHeight(60);
    w->lineBox()->append(image);
    // The test moves the pen past the image itself, because the next text starts at the line box's
    // x. Otherwise the text would lie on the image.
    w->lineBox()->x += 60;
    w->addText(" text");
    const Font font = w->getCurrentFont();
    w->addBreak();
    auto& b2 = lastChild(*w->rootDiv());
    const double textHeight = font.ascender() - font.descender();
    EXPECT_EQ(b2.height(), 60);
    EXPECT_EQ(image->y(), 0);
    // Half of the height left over goes above the text: for text 16 high, (60 - 16) * 0.5 = 22.
    EXPECT_EQ(strings(b2)[0]->y(), static_cast<int>(std::trunc((60 - textHeight) * 0.5)));
}

TEST_F(LKRichTextViewLayoutTest, AlignmentShiftsTheLine) {
    struct Case {
        uint8_t align;
        int shift;
    };
    // The line is 100 wide on a page of 280, which leaves 180. Value 2 shifts it by half of that,
    // 3 by all of it, and 0 and 7 leave it at the left.
    for (const Case c : {Case{0, 0}, Case{2, 90}, Case{3, 180}, Case{7, 0}}) {
        auto v = page(280);
        v->startBlock(-1, false);
        v->setAlignment(c.align);
        auto image = std::make_shared<LKRTVImageDrawable>();
        image->setWidth(100);
        image->setHeight(20);
        v->lineBox()->append(image);
        // The line box's x is the width used so far, from which the flush works out the free
        // space.
        v->lineBox()->x = 100;
        v->flushLineBox();
        EXPECT_EQ(image->x(), c.shift) << int(c.align);
    }
}

// A positive budget goes down by one for each line placed. A negative one means no limit and reads
// as -1, whatever negative number was passed.
TEST_F(LKRichTextViewLayoutTest, LineBudgets) {
    auto v = page(300);
    v->startBlock(3, false);
    EXPECT_EQ(v->maxLines(), 3);
    v->addText("one");
    // The result tells whether a line was placed, so a second flush with nothing pending returns
    // false and costs no line.
    EXPECT_TRUE(v->flushLineBox());
    EXPECT_EQ(v->maxLines(), 2);
    EXPECT_FALSE(v->flushLineBox());  // nothing pending
    v->endBlockWithPadding(false, 0);
    v->startBlock(-5, false);
    v->addText("two");
    v->flushLineBox();
    EXPECT_EQ(v->maxLines(), -1);

    // A bubble shows at most 14 lines, the last one truncated.
    auto b = page(200);
    b->startBlock(-1, false);
    // The bubble brings its own limit, although the block around it has none.
    b->startBubbleWithColor(gfx::Color::whiteColor(), 0);
    for (int i = 0; i < 20; ++i) {
        b->addText("line " + std::to_string(i) + " of a long message ");
    }
    b->endBubble();
    // The bubble is a div inside the block, hence two steps down from the root.
    auto& bubble = lastChild(lastChild(*b->rootDiv()));
    EXPECT_NE(dynamic_cast<LKRTVDivBubbleDrawable*>(&bubble), nullptr);
    EXPECT_EQ(lines(bubble).size(), 14u);
    EXPECT_TRUE(strings(bubble).back()->truncate());
    EXPECT_EQ(bubble.gradientColors().size(), 5u);
    // Comparing with the whole mask requires all bits of the style, not just one of them.
    EXPECT_EQ(bubble.style() & LKRTVStyleRounded, LKRTVStyleRounded);
}

TEST_F(LKRichTextViewLayoutTest, StructureRules) {
    // A block lower than its minimum is centred in it.
    auto v = page(300);
    v->startBlock(-1, false);
    v->addVerticalSpace(20);
    v->pushDiv();
    v->addVerticalSpace(20);
    v->popDiv();
    // The content is 20 of space and a div of 20, so 40 of the minimum 60. Half of the remaining
    // 20 goes above it, which moves the div from 20 to 30.
    v->endBlockWithPadding(false, 60);
    auto& block = lastChild(*v->rootDiv());
    EXPECT_EQ(block.height(), 60);
    EXPECT_EQ(block.drawables()[0]->y(), 30);
    // Text between a closed block and the next is not placed.
    v->addText("lost");
    EXPECT_EQ(v->lineBox(), nullptr);
    EXPECT_TRUE(strings(*v->rootDiv()).empty());

    // A level-1 module of a round-rect theme is inset, white, fully styled.
    auto m = page(300);
    m->setTheme(LKTheme::themeWithName("form"));
    m->theme().setDividers(true);
    m->startModuleAtLevel(1, false);
    auto& module = *m->currentDiv();
    EXPECT_EQ(module.x(), 10);
    // The inset of 10 applies on both sides: 300 - 2 * 10 = 280.
    EXPECT_EQ(module.width(), 280);
    EXPECT_EQ(module.style(), 0xFF | 0x02);
    EXPECT_EQ(module.color(), gfx::Color::whiteColor());
    // This is read while the module is still open, so the root holds only the margin above it.
    EXPECT_EQ(m->rootDiv()->height(), 10);  // the theme's top margin
    m->endModule();

    // Font styles combine; the available width leaves out both paddings.
    auto s = page(300);
    // Each style is one bit: 1 and 2 add up to 3, and clearing 1 leaves 2 set.
    s->setFontStyle(1, true);
    s->setFontStyle(2, true);
    EXPECT_EQ(s->getCurrentLayout().fontStyle, 3);
    EXPECT_TRUE(s->getCurrentFont().isBold() && s->getCurrentFont().isItalic());
    s->setFontStyle(1, false);
    EXPECT_EQ(s->getCurrentLayout().fontStyle, 2);
    s->setLeftPadding(10);
    s->setRightPadding(12);
    EXPECT_EQ(s->getAvailableWidth(), 278);
    EXPECT_EQ(s->getPadding(), 22);

    // Headers take their theme's paddings and divider backgrounds.
    auto h = page(300);
    h->startHeader(2);
    h->addText("Title");
    h->endHeader(2);
    auto& header = lastChild(*h->rootDiv());
    EXPECT_EQ(header.tag(), "header");
    EXPECT_EQ(header.style() & LKRTVStyleHeader2, LKRTVStyleHeader2);
    // A header's top padding lies inside its div, so it shows in the y of the text. A block's
    // padding moves the block itself.
    EXPECT_EQ(strings(header)[0]->y(), 3);
}

TEST_F(LKRichTextViewLayoutTest, RatingsOfStarsAndReviews) {
    auto v = page(300);
    v->startBlock(-1, false);
    const Font font = v->getCurrentFont();
    // The count is set at four fifths of the font size: 15 * 0.8 = 12.
    const Font small = font.fontWithSize(font.pointSize() * 0.8);
    // Three of five stars give a run of three filled stars, a faint run of two, and the count in
    // the smaller font.
    v->addRating(3, 12, std::nullopt);
    v->addBreak();
    const auto got = strings(lastChild(*v->rootDiv()));
    ASSERT_EQ(got.size(), 3u);
    const std::string star = "\xE2\x98\x85";
    EXPECT_EQ(got[0]->string(), star + star + star);
    EXPECT_EQ(got[0]->color()->alpha(), 1.0);
    EXPECT_EQ(got[1]->string(), star + star);
    EXPECT_EQ(got[1]->color()->alpha(), 0.3);
    EXPECT_EQ(got[1]->x(), got[0]->x() + got[0]->width() - 1);  // the stars touch
    EXPECT_EQ(got[2]->string(), " (12)");
    EXPECT_EQ(got[2]->font()->pointSize(), small.pointSize());
    EXPECT_EQ(got[2]->color()->alpha(), 0.3);
    // The measure takes the five stars as one run, so the one-point overlap between the two placed
    // runs is not subtracted.
    EXPECT_EQ(v->measureRating(3, 12, std::nullopt),
              width(star + star + star + star + star, font) + width(" (12)", small));
    // With "minimal" and a count of -1, the measure is that of the plain text "4/5", without stars
    // or a count.
    EXPECT_EQ(v->measureRating(4, -1, std::string("minimal")), width("4/5", font));
}

TEST_F(LKRichTextViewLayoutTest, SixteenBitGeometryAtItsLimits) {
    // A page taller than 32,767 points keeps exact positions up to 65,535.
    auto v = page(300);
    v->startLayout();
    v->startBlock(-1, false);
    // Each row takes 40 plus a text line. A thousand rows pass 32,767 but stay below 65,535 as
    // long as the text line is at most 25 high.
    for (int i = 0; i < 1000; ++i) {
        v->addVerticalSpace(40);
        v->addText("row " + std::to_string(i));
        v->addBreak();
    }
    v->endBlockWithPadding(false, 0);
    v->endLayout();
    auto& block = lastChild(lastChild(*v->rootDiv()));
    const auto got = strings(block);
    ASSERT_EQ(got.size(), 1000u);
    // The distance between two rows includes the space of 40, so 999 and 1000 times this value
    // must match exactly, with no rounding adding up.
    const int line = got[1]->y() - got[0]->y();
    EXPECT_GT(got.back()->y(), 32767);
    EXPECT_EQ(got.back()->y(), got[0]->y() + 999 * line);
    EXPECT_EQ(block.height(), 1000 * line);
    EXPECT_EQ(v->frame().height(), 1000 * line);

    // Past 65,535 points positions and heights stay at the limit, never wrap.
    auto w = page(300);
    w->startBlock(-1, false);
    w->addVerticalSpace(65000);
    w->addText("near the end");
    w->addBreak();
    // The two spaces alone come to 66,000, which would wrap to 464 in 16 bits. The position must
    // stop at 65,535 instead.
    w->addVerticalSpace(1000);
    w->addText("past the end");
    w->addBreak();
    auto& tall = lastChild(*w->rootDiv());
    const auto end = strings(tall);
    ASSERT_EQ(end.size(), 2u);
    EXPECT_EQ(end[0]->y(), 65000);
    EXPECT_EQ(end[1]->y(), 65535);
    EXPECT_EQ(tall.height(), 65535);
    EXPECT_EQ(LKRTVCoord(-3), 0);
    EXPECT_EQ(LKRTVCoord(70000.5), 65535);
    EXPECT_EQ(LKRTVCoord(12.9), 12);
}

// The view's own background and the fill of the next block are set apart:
// the view's setter reaches the view as on any other, the block's the
// layout state alone.
TEST_F(LKRichTextViewLayoutTest, TheViewsBackgroundIsNotTheNextBlocksFill) {
    auto v = page();
    const gfx::Color red = gfx::Color::redColor();
    const gfx::Color blue = gfx::Color::blueColor();
    // The theme's page colour is already in the layout state, so it is saved here to show that the
    // view's setter leaves it alone.
    const std::optional<gfx::Color> pageFill = v->getCurrentLayout().backgroundColor;
    v->setBackgroundColor(red);
    EXPECT_EQ(v->backgroundColor(), red);
    EXPECT_EQ(v->getCurrentLayout().backgroundColor, pageFill);
    v->setBlockBackgroundColor(blue, red);
    EXPECT_EQ(v->getCurrentLayout().backgroundColor, blue);
    EXPECT_EQ(v->getCurrentLayout().backgroundColor2, red);
    // Passing one colour clears the second, so the red of the call before does not stay behind.
    v->setBlockBackgroundColor(blue);
    EXPECT_FALSE(v->getCurrentLayout().backgroundColor2.has_value());
    EXPECT_EQ(v->backgroundColor(), red);
}

TEST_F(LKRichTextViewLayoutTest, LayoutStackAndModels) {
    auto v = std::make_shared<LKRichTextView>(gfx::Rect(0, 0, 100, 10));
    // The reference is to the layout on the stack itself: the padding set through it is found
    // again after the block layout is popped.
    auto& base = v->pushLayoutUsingTheme(true);
    EXPECT_EQ(base.fontSize, 15);
    EXPECT_EQ(base.backgroundColor, v->theme().pageColorBackground());
    base.leftPadding = 4;
    // A block layout takes over the font of the layout below it but starts with no padding.
    auto& block = v->pushLayoutBlock();
    EXPECT_EQ(block.leftPadding, 0);
    EXPECT_EQ(block.fontSize, 15);
    v->popLayout();
    EXPECT_EQ(v->getCurrentLayout().leftPadding, 4);
    v->popLayout();
    v->popLayout();  // an empty stack stays empty
    // With nothing below to copy from, a pushed layout gets the built-in size of 16, not the
    // theme's 15.
    EXPECT_EQ(v->pushLayout().fontSize, 16);
    // These pushes go past the slot count, and the last one must still be on top. Its i is the
    // slot count plus 4.
    for (size_t i = 0; i < LKRichTextView::kLayoutStackSlots + 5; ++i) {
        v->pushLayout().fontSize = double(i);
    }
    EXPECT_EQ(v->getFontSize(), LKRichTextView::kLayoutStackSlots + 4);

    struct Model : LKRTModel {
        explicit Model(std::string id) : id(std::move(id)) {}
        std::string modelId() const override { return id; }
        std::string id;
    };
    auto first = std::make_shared<Model>("");
    auto named = std::make_shared<Model>("form");
    v->addModel(first);
    v->addModel(named);
    EXPECT_EQ(v->defaultModel(), first);
    EXPECT_EQ(v->modelNamed(std::nullopt), first);
    EXPECT_EQ(v->modelNamed(std::string("form")), named);
    // An unknown name gives null and does not fall back to the default model, which is returned
    // when no name is given.
    EXPECT_EQ(v->modelNamed(std::string("other")), nullptr);
    EXPECT_EQ(v->models().size(), 1u);
}

}  // namespace

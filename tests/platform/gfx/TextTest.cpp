#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/gfx/ImageContext.h"
#include "platform/gfx/Text.h"
#include "platform/gfx/TextLayout.h"

namespace {

using gfx::Font;
using gfx::LineBreakMode;
using gfx::Size;

const char* const kFox = "The quick brown fox jumps over the lazy dog";

TEST(TextTest, TheSystemFontHasFixedMetrics) {
    const Font f = Font::systemFontOfSize(14);
    EXPECT_EQ(f.fontName(), "DejaVuSans");
    EXPECT_NEAR(f.ascender(), 13.0, 0.01);
    EXPECT_NEAR(f.descender(), -3.3, 0.01);
    EXPECT_NEAR(f.lineHeight(), f.ascender() - f.descender(), 0.01);
    EXPECT_NEAR(Font::systemFontOfSize(28).lineHeight(), 2 * f.lineHeight(), 0.01);
    // Names that screens ask for stand in as the same family.
    ASSERT_TRUE(Font::fontWithName("Helvetica-BoldOblique", 15));
    EXPECT_EQ(Font::fontWithName("Helvetica-BoldOblique", 15)->fontName(),
              "DejaVuSans-BoldOblique");
    EXPECT_TRUE(Font::fontWithName("Helvetica", 15)->fontName() == "DejaVuSans");
    EXPECT_FALSE(Font::fontWithName("Comic Sans", 15));
}

TEST(TextTest, OneLineSizes) {
    struct Case {
        const char* text;
        Font font;
        Size size;
    };
    const Case cases[] = {
        {"Hello", Font::systemFontOfSize(14), {36, 17}},
        {"Hello", Font::boldSystemFontOfSize(14), {41, 17}},
        {kFox, Font::systemFontOfSize(14), {315, 17}},
        {"", Font::systemFontOfSize(14), {0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gfx::sizeWithFont(c.text, c.font), c.size) << c.text << " " << c.font.fontName();
    }
}

TEST(TextTest, WrappingInAWidth) {
    const Font f = Font::systemFontOfSize(14);
    struct Case {
        double width;
        int lines;
    };
    const Case cases[] = {{1000, 1}, {200, 2}, {100, 4}, {60, 7}};
    for (const auto& c : cases) {
        gfx::TextLayout l(kFox, f);
        l.setWidth(c.width);
        EXPECT_EQ(l.lineCount(), c.lines) << c.width;
        const Size s = gfx::sizeWithFont(kFox, f, Size{c.width, 999});
        EXPECT_LE(s.width, c.width);
        EXPECT_EQ(s.height, std::ceil(c.lines * f.lineHeight() - 1e-6)) << c.width;
    }
    // A word longer than the width breaks inside the word.
    gfx::TextLayout longWord("Supercalifragilisticexpialidocious", f);
    longWord.setWidth(80);
    EXPECT_GT(longWord.lineCount(), 1);
    EXPECT_LE(longWord.size().width, 80);
    // The height limit cuts to whole lines.
    EXPECT_EQ(gfx::sizeWithFont(kFox, f, Size{100, 40}).height, std::ceil(2 * f.lineHeight()));
    EXPECT_EQ(gfx::sizeWithFont(kFox, f, Size{100, 5}).height, std::ceil(f.lineHeight()));
    // Line breaks in the text start new lines.
    gfx::TextLayout lines("one\ntwo\nthree", f);
    EXPECT_EQ(lines.lineCount(), 3);
}

TEST(TextTest, TruncationKeepsToTheWidth) {
    const Font f = Font::systemFontOfSize(14);
    for (auto mode : {LineBreakMode::TailTruncation, LineBreakMode::HeadTruncation,
                      LineBreakMode::MiddleTruncation}) {
        gfx::TextLayout l(kFox, f);
        l.setMaximumNumberOfLines(1);
        l.setWidth(100);
        l.setLineBreakMode(mode);
        EXPECT_TRUE(l.isTruncated());
        EXPECT_LE(l.size().width, 100);
        EXPECT_GT(l.size().width, 80);
    }
    // Text that fits is not truncated.
    gfx::TextLayout fits("Hello", f);
    fits.setMaximumNumberOfLines(1);
    fits.setWidth(100);
    fits.setLineBreakMode(LineBreakMode::TailTruncation);
    EXPECT_FALSE(fits.isTruncated());
    EXPECT_EQ(fits.size(), (Size{36, 17}));
    // Several lines: the last one shown takes the rest and is truncated,
    // also when the rest spans several paragraphs.
    gfx::TextLayout two("alpha beta gamma delta\nepsilon\nzeta eta theta", f);
    two.setWidth(90);
    two.setMaximumNumberOfLines(2);
    two.setLineBreakMode(LineBreakMode::TailTruncation);
    EXPECT_EQ(two.lineCount(), 2);
    EXPECT_TRUE(two.isTruncated());
    EXPECT_EQ(two.size().height, std::ceil(2 * f.lineHeight()));
    // Clipping cuts without an ellipsis.
    gfx::TextLayout clip(kFox, f);
    clip.setMaximumNumberOfLines(1);
    clip.setWidth(100);
    clip.setLineBreakMode(LineBreakMode::Clip);
    EXPECT_FALSE(clip.isTruncated());
    EXPECT_EQ(clip.size().width, 100);
}

TEST(TextTest, ShrinkingToAMinimumSize) {
    const Font f = Font::systemFontOfSize(18);
    double actual = 0;
    gfx::sizeWithFont("Hello there", f, 10, &actual, 80, LineBreakMode::TailTruncation);
    EXPECT_LT(actual, 18);
    EXPECT_GE(actual, 10);
    EXPECT_LE(gfx::sizeWithFont("Hello there", f.fontWithSize(actual)).width, 80);
    // Not below the minimum: then it is truncated.
    const Size s = gfx::sizeWithFont(kFox, f, 12, &actual, 80, LineBreakMode::TailTruncation);
    EXPECT_EQ(actual, 12);
    EXPECT_LE(s.width, 80);
}

TEST(TextTest, DrawnTextStaysInItsWidthAndTakesTheFillColour) {
    gfx::ImageContext ic({200, 20});
    ic.context().setFillColor(gfx::Color::colorWithRed(0, 0, 1));
    gfx::drawAtPoint(ic.context(), kFox, {0, 0}, 100, Font::systemFontOfSize(14),
                     LineBreakMode::TailTruncation);
    auto image = ic.makeImage();
    int inked = 0;
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 200; ++x) {
            const auto p = image->pixelAt(x, y);
            if (p.a > 0) {
                EXPECT_LT(x, 100);
                EXPECT_EQ(p.r, 0);
                ++inked;
            }
        }
    }
    EXPECT_GT(inked, 100);
}

// Rows of the image that carry ink, top to bottom.
std::vector<int> inkedRows(const gfx::ImageContext& ic) {
    const auto image = ic.makeImage();
    std::vector<int> rows;
    for (int y = 0; y < image->pixelHeight(); ++y) {
        for (int x = 0; x < image->pixelWidth(); ++x) {
            if (image->pixelAt(x, y).a > 0) {
                rows.push_back(y);
                break;
            }
        }
    }
    return rows;
}

TEST(TextTest, ALayoutIsShapedOnceAndDrawsOnlyTheLinesInView) {
    std::string text;
    for (int i = 0; i < 200; ++i) {
        text += kFox;
        text += ' ';
    }
    const Font f = Font::systemFontOfSize(14);
    gfx::TextLayout l(text, f);
    l.setWidth(200);
    const uint64_t before = gfx::TextLayout::shapedCount();
    const int lines = l.lineCount();
    ASSERT_GT(lines, 300);
    const double lh = l.lineHeight();
    const double height = l.size().height;
    gfx::ImageContext ic({200, height});
    // Drawn again and again, near the end and at the start: one shaping.
    const gfx::Rect nearEnd(0, height - 3 * lh, 200, 2 * lh);
    for (int i = 0; i < 3; ++i) {
        l.draw(ic.context(), {0, 0}, nearEnd);
    }
    EXPECT_EQ(gfx::TextLayout::shapedCount(), before + 1);
    const std::vector<int> rows = inkedRows(ic);
    ASSERT_FALSE(rows.empty());
    // Only the lines crossing the rectangle: none above the line it starts in.
    EXPECT_GE(rows.front(), static_cast<int>(nearEnd.minY() - lh));
    EXPECT_LE(rows.back(), static_cast<int>(nearEnd.maxY() + lh));

    struct Case {
        double top, bottom;
        int first, end;
    };
    const Case cases[] = {
        {0, 1, 0, 1},
        {lh * 10 + 1, lh * 12 - 1, 10, 12},
        {height - 1, height + 50, lines - 1, lines},
        {-50, -1, 0, 0},
        {height + 1, height + 50, lines, lines},
        {5, 5, 0, 0},
    };
    for (const auto& c : cases) {
        const auto span = l.linesBetween(c.top, c.bottom);
        EXPECT_EQ(span.first, c.first) << c.top;
        EXPECT_EQ(span.end, c.end) << c.top;
    }
    // A new width lays it out again, once.
    l.setWidth(150);
    l.draw(ic.context(), {0, 0}, nearEnd);
    l.draw(ic.context(), {0, 0});
    EXPECT_EQ(gfx::TextLayout::shapedCount(), before + 2);
}

TEST(TextTest, ALongTextInALineLimitBreaksAsTheWholeTextDoes) {
    std::string text;
    for (int i = 0; text.size() < 60000; ++i) {
        text += i % 7 == 0 ? "\n" : "";
        text += kFox;
        text += i % 3 == 0 ? " \xc3\xa9t\xc3\xa9 " : " ";
    }
    const Font f = Font::systemFontOfSize(14);
    gfx::TextLayout whole(text, f);
    whole.setWidth(180);
    for (int limit : {2, 20, 58, 400}) {
        gfx::TextLayout limited(text, f);
        limited.setWidth(180);
        limited.setMaximumNumberOfLines(limit);
        ASSERT_EQ(limited.lineCount(), limit);
        EXPECT_EQ(limited.unlimitedLineCount(), whole.lineCount()) << limit;
        EXPECT_EQ(limited.size().height, std::ceil(limit * whole.lineHeight() - 1e-6)) << limit;
        // Every line shown starts where the whole text's line does.
        for (int i = 0; i < limit; ++i) {
            const gfx::Point start{0, (i + 0.5) * whole.lineHeight()};
            EXPECT_EQ(limited.indexForPoint(start), whole.indexForPoint(start))
                << limit << " " << i;
        }
    }
}

}  // namespace

/*
 * Checks the themes that a factory makes from a name: their types, their fixed values, their
 * header paddings and their colours. Colours inside modules follow those outside until they have a
 * value of their own, while some other colours are copied once and no longer follow their source.
 * The last test changes themes through their setters to tell these two rules apart.
 */
#include "loomkit/LKTheme.h"

#include <gtest/gtest.h>

#include <typeinfo>

namespace {

using gfx::Color;

// Names must match exactly, including case. Any other name gives the default theme, not null.
TEST(LKThemeTest, NamedThemesByExactName) {
    struct Case {
        const char* name;
        const std::type_info& type;
    };
    const Case cases[] = {
        {"default", typeid(LKThemeDefault)}, {"document", typeid(LKThemeDocument)},
        {"list", typeid(LKThemeList)},       {"collection", typeid(LKThemeCollection)},
        {"form", typeid(LKThemeForm)},       {"Form", typeid(LKThemeDefault)},
        {"", typeid(LKThemeDefault)},        {"forms", typeid(LKThemeDefault)},
    };
    for (const auto& c : cases) {
        const auto theme = LKTheme::themeWithName(c.name);
        ASSERT_TRUE(theme);
        // typeid on a reference to the object gives its real class. It must match exactly, so a
        // theme of a derived class would fail too.
        const LKTheme& made = *theme;
        EXPECT_EQ(typeid(made), c.type) << c.name;
    }
}

TEST(LKThemeTest, ValuesOfTheNamedThemes) {
    const auto def = LKTheme::themeWithName("default");
    const auto form = LKTheme::themeWithName("form");
    const auto coll = LKTheme::themeWithName("collection");
    const auto list = LKTheme::themeWithName("list");
    const auto doc = LKTheme::themeWithName("document");

    EXPECT_EQ(def->fontDefault(), "Helvetica");
    EXPECT_EQ(def->fontBoldItalic(), "Helvetica-BoldOblique");
    EXPECT_EQ(def->fontSizeDefault(), 15);
    EXPECT_EQ(def->pageColorBackground(), Color::colorWithRed(0.773, 0.808, 0.847, 1.0));
    // A colour may be unset, and its getter then returns an empty optional. Callers must be ready
    // for that.
    EXPECT_FALSE(def->colorEmptyStarOutsideModules());
    EXPECT_TRUE(def->dividers());
    EXPECT_FALSE(def->roundRectModules());

    EXPECT_TRUE(form->roundRectModules());
    EXPECT_FALSE(form->silver());
    EXPECT_EQ(form->marginBottomModule(), 0);
    EXPECT_EQ(form->colorEmptyStarOutsideModules(), Color::colorWithWhite(0.404, 1.0));
    EXPECT_EQ(form->fontSizeTitleTwo(), 13);

    EXPECT_TRUE(coll->silver());
    // This theme has no page colour and brings background images instead.
    EXPECT_FALSE(coll->pageColorBackground());
    EXPECT_FALSE(coll->fontColorTitleOne());
    EXPECT_TRUE(coll->pageImageBackground());  // the bundle's page pattern
    EXPECT_TRUE(coll->pageLoadingImageBackground());

    EXPECT_EQ(list->marginTopModule(), 0);
    EXPECT_EQ(list->paddingTopHeader(1), 3);

    EXPECT_FALSE(doc->dividers());
    EXPECT_EQ(doc->paddingLeftBlock(), 15);
    EXPECT_EQ(doc->fontColorTitleThree(), doc->fontColorTitleOne());
    EXPECT_EQ(doc->fontColorTitleOne(), Color::colorWithRed(0.267, 0.396, 0.494, 1.0));
    EXPECT_EQ(doc->fontSizeTitleZero(), 18);
}

TEST(LKThemeTest, HeaderPaddingsByLevel) {
    const auto doc = LKTheme::themeWithName("document");
    struct Case {
        int level;
        int top;
        int bottom;
    };
    // Levels of 0 and below have no padding. Levels 1 and 2 have their own values, and those above
    // 3 share the values of level 3, so level 7 gives 5 and 3.
    for (const Case c : {Case{0, 0, 0}, Case{-2, 0, 0}, Case{1, 20, 3}, Case{2, 10, 3},
                         Case{3, 5, 3}, Case{7, 5, 3}}) {
        EXPECT_EQ(doc->paddingTopHeader(c.level), c.top) << c.level;
        EXPECT_EQ(doc->paddingBottomHeader(c.level), c.bottom) << c.level;
    }
    EXPECT_EQ(LKTheme::themeWithName("form")->paddingBottomHeader(1), 0);
}

TEST(LKThemeTest, ColoursInModulesFallBackToThoseOutside) {
    const auto coll = LKTheme::themeWithName("collection");
    EXPECT_EQ(coll->fontColorRedInModules(), Color::colorWithRed(0.737, 0.165, 0.129, 1.0));
    // This theme stores a colour of its own for modules, so a change outside does not reach it.
    coll->setDefaultColorOutsideModules(Color::redColor());
    EXPECT_EQ(coll->defaultColorInModules(), Color::blackColor());  // stored: stays

    const auto def = LKTheme::themeWithName("default");
    def->setDefaultColorOutsideModules(Color::blueColor());
    // Nothing is stored for modules here, so the getter looks up the outside colour each time and
    // returns the new blue.
    EXPECT_EQ(def->defaultColorInModules(), Color::blueColor());            // not stored: follows
    EXPECT_EQ(def->fontColorCaptionOutsideModules(), Color::blackColor());  // copied at creation
    def->setFontColorLinkInModules(Color::greenColor());
    EXPECT_EQ(def->fontColorLinkInModules(), Color::greenColor());
    // Passing nullopt removes the stored colour and brings the fallback back.
    def->setFontColorLinkInModules(std::nullopt);
    EXPECT_EQ(def->fontColorLinkInModules(), def->fontColorLinkOutsideModules());

    // Copied values stay as copied.
    const auto list = LKTheme::themeWithName("list");
    // The grey default does not reach the caption and the filled star, which keep the black they
    // were given as copies.
    EXPECT_EQ(list->defaultColorOutsideModules(), Color::colorWithWhite(0.325, 1.0));
    EXPECT_EQ(list->fontColorCaptionOutsideModules(), Color::blackColor());
    EXPECT_EQ(list->colorFilledStarOutsideModules(), Color::blackColor());
    EXPECT_EQ(list->colorEmptyStarOutsideModules(), list->fontColorSubduedOutsideModules());
}

}  // namespace

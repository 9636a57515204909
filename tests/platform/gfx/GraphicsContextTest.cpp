#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/gfx/GraphicsContext.h"
#include "platform/gfx/ImageContext.h"
#include "platform/gfx/Path.h"

namespace {

using gfx::Color;
using gfx::Rect;

TEST(GraphicsContextTest, StateIsSavedAndRestored) {
    gfx::ImageContext ic({10, 10});
    auto& ctx = ic.context();
    ctx.setFillColor(Color::redColor());
    ctx.saveGState();
    ctx.setFillColor(Color::blueColor());
    ctx.translate(5, 0);
    ctx.clipToRect(Rect(0, 0, 2, 10));
    ctx.fillRect(Rect(0, 0, 10, 10));
    ctx.restoreGState();
    ctx.restoreGState();  // unbalanced: ignored
    EXPECT_EQ(ctx.fillColor(), Color::redColor());
    ctx.fillRect(Rect(0, 0, 1, 10));
    auto out = ic.makeImage();
    EXPECT_EQ(out->pixelAt(0, 5), (gfx::Pixel{255, 0, 0, 255}));
    EXPECT_EQ(out->pixelAt(3, 5).a, 0);
    EXPECT_EQ(out->pixelAt(5, 5), (gfx::Pixel{0, 0, 255, 255}));
    EXPECT_EQ(out->pixelAt(6, 5), (gfx::Pixel{0, 0, 255, 255}));
    EXPECT_EQ(out->pixelAt(7, 5).a, 0);
}

// A context over pixels of the caller's draws into them where they lie, at
// its scale, within its width and height only; the pixels around (the
// rest of a row, the rows beyond) keep what they held.
TEST(GraphicsContextTest, AContextOverPixelsOfTheCallersDrawsIntoThem) {
    constexpr int kStride = 16 * 4;  // a surface 16 pixels wide
    std::vector<uint32_t> surface(16 * 12, 0xFF00FF00u);
    // A part 6 x 4 pixels at (3, 2), at scale 2 (3 x 2 points).
    {
        gfx::ImageContext ic(reinterpret_cast<uint8_t*>(&surface[2 * 16 + 3]), 6, 4, kStride, 2);
        EXPECT_EQ(ic.size(), (gfx::Size{3, 2}));
        auto& ctx = ic.context();
        ctx.setFillColor(Color::redColor());
        ctx.fillRect(Rect(0, 0, 3, 2));
        ctx.setFillColor(Color::blueColor());
        ctx.fillRect(Rect(1, 1, 10, 10));  // past the part: cut at its edges
        const auto snapshot = ic.makeImage();
        ASSERT_TRUE(snapshot);
        EXPECT_EQ(snapshot->pixelWidth(), 6);
        EXPECT_EQ(snapshot->pixelAt(0, 0), (gfx::Pixel{255, 0, 0, 255}));
        EXPECT_EQ(snapshot->pixelAt(5, 3), (gfx::Pixel{0, 0, 255, 255}));
    }
    for (int y = 0; y < 12; ++y) {
        for (int x = 0; x < 16; ++x) {
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
            const bool inside = x >= 3 && x < 9 && y >= 2 && y < 6;
            const bool blue = x >= 5 && y >= 4;
            EXPECT_EQ(surface[y * 16 + x], !inside ? 0xFF00FF00u
                                           : blue  ? 0xFF0000FFu
                                                   : 0xFFFF0000u);
        }
    }
}

TEST(GraphicsContextTest, AlphaShadowAndGradient) {
    gfx::ImageContext ic({40, 20});
    auto& ctx = ic.context();
    ctx.setAlpha(0.5);
    ctx.setFillColor(Color::blackColor());
    ctx.fillRect(Rect(0, 0, 10, 10));
    ctx.setAlpha(1);
    // A hard shadow 3 points down and to the right.
    ctx.setShadowWithColor({3, 3}, 0, Color::redColor());
    ctx.fillRect(Rect(10, 0, 5, 5));
    ctx.clearShadow();
    // The gradient fills the clip; without extension only between its ends.
    ctx.drawLinearGradient(gfx::Gradient({Color::blackColor(), Color::whiteColor()}), {20, 0},
                           {38, 0});
    auto out = ic.makeImage();
    EXPECT_NEAR(out->pixelAt(5, 5).a, 128, 1);
    EXPECT_EQ(out->pixelAt(12, 2), (gfx::Pixel{0, 0, 0, 255}));
    EXPECT_EQ(out->pixelAt(16, 6), (gfx::Pixel{255, 0, 0, 255}));
    EXPECT_LT(out->pixelAt(20, 10).r, 30);
    EXPECT_GT(out->pixelAt(37, 10).r, 225);
    EXPECT_EQ(out->pixelAt(39, 10).a, 0);
    EXPECT_EQ(out->pixelAt(19, 10).a, 0);
}

TEST(GraphicsContextTest, RoundedRectanglesAndTheirPaths) {
    const gfx::Path plain = gfx::Path::roundedRect(Rect(0, 0, 20, 10), 0);
    EXPECT_EQ(plain.boundingBox(), Rect(0, 0, 20, 10));
    gfx::ImageContext ic({20, 20});
    auto& ctx = ic.context();
    ctx.setFillColor(Color::blackColor());
    ctx.addPath(gfx::Path::roundedRect(Rect(0, 0, 20, 20), 8));
    ctx.fillPath();
    auto out = ic.makeImage();
    EXPECT_EQ(out->pixelAt(0, 0).a, 0);     // the corner is cut off
    EXPECT_EQ(out->pixelAt(10, 0).a, 255);  // the edge between corners is not
    EXPECT_EQ(out->pixelAt(10, 10).a, 255);
    EXPECT_EQ(out->pixelAt(19, 19).a, 0);
}

// A transparency layer is composited as one picture at the state's alpha:
// where its shapes overlap the alpha is not applied twice, over a backdrop
// as over nothing, with a shadow cast from the whole layer.
TEST(GraphicsContextTest, ATransparencyLayerIsCompositedWhole) {
    struct Case {
        double alpha;
        bool backdrop;
        bool shadow;
        gfx::Pixel overlap;  // where the layer's two squares overlap
        gfx::Pixel single;   // where only one of them is
    };
    const Case cases[] = {
        {0.5, false, false, {0, 0, 0, 128}, {0, 0, 0, 128}},
        {1.0, false, false, {0, 0, 0, 255}, {0, 0, 0, 255}},
        {0.5, true, false, {128, 128, 128, 255}, {128, 128, 128, 255}},
        {0.5, false, true, {0, 0, 0, 128}, {0, 0, 0, 128}},
    };
    for (const Case& c : cases) {
        gfx::ImageContext ic({40, 20});
        auto& ctx = ic.context();
        if (c.backdrop) {
            ctx.setFillColor(Color::whiteColor());
            ctx.fillRect(Rect(0, 0, 40, 20));
        }
        if (c.shadow) {
            ctx.setShadowWithColor({20, 0}, 0, Color::redColor());
        }
        ctx.setAlpha(c.alpha);
        ctx.beginTransparencyLayer();
        ctx.setFillColor(Color::blackColor());
        ctx.fillRect(Rect(0, 0, 10, 10));
        ctx.fillRect(Rect(5, 5, 10, 10));
        ctx.endTransparencyLayer();
        auto out = ic.makeImage();
        const gfx::Pixel overlap = out->pixelAt(7, 7);
        const gfx::Pixel single = out->pixelAt(2, 2);
        for (const auto& [got, want] :
             {std::pair{overlap, c.overlap}, std::pair{single, c.single}}) {
            EXPECT_NEAR(got.r, want.r, 1) << c.alpha << c.backdrop << c.shadow;
            EXPECT_NEAR(got.g, want.g, 1) << c.alpha << c.backdrop << c.shadow;
            EXPECT_NEAR(got.b, want.b, 1) << c.alpha << c.backdrop << c.shadow;
            EXPECT_NEAR(got.a, want.a, 1) << c.alpha << c.backdrop << c.shadow;
        }
        // The shadow is cast 20 points to the right, from the layer whole.
        const gfx::Pixel cast = out->pixelAt(27, 7);
        EXPECT_EQ(cast.r > cast.g, c.shadow);
        EXPECT_NEAR(cast.a, out->pixelAt(22, 2).a, 1);
    }
}

}  // namespace

#include "loomkit/LKDrawing.h"

#include <gtest/gtest.h>

#include <vector>

#include "loomkit/LKTemporaryDirectory.h"
#include "platform/os/Files.h"
#include "tests/support/OsFixture.h"

namespace {

struct Rgba {
    int r, g, b, a;
    bool operator==(const Rgba&) const = default;
};

Rgba pixel(const std::vector<uint8_t>& buffer, int width, int x, int y) {
    const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 4;
    return {buffer[i], buffer[i + 1], buffer[i + 2], buffer[i + 3]};
}

TEST(LKDrawingTest, BitmapContextLeavesPremultipliedRGBAInTheCallersBuffer) {
    const int w = 4, h = 2;
    std::vector<uint8_t> buffer(w * h * 4, 0);
    auto bitmap = LKCreateRGBABitmapContext(w, h, buffer.data());
    ASSERT_TRUE(bitmap);
    gfx::GraphicsContext* ctx = bitmap->context();
    ASSERT_TRUE(ctx);
    ctx->setFillColor(gfx::Color::colorWithRed(1, 0, 0));
    ctx->fillRect(gfx::Rect(0, 0, 1, 1));
    ctx->setFillColor(gfx::Color::colorWithRed(0, 0, 1, 0.5));
    ctx->fillRect(gfx::Rect(1, 0, 1, 1));
    bitmap->flush();
    EXPECT_EQ(pixel(buffer, w, 0, 0), (Rgba{255, 0, 0, 255}));
    const Rgba half = pixel(buffer, w, 1, 0);  // premultiplied: blue carries the alpha
    EXPECT_EQ(half.r, 0);
    EXPECT_NEAR(half.b, 128, 1);
    EXPECT_NEAR(half.a, 128, 1);
    EXPECT_EQ(pixel(buffer, w, 3, 1), (Rgba{0, 0, 0, 0}));

    // Drawing again starts from the pixels as they are.
    ctx = bitmap->context();
    ctx->setFillColor(gfx::Color::colorWithRed(0, 1, 0));
    ctx->fillRect(gfx::Rect(3, 1, 1, 1));
    bitmap.reset();  // ending the context writes RGBA as well
    EXPECT_EQ(pixel(buffer, w, 0, 0), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(pixel(buffer, w, 3, 1), (Rgba{0, 255, 0, 255}));
}

TEST(LKDrawingTest, BitmapContextRefusesImpossibleBuffers) {
    uint8_t pixel[4] = {};
    EXPECT_FALSE(LKCreateRGBABitmapContext(1, 1, nullptr));
    EXPECT_FALSE(LKCreateRGBABitmapContext(0, 1, pixel));
    EXPECT_FALSE(LKCreateRGBABitmapContext(1, -1, pixel));
    EXPECT_FALSE(LKCreateRGBABitmapContext(1 << 30, 1, pixel));
}

TEST(LKDrawingTest, RoundedRectangles) {
    const auto plain = LKRoundedRectPathCreate(10, 20, 100, 40, 0);
    EXPECT_EQ(plain->boundingBox(), gfx::Rect(10, 20, 100, 40));

    // Filled, a radius of 8 leaves the corner pixels clear and the edges' middles painted.
    std::vector<uint8_t> buffer(40 * 30 * 4, 0);
    {
        auto bitmap = LKCreateRGBABitmapContext(40, 30, buffer.data());
        gfx::GraphicsContext* ctx = bitmap->context();
        ctx->setFillColor(gfx::Color::blackColor());
        ctx->addPath(*LKRoundedRectPathCreate(0, 0, 40, 30, 8));
        ctx->fillPath();
    }
    for (auto [x, y] : {std::pair{0, 0}, {39, 0}, {0, 29}, {39, 29}}) {
        EXPECT_EQ(pixel(buffer, 40, x, y).a, 0) << x << "," << y;
    }
    for (auto [x, y] : {std::pair{20, 0}, {39, 15}, {20, 29}, {0, 15}, {8, 8}}) {
        EXPECT_EQ(pixel(buffer, 40, x, y).a, 255) << x << "," << y;
    }
}

class LKTemporaryDirectoryTest : public testsupport::OsFixture {};

TEST_F(LKTemporaryDirectoryTest, IsTheDataRootsTmp) {
    EXPECT_EQ(LKTemporaryDirectory(), os::joinPath(root, "tmp"));
    EXPECT_TRUE(os::fileExists(LKTemporaryDirectory()));
}

}  // namespace

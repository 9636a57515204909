#include "platform/ui/sdl/ScreenTurn.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using ui::DeviceOrientation;
using ui::Point;
using ui::Rect;
using ui::ScreenTurn;
using ui::Size;

struct TurnRow {
    DeviceOrientation orientation;
    int quarters;
    Size window;
    // Where the window's top-left corner lies on a 320 x 480 screen.
    Point topLeftOnScreen;
};

const TurnRow kRows[] = {
    {DeviceOrientation::Portrait, 0, {320, 480}, {0, 0}},
    {DeviceOrientation::LandscapeLeft, 1, {480, 320}, {320, 0}},
    {DeviceOrientation::PortraitUpsideDown, 2, {320, 480}, {320, 480}},
    {DeviceOrientation::LandscapeRight, 3, {480, 320}, {0, 480}},
    {DeviceOrientation::FaceUp, 0, {320, 480}, {0, 0}},
    {DeviceOrientation::Unknown, 0, {320, 480}, {0, 0}},
};

TEST(ScreenTurnTest, TheWindowTurnsWithTheDevice) {
    const Size screen{320, 480};
    for (const auto& row : kRows) {
        SCOPED_TRACE(static_cast<int>(row.orientation));
        const auto turn = ScreenTurn::forDevice(row.orientation);
        EXPECT_EQ(turn.quarters(), row.quarters);
        EXPECT_EQ(turn.windowSize(screen), row.window);
        EXPECT_EQ(turn.toScreen({0, 0}, screen), row.topLeftOnScreen);
        // The window's centre is the screen's.
        EXPECT_EQ(turn.toScreen({row.window.width / 2, row.window.height / 2}, screen),
                  (Point{160, 240}));
    }
}

TEST(ScreenTurnTest, TurningLeftFourTimesComesBack) {
    std::vector<DeviceOrientation> seen;
    DeviceOrientation o = DeviceOrientation::Portrait;
    for (int i = 0; i < 4; ++i) {
        o = ScreenTurn::turnedLeft(o);
        seen.push_back(o);
        EXPECT_EQ(ScreenTurn::turnedRight(o), i == 0 ? DeviceOrientation::Portrait : seen[i - 1]);
    }
    EXPECT_EQ(seen, (std::vector<DeviceOrientation>{
                        DeviceOrientation::LandscapeLeft, DeviceOrientation::PortraitUpsideDown,
                        DeviceOrientation::LandscapeRight, DeviceOrientation::Portrait}));
    EXPECT_EQ(ScreenTurn::turnedLeft(DeviceOrientation::FaceDown),
              DeviceOrientation::LandscapeLeft);
}

TEST(ScreenTurnTest, ThePictureTurnsCounterClockwiseWithALeftTurn) {
    // 2 x 3 pixels numbered row by row:  1 2 / 3 4 / 5 6
    const std::vector<uint32_t> picture = {1, 2, 3, 4, 5, 6};
    auto turned = [&](DeviceOrientation o) {
        const auto turn = ScreenTurn::forDevice(o);
        const Size s = turn.windowSize({2, 3});
        std::vector<uint32_t> out(static_cast<size_t>(s.width * s.height));
        turn.copyTurned(reinterpret_cast<const uint8_t*>(picture.data()), 2, 3, 8,
                        reinterpret_cast<uint8_t*>(out.data()), static_cast<int>(s.width) * 4);
        return out;
    };
    EXPECT_EQ(turned(DeviceOrientation::Portrait), picture);
    EXPECT_EQ(turned(DeviceOrientation::LandscapeLeft),
              (std::vector<uint32_t>{2, 4, 6, 1, 3, 5}));  // 2 4 6 / 1 3 5
    EXPECT_EQ(turned(DeviceOrientation::PortraitUpsideDown),
              (std::vector<uint32_t>{6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(turned(DeviceOrientation::LandscapeRight),
              (std::vector<uint32_t>{5, 3, 1, 6, 4, 2}));  // 5 3 1 / 6 4 2
}

TEST(ScreenTurnTest, APartOfTheScreenShowsWhereItsTurnedPixelsGo) {
    // Each pixel of a 2 x 3 picture, as a one-pixel part: it shows in the
    // window where copyTurned puts it, and the window's point is its screen point.
    const Size screen{2, 3};
    for (const auto o :
         {DeviceOrientation::Portrait, DeviceOrientation::LandscapeLeft,
          DeviceOrientation::PortraitUpsideDown, DeviceOrientation::LandscapeRight}) {
        const auto turn = ScreenTurn::forDevice(o);
        const Size s = turn.windowSize(screen);
        for (uint32_t i = 0; i < 6; ++i) {
            std::vector<uint32_t> picture(6, 0), out(6, 0);
            picture[i] = 1;
            turn.copyTurned(reinterpret_cast<const uint8_t*>(picture.data()), 2, 3, 8,
                            reinterpret_cast<uint8_t*>(out.data()), static_cast<int>(s.width) * 4);
            const Rect part(i % 2, i / 2, 1, 1);
            const Rect shown = turn.toWindow(part, screen);
            ASSERT_EQ(shown.size, (Size{1, 1})) << static_cast<int>(o) << " " << i;
            EXPECT_EQ(out[static_cast<size_t>(shown.y() * s.width + shown.x())], 1u)
                << static_cast<int>(o) << " " << i;
            EXPECT_EQ(turn.toScreen(shown.center(), screen), part.center());
        }
        // A wider part keeps its area.
        const Rect wide = turn.toWindow(Rect(0, 1, 2, 2), screen);
        EXPECT_EQ(wide.width() * wide.height(), 4);
    }
}

}  // namespace

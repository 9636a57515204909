/*
 * Maps sizes, points, rectangles and pixels between an upright screen picture and the same picture
 * turned by quarters. An orientation becomes its index in a ring of four, and that index selects
 * the case in each mapping. The cases of toScreen, toWindow and copyTurned describe the same turn,
 * so a change to one must be made in all three.
 */
#include "platform/ui/sdl/ScreenTurn.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace ui {

namespace {

// The upright orientations in counter-clockwise order.
constexpr std::array<DeviceOrientation, 4> kTurns = {
    DeviceOrientation::Portrait, DeviceOrientation::LandscapeLeft,
    DeviceOrientation::PortraitUpsideDown, DeviceOrientation::LandscapeRight};

int quartersOf(DeviceOrientation o) {
    for (size_t i = 0; i < kTurns.size(); ++i) {
        if (kTurns[i] == o) {
            return static_cast<int>(i);
        }
    }
    return 0;
}

}  // namespace

ScreenTurn ScreenTurn::forDevice(DeviceOrientation orientation) {
    return ScreenTurn(quartersOf(orientation));
}

DeviceOrientation ScreenTurn::turnedLeft(DeviceOrientation orientation) {
    return kTurns[static_cast<size_t>(quartersOf(orientation) + 1) % kTurns.size()];
}

DeviceOrientation ScreenTurn::turnedRight(DeviceOrientation orientation) {
    // Three steps forward are one step back without a negative index: from portrait, 0 + 3 gives
    // landscape right.
    return kTurns[static_cast<size_t>(quartersOf(orientation) + 3) % kTurns.size()];
}

Size ScreenTurn::windowSize(Size screen) const {
    return quarters_ % 2 ? Size{screen.height, screen.width} : screen;
}

Point ScreenTurn::toScreen(Point p, Size screen) const {
    switch (quarters_) {
        case 1:
            // On a 320 x 480 screen, window point (100, 50) is screen point (270, 100).
            return {screen.width - p.y, p.x};
        case 2:
            return {screen.width - p.x, screen.height - p.y};
        case 3:
            return {p.y, screen.height - p.x};
        default:
            return p;
    }
}

Rect ScreenTurn::toWindow(const Rect& r, Size screen) const {
    // toScreen turned back: a screen point's place in the window.
    auto back = [&](Point p) -> Point {
        switch (quarters_) {
            case 1:
                return {p.y, screen.width - p.x};
            case 2:
                return {screen.width - p.x, screen.height - p.y};
            case 3:
                return {screen.height - p.y, p.x};
            default:
                return p;
        }
    };
    // A turn can swap which corner is the smaller, hence the minimum and absolute values. With one
    // quarter on a 320-wide screen, the 30 x 40 part at (10, 20) has corners (20, 310) and (60,
    // 280), giving 40 x 30 at (20, 280).
    const Point a = back({r.minX(), r.minY()}), b = back({r.maxX(), r.maxY()});
    return Rect(std::min(a.x, b.x), std::min(a.y, b.y), std::fabs(a.x - b.x), std::fabs(a.y - b.y));
}

void ScreenTurn::copyTurned(const uint8_t* pixels, int width, int height, int stride, uint8_t* out,
                            int outStride) const {
    for (int y = 0; y < height; ++y) {
        // Rows are read as 32-bit words, so the pixels and the stride must be aligned to four
        // bytes.
        const auto* row =
            reinterpret_cast<const uint32_t*>(pixels + static_cast<size_t>(y) * stride);
        for (int x = 0; x < width; ++x) {
            int ox = x, oy = y;
            switch (quarters_) {
                case 1:
                    ox = y;
                    // The extra 1 is there because pixels are indexed, not edges: at width 320,
                    // column 0 lands in row 319.
                    oy = width - 1 - x;
                    break;
                case 2:
                    ox = width - 1 - x;
                    oy = height - 1 - y;
                    break;
                case 3:
                    ox = height - 1 - y;
                    oy = x;
                    break;
                default:
                    break;
            }
            std::memcpy(out + static_cast<size_t>(oy) * outStride + static_cast<size_t>(ox) * 4,
                        &row[x], 4);
        }
    }
}

}  // namespace ui

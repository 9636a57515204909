#pragma once
// How the phone's screen shows in a desktop window while the phone is
// turned: the screen's picture (portrait, as the views draw it) turned by
// whole quarters as the device is, so that a turned interface stands
// upright in a window of the turned size, and the way back from a point
// in the window to the point of the screen under it.
//
// Turning the device counter-clockwise from portrait gives landscape left
// (the platform's name: the home button on the right), turning it again
// upside down, then landscape right.

#include <cstdint>

#include "platform/ui/Device.h"
#include "platform/ui/Types.h"

namespace ui {

class ScreenTurn {
  public:
    // Portrait for any orientation that is not one of the four upright ones.
    static ScreenTurn forDevice(DeviceOrientation orientation);
    // The device turned a quarter to the left (counter-clockwise) or right.
    static DeviceOrientation turnedLeft(DeviceOrientation orientation);
    static DeviceOrientation turnedRight(DeviceOrientation orientation);

    // Quarter turns counter-clockwise, 0 to 3.
    int quarters() const { return quarters_; }
    // The window's size for a screen of `screen` (width and height swap
    // for a quarter turn).
    Size windowSize(Size screen) const;
    // The point of a screen of `screen` under `window` (a point of the window).
    Point toScreen(Point window, Size screen) const;
    // Where the part `r` of a screen of `screen` shows in the window (the
    // way back of toScreen; in pixels, the pixels copyTurned puts there).
    Rect toWindow(const Rect& r, Size screen) const;
    // Copies a picture of `width` x `height` 32-bit pixels turned into
    // `out`, which holds windowSize's pixels, `outStride` bytes a row.
    void copyTurned(const uint8_t* pixels, int width, int height, int stride, uint8_t* out,
                    int outStride) const;

  private:
    explicit ScreenTurn(int quarters) : quarters_(quarters) {}
    int quarters_ = 0;
};

}  // namespace ui

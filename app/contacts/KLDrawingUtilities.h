#pragma once
// Drawing helpers of the settings-style forms and the display-image
// thumbnails: the rounded white "container" of a group of 44-point rows
// with a one-point grey border and separators, and a display image as a
// rounded thumbnail under the inset overlay. Main thread (they draw with
// the bundle's images).

#include "platform/gfx/Geometry.h"
#include "platform/gfx/GraphicsContext.h"
#include "platform/gfx/Image.h"

class KLDrawingUtilities {
  public:
    // The height of one row of a container.
    static constexpr double kRowHeight = 44;

    // Draws, into `ctx`, the container for `rows` rows starting `offset`
    // points below the top of `rect`; nothing when it lies outside `rect`.
    static void drawContainerForRect(gfx::GraphicsContext& ctx, const gfx::Rect& rect,
                                     double offset, int rows);
    // The image (the default display image when null) as a thumbnail of
    // `size` (scale 1) with rounded corners and the inset overlay.
    static gfx::ImagePtr roundedContactImage(const gfx::ImagePtr& image, gfx::Size size);
    // Fills `rect` rounded by `radius` in white and draws `picture` into
    // `pictureRect`, clipped to it (the default display image into `rect`
    // without a picture).
    static void drawRoundedPicture(gfx::GraphicsContext& ctx, const gfx::Rect& rect, double radius,
                                   const gfx::ImagePtr& picture, const gfx::Rect& pictureRect);
};

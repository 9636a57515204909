#pragma once
// ui::OffscreenHost: shows the application's windows without a display:
// renders the screen (or one view) into an image at scale 1 or 2, writes
// PNG files, and feeds in touches at screen points, typed text and shakes.
// Tests find views by accessibility label or tag and tap them.
//
// Making a host starts the application from scratch (no windows, portrait,
// default device facts) with animations that end at once; their
// completions run on the main loop's next turn (pump it).

#include <string>

#include "platform/ui/Types.h"

namespace gfx {
class GraphicsContext;
}

namespace ui {

class View;

// The screen as it is now: every visible window, drawn in order at `scale`.
ImagePtr renderScreenImage(double scale);
// The part `rect` (screen points, on whole pixels at `scale`) of the same
// picture, pixel for pixel.
ImagePtr renderScreenImageInRect(double scale, const Rect& rect);
// Draws that part into a context of its size whose origin is the part's
// top left corner (the same pixels as the image), every pixel opaque.
void drawScreenInRect(gfx::GraphicsContext& context, const Rect& rect);

class OffscreenHost {
  public:
    explicit OffscreenHost(double scale = 1);
    ~OffscreenHost();
    OffscreenHost(const OffscreenHost&) = delete;
    OffscreenHost& operator=(const OffscreenHost&) = delete;

    double scale() const { return scale_; }

    // Lays out every window (the update pass the main loop would run).
    void update();
    // The whole screen (320 x 480 points), every visible window in order.
    ImagePtr renderScreen();
    // One view's bounds.
    ImagePtr renderView(View& view);
    // The screen as a PNG file; false when it could not be written.
    [[nodiscard]] bool writePNG(const std::string& path);

    // Input at screen points; touches are told apart by id.
    void touchDown(Point p, int id = 1);
    void touchMove(Point p, int id = 1);
    void touchUp(Point p, int id = 1);
    void touchCancel(int id = 1);
    void tap(Point p);
    void drag(Point from, Point to, int steps = 6);
    // Taps the centre of the view; false when it is not on screen.
    [[nodiscard]] bool tapView(const View& view);
    [[nodiscard]] bool tapViewWithAccessibilityLabel(const std::string& label);
    // Where a view's centre is on screen.
    Point screenPointOfView(const View& view) const;

    // The first visible view (top window first, front-most first) with the label or tag.
    View* findViewWithAccessibilityLabel(const std::string& label) const;
    View* findViewWithTag(int tag) const;

    void typeText(const std::string& text);
    void pressReturn();
    void pressBackspace();
    void shake();

  private:
    double scale_;
};

}  // namespace ui

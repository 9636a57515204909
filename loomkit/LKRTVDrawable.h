#pragma once
// LKRTVDrawable: the root of the rich-text view's drawable tree. Drawables
// are light model objects that the view (LKRichTextView) creates while it
// lays out a page: they know their position, size and look, draw
// themselves, and react to touches. They never lay themselves out.
//
// Geometry: x, y and width (and a block's or image's height) are unsigned
// 16-bit points, x and y relative to the parent block. Every assignment
// truncates its value towards zero and holds it within 0 to 65,535: a
// value past either end is held at that end, never wrapped.
//
// Drawing: drawRect gets the rectangle to draw (view coordinates), the
// context, the parent's absolute x and y, the chunk offset (the view y at
// which the context's drawing begins) and the flags byte (DrawFlag).
//
// Class-wide slots (main thread): the native control that holds the
// keyboard (setFirstResponder / resignFirstResponder), the runner of page
// actions that a tapped drawable hands its actions to (setActionRunner),
// and the kit's shared images (checkmark, submenuArrow).
//
// All drawables are created, changed and drawn on the main thread.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "loomkit/LKRTVTriggerInfo.h"
#include "platform/gfx/GraphicsContext.h"
#include "platform/gfx/Image.h"

namespace ui {
class View;
}

// A page action of the server-driven pages (defined with them).
class LKRTAction;
using LKRTActionList = std::vector<std::shared_ptr<LKRTAction>>;

// The flags byte of drawing.
enum LKRTVDrawFlag : uint8_t {
    // Placeholder pass: images as placeholders, flat blocks, only blocks at
    // depth 0 and 1 draw their children, no arrows, borders or shadows.
    LKRTVDrawPlaceholder = 1,
    // An ancestor is highlighted: strings draw white, arrows white.
    LKRTVDrawHighlighted = 2,
    // Strings and images draw nothing.
    LKRTVDrawNoContent = 4,
};

// What a drawable is to line completion (which places each kind its own way).
enum class LKRTVLineKind { Other, String, Image, Control, Input };

// A float position or size as the tree stores it (see the header comment).
uint16_t LKRTVCoord(double value);

class LKRTVDrawable {
  public:
    LKRTVDrawable() = default;
    virtual ~LKRTVDrawable() = default;
    LKRTVDrawable(const LKRTVDrawable&) = delete;
    LKRTVDrawable& operator=(const LKRTVDrawable&) = delete;

    uint16_t x() const { return x_; }
    void setX(double x) { x_ = LKRTVCoord(x); }
    uint16_t y() const { return y_; }
    void setY(double y) { y_ = LKRTVCoord(y); }
    uint16_t width() const { return width_; }
    void setWidth(double width) { width_ = LKRTVCoord(width); }

    // Draws nothing.
    virtual void drawRect(const gfx::Rect& rect, gfx::GraphicsContext& ctx, int32_t xOffset,
                          int32_t yOffset, int32_t chunkOffset, uint8_t flags);
    // Whether the drawable reacts to a tap (no).
    virtual bool hasTrigger() const { return false; }
    // The tap completed on the drawable (nothing).
    virtual void triggerAction(const LKRTVTriggerInfo& info) {}
    // 0; setHeight is ignored.
    virtual uint16_t height() const { return 0; }
    virtual void setHeight(double height) {}
    // 0; setState is ignored.
    virtual uint8_t state() const { return 0; }
    virtual void setState(uint8_t state) {}
    // The absolute rectangle for redrawing (the zero rectangle).
    virtual gfx::Rect rect() const { return gfx::Rect(); }
    // The height taken in a line or block (height).
    virtual uint16_t totalHeight() const { return height(); }
    // A touch rests on the drawable (info) or has left it (null): state 1 or 0.
    virtual void touched(const LKRTVTriggerInfo* info) { setState(info ? 1 : 0); }
    // The drawable as a line of HTML, for debugging.
    virtual void logIntoFile(std::FILE* file) const;
    virtual LKRTVLineKind lineKind() const { return LKRTVLineKind::Other; }

    // The native control that holds the keyboard: kept until replaced;
    // resignFirstResponder makes it resign and forgets it.
    static void setFirstResponder(std::shared_ptr<ui::View> control);
    static void resignFirstResponder();
    static const std::shared_ptr<ui::View>& firstResponder();

    // Who runs the actions of a tapped drawable: the page framework's
    // LKRTAction::doActions unless another runner is set; setting an empty
    // runner brings the page framework's back.
    using ActionRunner = std::function<void(const LKRTActionList&)>;
    static void setActionRunner(ActionRunner runner);

    // The shared images: the check mark and the sub-menu arrow; flag bit 2
    // (LKRTVDrawHighlighted) selects the active or white form.
    static gfx::ImagePtr checkmark(uint8_t flags);
    static gfx::ImagePtr submenuArrow(uint8_t flags);
    // A kit image "loomKit/<name>", loaded once and kept for the process.
    static gfx::ImagePtr kitImage(const std::string& name);

  protected:
    // Resigns the first responder, then runs `actions` (when there are any).
    static void runActions(const std::optional<LKRTActionList>& actions);

  private:
    uint16_t x_ = 0;
    uint16_t y_ = 0;
    uint16_t width_ = 0;
};

// Sets a shadow given as the drawing code of the kit writes it: heights
// count upwards, as in the platform's base space.
void LKRTVSetShadow(gfx::GraphicsContext& ctx, double dx, double dy, double blur,
                    const gfx::Color& color);

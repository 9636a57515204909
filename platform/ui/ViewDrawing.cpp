#include <algorithm>

#include "platform/ui/Animator.h"
#include "platform/ui/Application.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

// What a view draws and has drawn again: the marks of what must be drawn
// on screen (its own rectangle, in screen points) and the rendering of a
// view and its subviews into a graphics context; the rest of the view is
// in View.cpp.

namespace ui {

void View::setNeedsDisplay() {
    needsDisplay_ = true;
    displayInRect(displayBounds());
}

void View::setNeedsDisplayInRect(const Rect& rect) {
    needsDisplay_ = true;
    displayInRect(rect.intersection(displayBounds()));
}

Rect View::displayBounds() const {
    const auto& contents = layer_.contents();
    return contents ? bounds_.unionWith(rectForContentMode(contentMode_, contents->size(), bounds_))
                    : bounds_;
}

void View::displayInRect(const Rect& rect) {
    const Window* w = window();
    if (!w) {
        return;
    }
    // Window coordinates, then the screen's.
    const View* root = nullptr;
    const Rect inRoot = transformToRoot(&root).apply(rect);
    const Rect rootBounds = root->bounds(), rootFrame = root->frame();
    Application::sharedApplication().scheduleDisplay(
        inRoot.offsetBy(rootFrame.x() - rootBounds.x(), rootFrame.y() - rootBounds.y()));
}

void View::renderInContext(GraphicsContext& ctx) {
    renderTree(ctx, true);
}

void View::renderTree(GraphicsContext& ctx, bool asRoot) {
    const double alpha = presentationAlpha();
    if (hidden_ || (!asRoot && alpha <= 0.001)) {
        return;
    }
    const Rect b = presentationBounds();
    ctx.saveGState();
    if (asRoot) {
        ctx.translate(-b.x(), -b.y());
    } else {
        ctx.concatCTM(transformToSuperview(true));
    }
    // A view outside the part being drawn (off the screen, or away from
    // the rectangles drawn again) draws nothing of its own, and nothing at
    // all when it clips its subviews. Nothing of it is pending: a view
    // marked in a window had its rectangle marked with it.
    const bool meets = asRoot || ctx.clipBoundingBox().intersects(displayBounds().unionWith(b));
    if (!meets) {
        needsDisplay_ = false;
    }
    if (!meets && clipsToBounds_) {
        ctx.restoreGState();
        return;
    }
    const bool group = !asRoot && alpha < 1;
    if (group) {
        ctx.setAlpha(alpha);
        ctx.beginTransparencyLayer();
    }
    if (clipsToBounds_) {
        addOutline(ctx, b);
        ctx.clip();
    }
    if (meets) {
        drawOwnContent(ctx, b);
    }
    const auto subs = subviews_;
    for (auto& s : subs) {
        s->renderTree(ctx, false);
    }
    if (meets) {
        drawOwnOverlay(ctx, b);
    }
    if (group) {
        ctx.endTransparencyLayer();
    }
    ctx.restoreGState();
}

void View::addOutline(GraphicsContext& ctx, const Rect& r) const {
    ctx.beginPath();
    if (const double radius = layer_.cornerRadius(); radius > 0) {
        ctx.addRoundedRect(r, radius);
    } else {
        ctx.addRect(r);
    }
}

void View::drawOwnContent(GraphicsContext& ctx, const Rect& b) {
    const Color bg = presentationBackgroundColor();
    if (!bg.isClear()) {
        ctx.setFillColor(bg);
        addOutline(ctx, b);
        ctx.fillPath();
    }
    if (const auto& contents = layer_.contents()) {
        contents->drawInRect(ctx, rectForContentMode(contentMode_, contents->size(), b));
    }
    ctx.saveGState();
    ctx.clipToRect(b);
    ctx.setFillColor(Color::blackColor());
    ctx.setStrokeColor(Color::blackColor());
    drawRect(ctx, b);
    ctx.restoreGState();
    needsDisplay_ = false;
}

void View::drawOwnOverlay(GraphicsContext& ctx, const Rect& b) {
    drawOverSubviews(ctx);
    if (layer_.borderWidth() > 0) {
        const double bw = layer_.borderWidth();
        const double radius = layer_.cornerRadius();
        ctx.setStrokeColor(layer_.borderColor());
        ctx.setLineWidth(bw);
        const Rect r = b.insetBy(bw / 2, bw / 2);
        ctx.beginPath();
        if (radius > 0) {
            ctx.addRoundedRect(r, std::max(0.0, radius - bw / 2));
        } else {
            ctx.addRect(r);
        }
        ctx.strokePath();
    }
    ImagePtr before;
    double fade = 0;
    if (Animator::shared().layerTransitionOverlay(*this, &before, &fade) && fade > 0) {
        ctx.saveGState();
        ctx.setAlpha(fade);
        before->drawInRect(ctx, b);
        ctx.restoreGState();
    }
}

}  // namespace ui

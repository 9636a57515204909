#include "platform/ui/OffscreenHost.h"

#include <cmath>

#include "platform/gfx/ImageContext.h"
#include "platform/ui/Animator.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/Pasteboard.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"

namespace ui {

namespace {

View* findIn(View& v, const std::function<bool(View&)>& match) {
    if (v.isHidden()) {
        return nullptr;
    }
    const auto& subs = v.subviews();
    for (auto it = subs.rbegin(); it != subs.rend(); ++it) {
        if (View* found = findIn(**it, match)) {
            return found;
        }
    }
    return match(v) ? &v : nullptr;
}

View* findOnScreen(const std::function<bool(View&)>& match) {
    auto windows = Application::sharedApplication().windows();
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        if (View* v = findIn(**it, match)) {
            return v;
        }
    }
    return nullptr;
}

}  // namespace

OffscreenHost::OffscreenHost(double scale) : scale_(scale > 1.5 ? 2 : 1) {
    Application::sharedApplication().reset();
    Animator::shared().setMode(Animator::Mode::Immediate);
    Screen::mainScreen().setScale(scale_);
    Device::currentDevice().reset();
    Pasteboard::generalPasteboard().reset();
}

OffscreenHost::~OffscreenHost() {
    Application::sharedApplication().reset();
    Screen::mainScreen().setScale(1);
}

void OffscreenHost::update() {
    Application::sharedApplication().updateNow();
}

ImagePtr OffscreenHost::renderScreen() {
    update();
    return renderScreenImage(scale_);
}

ImagePtr renderScreenImage(double scale) {
    return renderScreenImageInRect(scale, Screen::mainScreen().bounds());
}

ImagePtr renderScreenImageInRect(double scale, const Rect& rect) {
    gfx::ImageContext ic(rect.size, scale, true);
    drawScreenInRect(ic.context(), rect);
    return ic.makeImage();
}

void drawScreenInRect(gfx::GraphicsContext& ctx, const Rect& rect) {
    ctx.saveGState();
    ctx.translate(-rect.x(), -rect.y());
    ctx.clipToRect(rect);
    ctx.setFillColor(Color::blackColor());
    ctx.fillRect(rect);
    for (auto& w : Application::sharedApplication().windows()) {
        const Rect f = w->frame();
        ctx.saveGState();
        ctx.translate(f.x(), f.y());
        w->renderInContext(ctx);
        ctx.restoreGState();
    }
    ctx.restoreGState();
}

ImagePtr OffscreenHost::renderView(View& view) {
    update();
    view.layoutIfNeeded();
    gfx::ImageContext ic(view.bounds().size, scale_);
    view.renderInContext(ic.context());
    return ic.makeImage();
}

bool OffscreenHost::writePNG(const std::string& path) {
    auto image = renderScreen();
    return image && image->writePNG(path);
}

void OffscreenHost::touchDown(Point p, int id) {
    update();
    Application::sharedApplication().sendTouch(id, TouchPhase::Began, p);
}

void OffscreenHost::touchMove(Point p, int id) {
    update();
    Application::sharedApplication().sendTouch(id, TouchPhase::Moved, p);
}

void OffscreenHost::touchUp(Point p, int id) {
    update();
    Application::sharedApplication().sendTouch(id, TouchPhase::Ended, p);
}

void OffscreenHost::touchCancel(int id) {
    Application::sharedApplication().sendTouch(id, TouchPhase::Cancelled, Point{});
}

void OffscreenHost::tap(Point p) {
    touchDown(p);
    touchUp(p);
}

void OffscreenHost::drag(Point from, Point to, int steps) {
    touchDown(from);
    steps = std::max(1, steps);
    for (int i = 1; i <= steps; ++i) {
        const double t = static_cast<double>(i) / steps;
        touchMove({from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t});
    }
    touchUp(to);
}

Point OffscreenHost::screenPointOfView(const View& view) const {
    const Rect b = view.bounds();
    const Point inWindow = view.convertPointToView(b.center(), nullptr);
    const Window* w = view.window();
    const Rect f = w ? w->frame() : Rect();
    return {inWindow.x + f.x(), inWindow.y + f.y()};
}

bool OffscreenHost::tapView(const View& view) {
    update();
    if (!view.window()) {
        return false;
    }
    for (const View* v = &view; v; v = v->superview()) {
        if (v->isHidden()) {
            return false;
        }
    }
    tap(screenPointOfView(view));
    return true;
}

bool OffscreenHost::tapViewWithAccessibilityLabel(const std::string& label) {
    View* v = findViewWithAccessibilityLabel(label);
    return v && tapView(*v);
}

View* OffscreenHost::findViewWithAccessibilityLabel(const std::string& label) const {
    const_cast<OffscreenHost*>(this)->update();
    return findOnScreen([&](View& v) { return v.accessibilityLabel() == label; });
}

View* OffscreenHost::findViewWithTag(int tag) const {
    const_cast<OffscreenHost*>(this)->update();
    return findOnScreen([&](View& v) { return v.tag() == tag; });
}

void OffscreenHost::typeText(const std::string& text) {
    Keyboard::shared().typeText(text);
}
void OffscreenHost::pressReturn() {
    Keyboard::shared().pressReturn();
}
void OffscreenHost::pressBackspace() {
    Keyboard::shared().pressBackspace();
}
void OffscreenHost::shake() {
    Application::sharedApplication().sendShake();
}

}  // namespace ui

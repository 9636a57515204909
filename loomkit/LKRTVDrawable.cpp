/*
 * Keeps the state that drawables share in one process-wide record: the control that holds the
 * keyboard, the action runner and the table of kit images. Actions handed to runActions first make
 * the held control resign, then go to the runner. LKRTVCoord turns doubles into the tree's 16-bit
 * coordinates, and the drawing methods here are defaults for subclasses to override.
 */
#include "loomkit/LKRTVDrawable.h"

#include <cmath>
#include <map>

#include "loomkit/tessaform/LKRTAction.h"
#include "platform/ui/View.h"

namespace {

struct ClassSlots {
    std::shared_ptr<ui::View> firstResponder;
    // Page actions run through the page framework unless a runner is set.
    LKRTVDrawable::ActionRunner runner = [](const LKRTActionList& actions) {
        LKRTAction::doActions(actions);
    };
    std::map<std::string, gfx::ImagePtr> images;
};

ClassSlots& slots() {
    static ClassSlots* s = new ClassSlots();  // kept for the life of the process
    return *s;
}

}  // namespace

uint16_t LKRTVCoord(double value) {
    // The negated test catches NaN because every ordered comparison with NaN is false; casting NaN
    // or an out-of-range double would be undefined. 12.9 gives 12, -3 gives 0 and 70000 gives
    // 65535.
    if (!(value > 0)) {
        return 0;  // negative, zero and NaN
    }
    if (value >= 65535.0) {
        return 65535;
    }
    return static_cast<uint16_t>(value);
}

void LKRTVSetShadow(gfx::GraphicsContext& ctx, double dx, double dy, double blur,
                    const gfx::Color& color) {
    ctx.setShadowWithColor(gfx::Size{dx, -dy}, blur, color);
}

void LKRTVDrawable::drawRect(const gfx::Rect&, gfx::GraphicsContext&, int32_t, int32_t, int32_t,
                             uint8_t) {}

void LKRTVDrawable::logIntoFile(std::FILE* file) const {
    std::fputs("<div>ERROR: abstract drawable</div>\n", file);
}

void LKRTVDrawable::setFirstResponder(std::shared_ptr<ui::View> control) {
    slots().firstResponder = std::move(control);
}

void LKRTVDrawable::resignFirstResponder() {
    // The slot is emptied before the control resigns, because a handler for the end of editing may
    // itself call setFirstResponder. The local reference keeps the control alive during the call.
    auto held = std::move(slots().firstResponder);
    slots().firstResponder.reset();
    if (held) {
        held->resignFirstResponder();
    }
}

const std::shared_ptr<ui::View>& LKRTVDrawable::firstResponder() {
    return slots().firstResponder;
}

void LKRTVDrawable::setActionRunner(ActionRunner runner) {
    // A temporary ClassSlots supplies the default runner, so an empty argument restores it.
    slots().runner = runner ? std::move(runner) : ClassSlots().runner;
}

void LKRTVDrawable::runActions(const std::optional<LKRTActionList>& actions) {
    resignFirstResponder();
    if (actions && slots().runner) {
        slots().runner(*actions);
    }
}

gfx::ImagePtr LKRTVDrawable::kitImage(const std::string& name) {
    auto& images = slots().images;
    auto it = images.find(name);
    if (it == images.end()) {
        // The result is stored even when it is null, so a name that failed is not tried again.
        it = images.emplace(name, gfx::Image::imageNamed("loomKit/" + name)).first;
    }
    return it->second;
}

gfx::ImagePtr LKRTVDrawable::checkmark(uint8_t flags) {
    return kitImage((flags & LKRTVDrawHighlighted) ? "check-active.png" : "check.png");
}

gfx::ImagePtr LKRTVDrawable::submenuArrow(uint8_t flags) {
    return kitImage((flags & LKRTVDrawHighlighted) ? "arrow-white.png" : "arrow-darkgray.png");
}

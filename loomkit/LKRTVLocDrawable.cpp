#include "loomkit/LKRTVLocDrawable.h"

#include <cmath>

#include "loomkit/LKRichTextView.h"
#include "loomkit/TessaformAppDelegate.h"
#include "platform/gfx/Text.h"

namespace {

void place(const std::shared_ptr<ui::View>& view, const gfx::Rect& frame) {
    if (view) {
        view->setFrame(frame);
        view->setNeedsDisplay();
    }
}

}  // namespace

double LKRTVLocationParts::locationX(int32_t xOffset) const {
    const double caption =
        locationLabel_ ? gfx::sizeWithFont(locationLabel_->text(), locationLabel_->font()).width
                       : 0;
    return std::trunc(xOffset + x() + caption);
}

void LKRTVLocDrawable::drawRect(const gfx::Rect&, gfx::GraphicsContext&, int32_t xOffset,
                                int32_t yOffset, int32_t, uint8_t) {
    const double vy = yOffset + y();
    place(locationLabel(), gfx::Rect(xOffset, vy + 5, width(), height()));
    place(location_, gfx::Rect(locationX(xOffset), vy + 5, width(), height()));
}

LKRTVLocPicDrawable::~LKRTVLocPicDrawable() {
    if (location_) {
        location_->setDelegate(nullptr);
    }
}

void LKRTVLocPicDrawable::setLocation(std::shared_ptr<ui::TextField> field) {
    if (location_) {
        location_->setDelegate(nullptr);
    }
    location_ = std::move(field);
    if (location_) {
        location_->setDelegate(this);
    }
}

void LKRTVLocPicDrawable::drawRect(const gfx::Rect&, gfx::GraphicsContext&, int32_t xOffset,
                                   int32_t yOffset, int32_t, uint8_t) {
    const double vy = yOffset + y();
    place(locationLabel(), gfx::Rect(xOffset, vy + 5, width(), height()));
    place(changeButton_, gfx::Rect(double(width()) - 25, vy + 5, 30, height()));
    place(location_, gfx::Rect(locationX(xOffset), vy + 5, double(width()) - 90, height()));
}

void LKRTVLocPicDrawable::showLocationList() {
    if (view() && view()->appDelegate()) {
        view()->appDelegate()->pushPage(modelRef_);
    }
}

bool LKRTVLocPicDrawable::textFieldShouldReturn(ui::TextField& field) {
    field.resignFirstResponder();
    return true;
}

void LKRTVLocPicDrawable::textFieldDidEndEditing(ui::TextField& field) {
    if (model_) {
        model_->updateRef(modelRef_, field.text());
    }
}

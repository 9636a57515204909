#include "loomkit/LKRTVLocDrawable.h"

#include <cmath>

#include "loomkit/LKRichTextView.h"
#include "loomkit/TessaformAppDelegate.h"
#include "platform/gfx/Text.h"

namespace {

// The width of the caption's text in the caption label's font.
double captionWidth(const std::shared_ptr<ui::Label>& caption) {
    return caption ? gfx::sizeWithFont(caption->text(), caption->font()).width : 0;
}

void place(const std::shared_ptr<ui::View>& view, const gfx::Rect& frame) {
    if (view) {
        view->setFrame(frame);
        view->setNeedsDisplay();
    }
}

}  // namespace

void LKRTVLocDrawable::drawRect(const gfx::Rect&, gfx::GraphicsContext&, int32_t xOffset,
                                int32_t yOffset, int32_t, uint8_t) {
    const double vy = yOffset + y();
    place(locationLabel_, gfx::Rect(xOffset, vy + 5, width(), height_));
    place(location_, gfx::Rect(std::trunc(xOffset + x() + captionWidth(locationLabel_)), vy + 5,
                               width(), height_));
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
    place(locationLabel_, gfx::Rect(xOffset, vy + 5, width(), height_));
    place(changeButton_, gfx::Rect(double(width()) - 25, vy + 5, 30, height_));
    place(location_, gfx::Rect(std::trunc(xOffset + x() + captionWidth(locationLabel_)), vy + 5,
                               double(width()) - 90, height_));
}

void LKRTVLocPicDrawable::showLocationList() {
    if (view_ && view_->appDelegate()) {
        view_->appDelegate()->pushPage(modelRef_);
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

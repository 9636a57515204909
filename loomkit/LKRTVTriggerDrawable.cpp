#include "loomkit/LKRTVTriggerDrawable.h"

void LKRTVTriggerDrawable::triggerAction(const LKRTVTriggerInfo&) {
    runActions(actions_);
}

void LKRTVTriggerDrawable::drawRect(const gfx::Rect&, gfx::GraphicsContext&, int32_t xOffset,
                                    int32_t yOffset, int32_t, uint8_t) {
    if (button_) {
        button_->setFrame(gfx::Rect(xOffset + x(), yOffset + y(), width(), height_));
        button_->setNeedsDisplay();
    }
}

void LKRTVTriggerDrawable::logIntoFile(std::FILE* file) const {
    const std::string title = button_ ? button_->titleForState(ui::ControlStateNormal) : "";
    std::fprintf(file, "<br/>[ %s ]", title.c_str());
}

void LKRTVSubmitDrawable::triggerAction(const LKRTVTriggerInfo&) {
    resignFirstResponder();
    submit();
}

void LKRTVSubmitDrawable::submit() {
    if (!model_) {
        return;
    }
    if (const auto submission = model_->submission()) {
        submission->submitDataForModel(model_);
    }
}

#pragma once
// LKRTVTriggerDrawable: a button of a form page, a native button that the
// drawable frames in view coordinates when drawn; its tap (wired by the
// view) runs the trigger's page actions. LKRTVSubmitDrawable is the submit
// button: its tap hands the page model to the model's submission.

#include <string>

#include "loomkit/LKRTModel.h"
#include "loomkit/LKRTVDrawable.h"
#include "platform/ui/Button.h"

class LKRTVTriggerDrawable : public LKRTVDrawable {
  public:
    uint16_t height() const override { return height_; }
    void setHeight(double height) override { height_ = LKRTVCoord(height); }
    const std::shared_ptr<ui::Button>& button() const { return button_; }
    void setButton(std::shared_ptr<ui::Button> button) { button_ = std::move(button); }
    uint8_t triggerClass() const { return triggerClass_; }
    void setTriggerClass(uint8_t c) { triggerClass_ = c; }
    const LKRTActionList& actions() const { return actions_; }
    void setActions(LKRTActionList actions) { actions_ = std::move(actions); }
    const std::string& hint() const { return hint_; }
    void setHint(std::string hint) { hint_ = std::move(hint); }
    const std::string& help() const { return help_; }
    void setHelp(std::string help) { help_ = std::move(help); }

    // Runs the actions.
    void triggerAction(const LKRTVTriggerInfo& info) override;
    void drawRect(const gfx::Rect& rect, gfx::GraphicsContext& ctx, int32_t xOffset,
                  int32_t yOffset, int32_t chunkOffset, uint8_t flags) override;
    void logIntoFile(std::FILE* file) const override;

  private:
    uint16_t height_ = 0;
    std::shared_ptr<ui::Button> button_;
    uint8_t triggerClass_ = 0;
    LKRTActionList actions_;
    std::string hint_;
    std::string help_;
};

class LKRTVSubmitDrawable : public LKRTVTriggerDrawable {
  public:
    const std::shared_ptr<LKRTModel>& model() const { return model_; }
    void setModel(std::shared_ptr<LKRTModel> model) { model_ = std::move(model); }

    // Submits the model.
    void triggerAction(const LKRTVTriggerInfo& info) override;
    // Hands the model to its submission (nothing without either).
    void submit();

  private:
    std::shared_ptr<LKRTModel> model_;
};

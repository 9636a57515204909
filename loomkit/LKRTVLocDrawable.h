#pragma once
// LKRTVLocDrawable: a location field of a form: a caption label and the
// location text (in red) beside it, both native labels framed in view
// coordinates when drawn. LKRTVLocPicDrawable is the location picker: its
// location is an editable text field whose text is stored in the model
// when editing ends, and a change button opens the list of locations (the
// page named by the control's reference).

#include <string>

#include "loomkit/LKRTModel.h"
#include "loomkit/LKRTVDrawable.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/TextField.h"

class LKRichTextView;

// What both location drawables have: their view, height and caption label.
class LKRTVLocationParts : public LKRTVDrawable {
  public:
    LKRichTextView* view() const { return view_; }
    void setView(LKRichTextView* view) { view_ = view; }
    uint16_t height() const override { return height_; }
    void setHeight(double height) override { height_ = LKRTVCoord(height); }
    const std::shared_ptr<ui::Label>& locationLabel() const { return locationLabel_; }
    void setLocationLabel(std::shared_ptr<ui::Label> label) { locationLabel_ = std::move(label); }

  protected:
    // The x of the location: after the caption's text.
    double locationX(int32_t xOffset) const;

  private:
    LKRichTextView* view_ = nullptr;
    uint16_t height_ = 0;
    std::shared_ptr<ui::Label> locationLabel_;
};

class LKRTVLocDrawable : public LKRTVLocationParts {
  public:
    const std::shared_ptr<ui::Label>& location() const { return location_; }
    void setLocation(std::shared_ptr<ui::Label> label) { location_ = std::move(label); }

    void drawRect(const gfx::Rect& rect, gfx::GraphicsContext& ctx, int32_t xOffset,
                  int32_t yOffset, int32_t chunkOffset, uint8_t flags) override;
    void logIntoFile(std::FILE* file) const override { std::fputs("[Location]", file); }

  private:
    std::shared_ptr<ui::Label> location_;
};

class LKRTVLocPicDrawable : public LKRTVLocationParts, public ui::TextFieldDelegate {
  public:
    ~LKRTVLocPicDrawable() override;

    const std::shared_ptr<ui::TextField>& location() const { return location_; }
    void setLocation(std::shared_ptr<ui::TextField> field);
    const std::shared_ptr<ui::Button>& changeButton() const { return changeButton_; }
    void setChangeButton(std::shared_ptr<ui::Button> button) { changeButton_ = std::move(button); }
    const std::shared_ptr<LKRTModel>& model() const { return model_; }
    void setModel(std::shared_ptr<LKRTModel> model) { model_ = std::move(model); }
    const std::string& modelRef() const { return modelRef_; }
    void setModelRef(std::string ref) { modelRef_ = std::move(ref); }

    void drawRect(const gfx::Rect& rect, gfx::GraphicsContext& ctx, int32_t xOffset,
                  int32_t yOffset, int32_t chunkOffset, uint8_t flags) override;
    void logIntoFile(std::FILE* file) const override { std::fputs("[Location Picker]", file); }
    // Opens the list of locations.
    void showLocationList();

    bool textFieldShouldReturn(ui::TextField& field) override;
    void textFieldDidEndEditing(ui::TextField& field) override;

  private:
    std::shared_ptr<ui::TextField> location_;
    std::shared_ptr<ui::Button> changeButton_;
    std::shared_ptr<LKRTModel> model_;
    std::string modelRef_;
};

#pragma once
// LKRTVInputDrawable: a one-line text input of a form: an optional label
// on the left (30% of the room), the native text field beside it, and
// separator lines along its top and bottom. Its total height is the
// field's font leading + 20, computed once. Editing makes the field the
// kit's first responder; the return key ends editing, and the text is then
// stored in the model under the control's reference.

#include <optional>

#include "loomkit/LKRTVControlDrawable.h"
#include "platform/ui/TextField.h"

class LKRTVInputDrawable : public LKRTVControlDrawable, public ui::TextFieldDelegate {
  public:
    ~LKRTVInputDrawable() override;

    LKRichTextView* view() const { return view_; }
    void setView(LKRichTextView* view) { view_ = view; }
    const std::optional<std::string>& label() const { return label_; }
    void setLabel(std::optional<std::string> label) { label_ = std::move(label); }
    const std::shared_ptr<ui::TextField>& input() const { return input_; }
    void setInput(std::shared_ptr<ui::TextField> input);

    uint16_t totalHeight() const override;
    void drawRect(const gfx::Rect& rect, gfx::GraphicsContext& ctx, int32_t xOffset,
                  int32_t yOffset, int32_t chunkOffset, uint8_t flags) override;
    void logIntoFile(std::FILE* file) const override { std::fputs("[INPUT]", file); }
    LKRTVLineKind lineKind() const override { return LKRTVLineKind::Input; }

    void textFieldDidBeginEditing(ui::TextField& field) override;
    bool textFieldShouldReturn(ui::TextField& field) override;
    void textFieldDidEndEditing(ui::TextField& field) override;

  private:
    LKRichTextView* view_ = nullptr;
    std::optional<std::string> label_;
    std::shared_ptr<ui::TextField> input_;
};

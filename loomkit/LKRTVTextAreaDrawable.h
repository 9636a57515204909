#pragma once
// LKRTVTextAreaDrawable: a multi-line text of a form, shown on the page
// under an optional label and edited on a screen of its own (the page
// named popupName, registered by the view): a tap opens it. The page shows
// the model's text of the control's reference, or the placeholder in light
// grey while that text is empty. Total height: the label's line (default
// 14 leading + 5) or 5, plus the stored height, plus 5.

#include <optional>

#include "loomkit/LKRTVControlDrawable.h"

class LKRTVTextAreaDrawable : public LKRTVControlDrawable {
  public:
    LKRichTextView* view() const { return view_; }
    void setView(LKRichTextView* view) { view_ = view; }
    const std::optional<std::string>& label() const { return label_; }
    void setLabel(std::optional<std::string> label) { label_ = std::move(label); }
    const std::string& popupName() const { return popupName_; }
    void setPopupName(std::string name) { popupName_ = std::move(name); }
    const std::string& placeHolder() const { return placeHolder_; }
    void setPlaceHolder(std::string text) { placeHolder_ = std::move(text); }

    bool hasTrigger() const override { return true; }
    // Opens the editor page.
    void triggerAction(const LKRTVTriggerInfo& info) override;
    uint16_t totalHeight() const override;
    void drawRect(const gfx::Rect& rect, gfx::GraphicsContext& ctx, int32_t xOffset,
                  int32_t yOffset, int32_t chunkOffset, uint8_t flags) override;
    void logIntoFile(std::FILE* file) const override { std::fputs("<div>[Textarea]</div>", file); }

    // The face the text is shown in on the page and in the editor.
    static gfx::Font typewriterFont(double size);

  private:
    LKRichTextView* view_ = nullptr;
    std::optional<std::string> label_;
    std::string popupName_;
    std::string placeHolder_;
};

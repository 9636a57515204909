#pragma once
// LKRTVSelectOneDrawable: a single choice of a form: the control's title
// (nameLabel) on the left, the chosen item's name (valueLabel) on the
// right, and a sub-menu arrow; a tap opens the chooser page (popupName,
// registered by the view), which calls selectItem with the chosen index.
// The value takes the room its text needs up to half the width; the title
// gets the rest. Total height: bold-16 leading + 20, computed once.

#include <vector>

#include "loomkit/LKRTVControlDrawable.h"
#include "loomkit/LKRTVSelectItem.h"
#include "platform/ui/Label.h"

class LKRTVSelectOneDrawable : public LKRTVControlDrawable {
  public:
    using Items = std::vector<std::shared_ptr<LKRTVSelectItem>>;

    LKRichTextView* view() const { return view_; }
    void setView(LKRichTextView* view) { view_ = view; }
    const std::shared_ptr<ui::Label>& nameLabel() const { return nameLabel_; }
    void setNameLabel(std::shared_ptr<ui::Label> label) { nameLabel_ = std::move(label); }
    const std::shared_ptr<ui::Label>& valueLabel() const { return valueLabel_; }
    void setValueLabel(std::shared_ptr<ui::Label> label) { valueLabel_ = std::move(label); }
    const Items& items() const { return items_; }
    void setItems(Items items) { items_ = std::move(items); }
    const std::string& popupName() const { return popupName_; }
    void setPopupName(std::string name) { popupName_ = std::move(name); }

    bool hasTrigger() const override { return true; }
    // Opens the chooser page.
    void triggerAction(const LKRTVTriggerInfo& info) override;
    uint16_t totalHeight() const override;
    void drawRect(const gfx::Rect& rect, gfx::GraphicsContext& ctx, int32_t xOffset,
                  int32_t yOffset, int32_t chunkOffset, uint8_t flags) override;
    void logIntoFile(std::FILE* file) const override { std::fputs("<div>[Select]</div>", file); }
    // Shows and stores the item at `index`; an index past the end changes nothing.
    void selectItem(size_t index);

  private:
    LKRichTextView* view_ = nullptr;
    std::shared_ptr<ui::Label> nameLabel_;
    std::shared_ptr<ui::Label> valueLabel_;
    Items items_;
    std::string popupName_;
};

#pragma once
// LKRTVSelectDrawable: a multiple choice of a form: an optional label line,
// then one row per item with its name and, by style, a check mark toggled
// by tapping the row (1), a native switch (2), or a check mark shown only
// (any other style). Every change stores all items in the model under the
// control's reference. Rows are bold-16 leading + 20 high; the label line
// default-14 leading + 6.

#include <optional>
#include <vector>

#include "loomkit/LKRTVControlDrawable.h"
#include "loomkit/LKRTVSelectItem.h"

class LKRTVSelectDrawable : public LKRTVControlDrawable {
  public:
    using Items = std::vector<std::shared_ptr<LKRTVSelectItem>>;

    LKRichTextView* view() const { return view_; }
    void setView(LKRichTextView* view) { view_ = view; }
    const std::optional<std::string>& label() const { return label_; }
    void setLabel(std::optional<std::string> label) { label_ = std::move(label); }
    const Items& items() const { return items_; }
    void setItems(Items items) { items_ = std::move(items); }
    uint8_t style() const { return style_; }
    void setStyle(uint8_t style) { style_ = style; }
    uint16_t touchedY() const { return touchedY_; }

    double rowHeight() const;
    double labelHeight() const;
    bool hasTrigger() const override { return style_ == 1; }
    // Toggles the tapped row (style 1).
    void triggerAction(const LKRTVTriggerInfo& info) override;
    void touched(const LKRTVTriggerInfo* info) override;
    uint16_t totalHeight() const override;
    void drawRect(const gfx::Rect& rect, gfx::GraphicsContext& ctx, int32_t xOffset,
                  int32_t yOffset, int32_t chunkOffset, uint8_t flags) override;
    // A switch moved: every switch's state into its item, all stored.
    void switchMoved();

  private:
    void store();

    LKRichTextView* view_ = nullptr;
    std::optional<std::string> label_;
    Items items_;
    uint8_t style_ = 0;
    uint16_t touchedY_ = 0;
};

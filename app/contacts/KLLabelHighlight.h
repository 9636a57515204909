#pragma once
// A label that, while it asks for attention, draws its text in white on a
// right-aligned pill of its text colour near its bottom edge; otherwise it
// draws as a plain label. Main thread.

#include "platform/ui/Label.h"

class KLLabelHighlight : public ui::Label {
  public:
    using ui::Label::Label;

    bool getsAttention() const { return getsAttention_; }
    void setGetsAttention(bool on);

    // The pill's rectangle for the current text and bounds.
    ui::Rect pillRect() const;

    void drawRect(ui::GraphicsContext& ctx, const ui::Rect& rect) override;

  private:
    bool getsAttention_ = false;
};

#pragma once
// LKTextAreaView: the text view of the kit's text editor screen, drawn on
// a white box with corners of radius 8 and a light grey outline.

#include "platform/ui/TextView.h"

class LKTextAreaView : public ui::TextView {
  public:
    using ui::TextView::TextView;
    void drawRect(gfx::GraphicsContext& ctx, const gfx::Rect& rect) override;
};

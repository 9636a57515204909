#pragma once
// A view that tiles its pattern image over what it draws, and draws
// nothing without one. Main thread.

#include "platform/ui/View.h"

class KLBackgroundPatternImageView : public ui::View {
  public:
    using ui::View::View;

    const ui::ImagePtr& backgroundPatternImage() const { return pattern_; }
    void setBackgroundPatternImage(ui::ImagePtr image);

    void drawRect(ui::GraphicsContext& ctx, const ui::Rect& rect) override;

  private:
    ui::ImagePtr pattern_;
};

#pragma once
// A view that draws its image scaled into its bounds. Main thread.

#include "platform/ui/View.h"

class KLBackgroundImageView : public ui::View {
  public:
    using ui::View::View;

    const ui::ImagePtr& image() const { return image_; }
    void setImage(ui::ImagePtr image);

    void drawRect(ui::GraphicsContext& ctx, const ui::Rect& rect) override;

  private:
    ui::ImagePtr image_;
};

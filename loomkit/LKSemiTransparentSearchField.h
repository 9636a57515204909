#pragma once
// A search field drawn over a picture (the contact chooser's): the bundle
// image "searchfield_background.png" fills the area drawn, the text and the
// placeholder "Search" (localised) stand in from the picture's magnifier,
// in the system font of 18 points shrinking to fit, and the clear button
// shows while editing, 12 points left of its usual place. The field
// stretches with its container's width. Main thread only.

#include <string>

#include "platform/ui/TextField.h"

class LKSemiTransparentSearchField : public ui::TextField {
  public:
    explicit LKSemiTransparentSearchField(const ui::Rect& frame = ui::Rect());

    // The background picture; null draws none.
    const ui::ImagePtr& image() const { return image_; }
    void setImage(ui::ImagePtr image);

    // The picture, then the field's text over it.
    void drawRect(ui::GraphicsContext& ctx, const ui::Rect& rect) override;
    // (x + 38, y + 12, w - 78, h - 8) of the bounds.
    ui::Rect textRectForBounds(const ui::Rect& bounds) const override;
    ui::Rect editingRectForBounds(const ui::Rect& bounds) const override;
    ui::Rect clearButtonRectForBounds(const ui::Rect& bounds) const override;

  private:
    ui::ImagePtr image_;
};

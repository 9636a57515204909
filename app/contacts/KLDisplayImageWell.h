#pragma once
// A button that shows a display image as a rounded thumbnail under its
// overlays, rendered as its normal background image whenever the image,
// style or flags change.
//
// Style 0, the thumbnail: a 72-point canvas, corner radius 6, the inset
// overlay; while editable the edit overlay too, and the title "Edit".
// Style 2, the picker: a 56-point canvas with the picture in (4, 4, 48,
// 48), radius 4, the picker overlay; while selected the selection overlay
// too. A portrait picture fills the width and is cut at the bottom; a
// landscape one fills the height, centred; without a picture the default
// display image fills the rectangle. Main thread.

#include "platform/ui/Button.h"

class KLDisplayImageWell : public ui::Button {
  public:
    enum Style : int { kStyleThumbnail = 0, kStylePicker = 2 };

    explicit KLDisplayImageWell(const ui::Rect& frame = ui::Rect());

    const ui::ImagePtr& image() const { return image_; }
    void setImage(ui::ImagePtr image);
    int style() const { return style_; }
    void setStyle(int style);
    bool showsAsEditable() const { return showsAsEditable_; }
    void setShowsAsEditable(bool on);
    bool showsAsSelected() const { return showsAsSelected_; }
    void setShowsAsSelected(bool on);

    // Where the picture goes in the style's image rectangle (it may reach
    // beyond it; the rendering clips).
    static ui::Rect pictureRect(ui::Size picture, const ui::Rect& imageRect);
    // The rendering of the current state.
    ui::ImagePtr renderContentImages() const;

  private:
    void render();

    ui::ImagePtr image_;
    int style_ = kStyleThumbnail;
    bool showsAsEditable_ = false;
    bool showsAsSelected_ = false;
};

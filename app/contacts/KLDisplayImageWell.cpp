/*
 * Composes a button's background bitmap from the current picture, style and flags. The setters
 * ignore a value equal to the stored one and otherwise store it and call render(), so the
 * background follows the fields. Rendering looks up the style's geometry, has KLDrawingUtilities
 * draw the clipped picture, then lays the overlays on top.
 */
#include "app/contacts/KLDisplayImageWell.h"

#include "app/contacts/KLDrawingUtilities.h"
#include "platform/gfx/ImageContext.h"
#include "platform/os/Bundle.h"
#include "platform/ui/Screen.h"

namespace {

// The canvas is the bitmap's size in points; the picture is clipped to imageRect, and radius
// rounds that rectangle rather than the canvas.
struct StyleGeometry {
    ui::Size canvas;
    ui::Rect imageRect;
    double radius;
};

StyleGeometry geometryFor(int style) {
    if (style == KLDisplayImageWell::kStylePicker) {
        return {{56, 56}, ui::Rect(4, 4, 48, 48), 4};
    }
    // Any style value other than the picker's ends here, so an unlisted int passed to setStyle
    // draws as a thumbnail.
    return {{72, 72}, ui::Rect(0, 0, 72, 72), 6};
}

// An image missing from the bundle is skipped. With caps of 0 the image is scaled as a whole;
// otherwise its edges keep their size and the middle stretches.
void drawNamed(ui::GraphicsContext& ctx, const char* name, const ui::Rect& r, int caps = 0) {
    if (auto image = ui::Image::imageNamed(name)) {
        (caps ? image->stretchableImage(caps, caps) : image)->drawInRect(ctx, r);
    }
}

}  // namespace

KLDisplayImageWell::KLDisplayImageWell(const ui::Rect& frame) : ui::Button(frame) {
    titleLabel().setFont(ui::Font::boldSystemFontOfSize(13));
    setTitleColor(ui::Color::whiteColor(), ui::ControlStateNormal);
    setContentVerticalAlignment(ui::ControlContentVerticalAlignment::Bottom);
    setContentHorizontalAlignment(ui::ControlContentHorizontalAlignment::Center);
    setTitleEdgeInsets(ui::EdgeInsets{-1, 0, 1, 0});
    // The setters return early for values that equal the defaults, so the first background has to
    // be drawn here.
    render();
}

void KLDisplayImageWell::setImage(ui::ImagePtr image) {
    // Compares pointers, not pixels: another object with the same content renders again.
    if (image == image_) {
        return;
    }
    image_ = std::move(image);
    render();
}

void KLDisplayImageWell::setStyle(int style) {
    if (style == style_) {
        return;
    }
    style_ = style;
    render();
}

void KLDisplayImageWell::setShowsAsEditable(bool on) {
    if (on == showsAsEditable_) {
        return;
    }
    showsAsEditable_ = on;
    setTitle(on ? os::localized("Edit") : std::string(), ui::ControlStateNormal);
    render();
}

void KLDisplayImageWell::setShowsAsSelected(bool on) {
    if (on == showsAsSelected_) {
        return;
    }
    showsAsSelected_ = on;
    render();
}

// With a 72 by 72 imageRect, a 100 by 200 picture becomes 72 by 144 from the top edge, and a 200
// by 100 one becomes 144 by 72 starting at x = -36. The first test also keeps zero sizes out of
// the divisions.
ui::Rect KLDisplayImageWell::pictureRect(ui::Size picture, const ui::Rect& imageRect) {
    const double w = picture.width;
    const double h = picture.height;
    if (w <= 0 || h <= 0 || w == h) {
        return imageRect;
    }
    if (w < h) {
        return ui::Rect(imageRect.origin.x, imageRect.origin.y, imageRect.size.width,
                        h * imageRect.size.width / w);
    }
    const double width = w * imageRect.size.height / h;
    return ui::Rect(imageRect.origin.x + (imageRect.size.width - width) / 2, imageRect.origin.y,
                    width, imageRect.size.height);
}

ui::ImagePtr KLDisplayImageWell::renderContentImages() const {
    const StyleGeometry g = geometryFor(style_);
    gfx::ImageContext ic(g.canvas, ui::Screen::mainScreen().scale());
    auto& ctx = ic.context();
    const ui::Rect& r = g.imageRect;
    KLDrawingUtilities::drawRoundedPicture(ctx, r, g.radius, image_,
                                           image_ ? pictureRect(image_->size(), r) : r);

    const ui::Rect canvas(0, 0, g.canvas.width, g.canvas.height);
    if (style_ == kStylePicker) {
        // Drawn over the full canvas, so it also covers the 4-point margin around the picture.
        drawNamed(ctx, "imagePicker_overlay.png", canvas);
        if (showsAsSelected_) {
            drawNamed(ctx, "imagePicker_selected.png", canvas);
        }
    } else {
        drawNamed(ctx, "thumb_inset_overlay.png", r, 4);
        if (showsAsEditable_) {
            drawNamed(ctx, "thumb_edit_overlay.png", r);
        }
    }
    return ic.makeImage();
}

void KLDisplayImageWell::render() {
    setBackgroundImage(renderContentImages(), ui::ControlStateNormal);
}

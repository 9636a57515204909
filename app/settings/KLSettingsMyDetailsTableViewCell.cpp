/*
 * Lays out a two-line cell with a picture button at the left. The image well serves as an
 * offscreen renderer: setImage gives it the picture, takes back the rendered result and puts that
 * on the button, which is what the user sees and taps.
 */
#include "app/settings/KLSettingsMyDetailsTableViewCell.h"

#include "app/model/UIImage+KLAdditions.h"

KLSettingsMyDetailsTableViewCell::KLSettingsMyDetailsTableViewCell(
    const std::string& reuseIdentifier)
    : ui::TableViewCell(ui::TableViewCellStyle::Subtitle, reuseIdentifier),
      well_(std::make_shared<KLDisplayImageWell>(ui::Rect(10, 10, 60, 60))),
      button_(std::make_shared<ui::Button>(ui::Rect(-1, -1, 84, 81), ui::ButtonType::Custom)) {
    setAccessoryType(ui::TableViewCellAccessoryType::DisclosureIndicator);
    button_->setBackgroundImage(ui::Image::imageNamed("display_image_gradient_back.png"),
                                ui::ControlStateNormal);
    button_->setBackgroundImage(ui::Image::imageNamed("display_image_gradient_back_down.png"),
                                ui::ControlStateHighlighted);
    button_->setImageEdgeInsets(ui::EdgeInsets{15, 14, 15, 16});
    button_->setAccessibilityLabel("My Display Image");
    contentView().addSubview(well_);
    // Added after the well, so the button lies above it and its frame covers the well's
    // completely.
    contentView().addSubview(button_);
}

void KLSettingsMyDetailsTableViewCell::setImage(const ui::ImagePtr& image) {
    well_->setImage(image);
    well_->setHidden(true);
    auto shown = well_->renderContentImages();
    // When the well renders nothing, the button's image is cleared, so a reused cell does not keep
    // an earlier picture.
    button_->setImage(
        shown ? UIImageKLAdditions::imageScaledToMaximumSize(*shown, ui::Size(64, 64)) : nullptr,
        ui::ControlStateNormal);
}

void KLSettingsMyDetailsTableViewCell::layoutSubviews() {
    // The base class lays out first, so that the frames set below have the last word.
    ui::TableViewCell::layoutSubviews();
    button_->setFrame(ui::Rect(-1, -1, 84, 81));
    well_->setFrame(ui::Rect(10, 10, 60, 60));
    const double w = frame().size.width;
    // Both arrangements centre on y = 40: with a detail text the two labels span 14 to 66, without
    // one the name alone spans 26 to 54. For a width of 320 the name gets 206 and the detail 196.
    if (!detailTextLabel().text().empty()) {
        textLabel().setFrame(ui::Rect(90, 14, w - 114, 28));
        detailTextLabel().setFrame(ui::Rect(90, 42, w - 124, 24));
    } else {
        textLabel().setFrame(ui::Rect(90, 26, w - 114, 28));
    }
}

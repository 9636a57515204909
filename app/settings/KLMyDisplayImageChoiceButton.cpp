/*
 * A control that paints itself in drawRect from three pieces of state: the scaled picture, the
 * caption and the selected flag. Each setter stores its value and asks for a redraw. Painting goes
 * from back to front: white card with shadow, picture clipped to the card, outline, check mark,
 * caption.
 */
#include "app/settings/KLMyDisplayImageChoiceButton.h"

#include <cmath>

#include "app/model/UIImage+KLAdditions.h"
#include "loomkit/LKDrawing.h"
#include "platform/gfx/Text.h"

std::shared_ptr<KLMyDisplayImageChoiceButton> KLMyDisplayImageChoiceButton::buttonWithImage(
    const ui::ImagePtr& image) {
    auto button = std::make_shared<KLMyDisplayImageChoiceButton>();
    button->setImage(image);
    return button;
}

KLMyDisplayImageChoiceButton::KLMyDisplayImageChoiceButton()
    : ui::Control(ui::Rect(0, 0, kWidth, kHeight)) {
    setOpaque(false);
    setBackgroundColor(ui::Color::clearColor());
    setIsAccessibilityElement(true);
}

void KLMyDisplayImageChoiceButton::setTitle(std::string title) {
    title_ = std::move(title);
    setNeedsDisplay();
}

void KLMyDisplayImageChoiceButton::setImage(const ui::ImagePtr& image) {
    // image() later returns this scaled result, which need not be the object passed in. A null
    // image clears the picture and leaves the white card.
    image_ =
        image ? UIImageKLAdditions::imageScaledToMaximumSize(*image, ui::Size(64, 64)) : nullptr;
    setNeedsDisplay();
}

void KLMyDisplayImageChoiceButton::setSelected(bool on) {
    ui::Control::setSelected(on);
    setNeedsDisplay();
}

void KLMyDisplayImageChoiceButton::drawRect(ui::GraphicsContext& ctx, const ui::Rect&) {
    // The 64 point frame starts at 2, which leaves a margin of 2 on both sides of the 68 point
    // width for the outline.
    const auto frame = LKRoundedRectPathCreate(2, 2, 64, 64, 4);
    // The saved state confines the shadow to the card; without the restore the picture and outline
    // would cast it too.
    ctx.saveGState();
    ctx.setShadowWithColor(ui::Size(0, -1), 3, ui::Color::colorWithWhite(0, 0.72));
    ctx.setFillColor(ui::Color::colorWithWhite(1));
    ctx.beginPath();
    ctx.addPath(*frame);
    ctx.fillPath();
    ctx.restoreGState();
    if (image_) {
        ctx.saveGState();
        ctx.beginPath();
        ctx.addPath(*frame);
        ctx.clip();
        const ui::Size s = image_->size();
        // Centres the picture on whole points: at 64 x 47 the y offset is floor(8.5) + 2 = 10 and
        // the x offset is 2.
        image_->drawAtPoint(ctx, ui::Point(std::floor((64 - s.width) / 2) + 2,
                                           std::floor((64 - s.height) / 2) + 2));
        ctx.restoreGState();
    }
    // Filling and clipping use up the current path, so the frame is added again for the outline.
    ctx.beginPath();
    ctx.addPath(*frame);
    if (isSelected()) {
        ctx.setStrokeColor(ui::Color::colorWithWhite(1));
        ctx.setLineWidth(2.5);
        ctx.strokePath();
        if (auto check = ui::Image::imageNamed("display_image_selected_checkmark.png")) {
            // Right edge at 68 and bottom edge at 74, so the mark hangs 8 points below the frame,
            // whose bottom is at 66.
            check->drawAtPoint(ctx, ui::Point(68 - check->size().width, 74 - check->size().height));
        }
    } else {
        ctx.setStrokeColor(ui::Color::colorWithWhite(1, 0.37));
        ctx.setLineWidth(1.5);
        ctx.strokePath();
    }
    ctx.saveGState();
    ctx.setShadowWithColor(ui::Size(0, -1), 1, ui::Color::colorWithWhite(1, 0.52));
    ctx.setFillColor(ui::Color::rgb255(40, 43, 46));
    // At the default width the caption has 58 points; longer text is cut off at the strip's edges.
    ctx.clipToRect(ui::Rect(5, 70, bounds().size.width - 10, 15));
    gfx::drawInRect(ctx, title_, ui::Rect(5, 70, bounds().size.width - 10, 15),
                    ui::Font::boldSystemFontOfSize(11), ui::LineBreakMode::Clip,
                    ui::TextAlignment::Center);
    ctx.restoreGState();
}

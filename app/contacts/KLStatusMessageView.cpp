/*
 * Measures and draws a status message in a speech bubble. Setting a message stores it, fits the
 * frame's height to the text and asks for a redraw; drawRect then paints the shape with its
 * shadow, the gradient, the caption, the text and the link arrow, in that order. Measuring and
 * drawing both use the 13-point system font with word wrap, and a change to one has to be made to
 * the other.
 */
#include "app/contacts/KLStatusMessageView.h"

#include "app/model/KLStatusMessage.h"
#include "platform/gfx/Text.h"
#include "platform/os/Bundle.h"

#include <cmath>

KLStatusMessageView::KLStatusMessageView(const ui::Rect& frame) : ui::Control(frame) {
    // The mask shapes the bubble, so parts of the bounds may stay unpainted and what lies behind
    // must show through.
    setOpaque(false);
}

void KLStatusMessageView::setStatusMessage(std::shared_ptr<KLStatusMessage> message) {
    statusMessage_ = std::move(message);
    // The height is worked out from the width the view has now, so set the width before the
    // message. A later change of width does not measure the text again here.
    ui::Rect f = frame();
    f.size.height = sizeWithStatusMessage(statusMessage_.get()).height;
    setFrame(f);
    if (statusMessage_ && !statusMessage_->url().empty()) {
        setAccessibilityTraits(accessibilityTraits() | ui::AccessibilityTraitLink);
    }
    setNeedsDisplay();
}

ui::Size KLStatusMessageView::sizeWithStatusMessage(const KLStatusMessage* message, double width) {
    const std::string text = message ? message->uneditedText() : std::string();
    // A null message is measured as an empty text. At a width of 320 the text wraps at 275; if it
    // comes out 32 high, the bubble is 68 high. The limit of 112 keeps the bubble to 148 at most.
    const ui::Size size = gfx::sizeWithFont(text, ui::Font::systemFontOfSize(13),
                                            ui::Size{width - 45, 112}, ui::LineBreakMode::WordWrap);
    return ui::Size{width, size.height + 36};
}

ui::Size KLStatusMessageView::sizeWithStatusMessage(const KLStatusMessage* message) const {
    return sizeWithStatusMessage(message, bounds().size.width);
}

void KLStatusMessageView::drawRect(ui::GraphicsContext& ctx, const ui::Rect&) {
    const ui::Rect b = bounds();
    const bool link = statusMessage_ && !statusMessage_->url().empty();
    if (auto mask = ui::Image::imageNamed("bubble_flat_statusmask.png")) {
        // The mask gives the bubble its shape and shadow; a light blue gradient
        // fills it (the two colours swapped while a link is pressed).
        const ui::ImagePtr shape = mask->stretchableImage(30, 26);
        ctx.saveGState();
        ctx.setShadowWithColor({0, -1}, 3, ui::Color::blackColor());
        shape->drawInRect(ctx, b);
        ctx.restoreGState();
        // The shadow falls outside the shape, so it is drawn before this clip, which would cut it
        // off.
        ctx.saveGState();
        ctx.clipToMask(b, *shape);
        const ui::Color top = ui::Color::rgb255(163, 196, 241);
        const ui::Color bottom = ui::Color::rgb255(234, 243, 255);
        const bool pressed = link && isHighlighted();
        // The gradient runs from 3 points below the top to 1 point above the bottom; the two flags
        // fill the strips beyond with the end colours.
        ctx.drawLinearGradient(
            gfx::Gradient(pressed ? std::vector<ui::Color>{bottom, top}
                                  : std::vector<ui::Color>{top, bottom}),
            {0, b.y() + 3}, {0, b.maxY() - 1},
            gfx::GradientDrawsBeforeStartLocation | gfx::GradientDrawsAfterEndLocation);
        ctx.restoreGState();
    }
    ctx.saveGState();
    ctx.setFillColor(ui::Color::rgb255(36, 76, 132));
    ctx.setShadowWithColor({0, -1}, 1, ui::Color::whiteColor());
    gfx::drawAtPoint(ctx, os::localized("Status Message:"), ui::Point{b.origin.x + 22, 8},
                     ui::Font::boldSystemFontOfSize(11));
    ctx.restoreGState();
    if (statusMessage_) {
        ctx.saveGState();
        ctx.setFillColor(ui::Color::blackColor());
        // Taking 36 off the height gives back the measured text height: 68 leaves 32, with 23
        // points above for the caption and 13 below. A link widens the right margin from 10 to 24,
        // because the arrow starts 19 points from the right edge.
        gfx::drawInRect(
            ctx, statusMessage_->uneditedText(),
            ui::Rect(b.origin.x + 22, 23, b.size.width - 22 - (link ? 24 : 10), b.size.height - 36),
            ui::Font::systemFontOfSize(13), ui::LineBreakMode::WordWrap);
        ctx.restoreGState();
    }
    if (link) {
        if (auto arrow = ui::Image::imageNamed("bubble_flat_status_linkarrow.png")) {
            // Rounding down keeps the arrow on a whole point: in a bubble 68 high, an arrow 13
            // high gives 27.5, then 27, and is drawn at 26.
            arrow->drawAtPoint(
                ctx, ui::Point{b.origin.x + b.size.width - 19,
                               std::floor((b.size.height - arrow->size().height) / 2) - 1});
        }
    }
}

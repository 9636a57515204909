/*
 * Shows a status text in a gradient bubble beside the chat's icon and, when the status carries a
 * link, acts as a button for it. The constructor measures the text to set the height and adds
 * touch handlers only if there is a link. Those handlers switch isPressed_, which drawRect reads
 * to flip the gradient, and a touch released inside goes on to openStatusURL.
 */
#include "app/chat/KLInstantMessageStatusView.h"

#include "app/chat/KLChatView.h"
#include "app/chat/KLInstantMessageEnvelopeView.h"
#include "app/chat/KLInstantMessageLayout.h"
#include "app/model/KLStatusMessage.h"
#include "app/model/KLURLsParser.h"
#include "platform/gfx/Text.h"
#include "platform/os/Bundle.h"
#include "platform/ui/Application.h"

namespace {

const ui::Color kTitleColor = ui::Color::colorWithRed(36 / 255.0, 76 / 255.0, 132 / 255.0);

}  // namespace

KLInstantMessageStatusView::KLInstantMessageStatusView(const ui::Rect& frame,
                                                       std::shared_ptr<KLStatusMessage> message)
    : ui::Control(frame), statusMessage_(std::move(message)) {
    const double wv = frame.width();
    const double textWidth = wv - 33 - (hasLink() ? 34 : 20);
    const ui::Size size =
        gfx::sizeWithFont(KLDrawableText(statusMessage_ ? statusMessage_->uneditedText() : ""),
                          ui::Font::systemFontOfSize(13), ui::Size{textWidth, 112});
    // The 36 points are the 23 above the text and 13 below it, which drawRect takes off again to
    // get the text's height. A text 32 points high gives a view of 68.
    setFrame(ui::Rect(frame.x(), frame.y(), wv, 36 + size.height));
    setAutoresizingMask(ui::ViewAutoresizingFlexibleWidth);
    setContentMode(ui::ContentMode::Redraw);
    setOpaque(false);
    setIsAccessibilityElement(true);
    setAccessibilityLabel(os::localized("Status Message"));
    // hasLink reads statusMessage_, already set by the initialiser list. Without a link no handler
    // is added, so isPressed_ stays false.
    if (hasLink()) {
        addTarget(
            this, [this](ui::Control&, const ui::Event*) { setPressed(true); },
            ui::ControlEventTouchDown | ui::ControlEventTouchDragInside);
        addTarget(
            this, [this](ui::Control&, const ui::Event*) { setPressed(false); },
            ui::ControlEventTouchDragOutside);
        addTarget(
            this, [this](ui::Control&, const ui::Event*) { openStatusURL(); },
            ui::ControlEventTouchUpInside);
        setAccessibilityTraits(accessibilityTraits() | ui::AccessibilityTraitLink);
    }
}

bool KLInstantMessageStatusView::hasLink() const {
    return statusMessage_ && !statusMessage_->url().empty();
}

std::string KLInstantMessageStatusView::accessibilityValue() const {
    return statusMessage_ ? statusMessage_->text() : "";
}

void KLInstantMessageStatusView::setPressed(bool on) {
    // Drag events repeat while the finger moves, so only a real change asks for a redraw.
    if (isPressed_ != on) {
        isPressed_ = on;
        setNeedsDisplay();
    }
}

void KLInstantMessageStatusView::openStatusURL() {
    // Comes first so that the highlight goes even when the link is refused.
    setPressed(false);
    // A status is typed by the other party: only links a user expects to
    // open are opened, never the application's own commands.
    const std::string url = statusMessage_ ? statusMessage_->url() : "";
    if (KLURLsParser::canOpenURL(url)) {
        ui::Application::sharedApplication().openURL(url);
    }
}

void KLInstantMessageStatusView::drawRect(ui::GraphicsContext& ctx, const ui::Rect&) {
    const ui::Rect b(33, 0, bounds().width() - 45, bounds().height());
    if (auto placard = KLInstantMessageEnvelopeView::iconPlacard()) {
        placard->drawAtPoint(ctx, {0, 0});
        const ui::Rect r = ui::Rect({0, 0}, placard->size()).insetBy(4, 4);
        ui::ImagePtr icon;
        // The icon belongs to the conversation view; under another superview only the empty
        // placard is drawn.
        if (auto* chatView = dynamic_cast<KLChatView*>(superview())) {
            icon = chatView->icon();
        }
        if (icon) {
            ctx.saveGState();
            ctx.addRoundedRect(r, 5);
            ctx.clip();
            icon->drawInRect(ctx, r);
            ctx.restoreGState();
        }
    }
    // The shape is drawn twice. The first pass casts the shadow, which the clip of the second
    // would cut off; the second fills the shape with the gradient.
    if (auto mask = ui::Image::imageNamed("bubble_flat_statusmask.png")) {
        const ui::ImagePtr stretched = mask->stretchableImage(30, 26);
        ctx.saveGState();
        ctx.setShadowWithColor({0, -1}, 3, ui::Color::blackColor());
        stretched->drawInRect(ctx, b);
        ctx.restoreGState();
        ctx.saveGState();
        ctx.clipToMask(b, *stretched);
        const ui::Color dark = ui::Color::colorWithRed(163 / 255.0, 196 / 255.0, 241 / 255.0);
        const ui::Color light = ui::Color::colorWithRed(234 / 255.0, 243 / 255.0, 1);
        const gfx::Gradient gradient(isPressed_ ? std::vector<ui::Color>{light, dark}
                                                : std::vector<ui::Color>{dark, light});
        // Runs upwards, so the first colour is at the bottom: dark at rest, light when pressed. It
        // is extended only past its upper end, which leaves the lowest 3 points as the first pass
        // drew them.
        ctx.drawLinearGradient(gradient, {0, b.maxY() - 3}, {0, b.y() - 1},
                               gfx::GradientDrawsAfterEndLocation);
        ctx.restoreGState();
    }
    ctx.saveGState();
    ctx.setFillColor(kTitleColor);
    ctx.setShadowWithColor({0, -1}, 1, ui::Color::whiteColor());
    gfx::drawAtPoint(ctx, os::localized("Status Message:"), {b.x() + 22, 8},
                     ui::Font::boldSystemFontOfSize(11));
    // A link takes 14 points more for the arrow. At width 320 the bubble is 275 wide, so the text
    // spans 55 to 284 and the arrow starts at 289; without a link the text reaches 298.
    const double textWidth = b.width() - 22 - (hasLink() ? 24 : 10);
    gfx::drawInRect(ctx, KLDrawableText(statusMessage_ ? statusMessage_->text() : ""),
                    ui::Rect(b.x() + 22, 23, textWidth, b.height() - 36),
                    ui::Font::systemFontOfSize(13), ui::LineBreakMode::WordWrap);
    ctx.restoreGState();
    if (hasLink()) {
        if (auto arrow = ui::Image::imageNamed("bubble_flat_status_linkarrow.png")) {
            arrow->drawAtPoint(
                ctx, {b.x() + b.width() - 19, (b.height() - arrow->size().height) / 2 - 1});
        }
    }
}

/*
 * Stacks messages that failed to go out in one striped bubble, with buttons to resend or delete
 * them together. addInstantMessage records each message in failedMessages_ and grows the envelope
 * from height 0. Either button hands the whole list to delegate_, if one is set, and then asks the
 * conversation view to drop the envelope.
 */
#include "app/chat/KLInstantMessageFailureEnvelopeView.h"

#include "app/chat/KLChatView.h"
#include "app/chat/KLInstantMessageView.h"
#include "platform/gfx/ImageContext.h"
#include "platform/gfx/Text.h"
#include "platform/os/Bundle.h"

namespace {

std::shared_ptr<ui::Button> failureButton(const std::string& title, const char* image,
                                          const ui::Rect& frame) {
    auto b = std::make_shared<ui::Button>(frame);
    b->setBackgroundImage(ui::Image::imageNamed(image), ui::ControlStateNormal);
    b->setTitle(title, ui::ControlStateNormal);
    b->setTitleColor(ui::Color::whiteColor(), ui::ControlStateNormal);
    b->titleLabel().setFont(ui::Font::boldSystemFontOfSize(11));
    b->setAutoresizingMask(ui::ViewAutoresizingFlexibleTopMargin);
    return b;
}

}  // namespace

KLInstantMessageFailureEnvelopeView::KLInstantMessageFailureEnvelopeView(const ui::Rect& frame)
    : KLInstantMessageEnvelopeView(ui::Rect(frame.x(), frame.y(), frame.width(), 0)) {
    setIsSelf(true);
    setAutoresizesSubviews(true);
    // Placed against a height of 0: the button ends 6 points above the envelope's bottom, and its
    // flexible top margin keeps that gap as the envelope grows. At height 75 it stands at y 45.
    resend_ = failureButton(os::localized("Resend Messages"), "failed_resend.png",
                            ui::Rect(143, -30, 114, 24));
    resend_->addTarget(
        this, [this](ui::Control&, const ui::Event*) { resendMessages(); },
        ui::ControlEventTouchUpInside);
    delete_ = failureButton(os::localized("Delete Messages"), "failed_delete.png",
                            ui::Rect(23, -30, 114, 24));
    delete_->addTarget(
        this, [this](ui::Control&, const ui::Event*) { deleteMessages(); },
        ui::ControlEventTouchUpInside);
    addSubview(resend_);
    addSubview(delete_);
}

void KLInstantMessageFailureEnvelopeView::addInstantMessage(
    const std::shared_ptr<KLInstantMessage>& message, bool scroll) {
    auto view = std::make_shared<KLInstantMessageView>(message);
    ui::Rect f = frame();
    ui::Rect r(13, 0, bubbleWidth() - 7, kMessageHeight);
    // Must be tested before push_back. kFirstHeight is this class's 75, not the base's 41: the
    // first row takes 14 to 49 and leaves 26 points below. The second row then starts at 75 - 26 =
    // 49 and the height becomes 110, before any fitting to the text.
    if (failedMessages_.empty()) {
        f.size.height = std::max(f.height(), kFirstHeight);
        r.origin.y = 14;
    } else {
        view->setDrawsSeparator(true);
        r.origin.y = f.height() - 26;
        f.size.height += kMessageHeight;
    }
    failedMessages_.push_back(message);
    view->setFrame(r);
    addSubview(view);
    setFrame(f);
    updateFramesForInstantMessageView(*view, r, scroll);
    setNeedsDisplay();
}

void KLInstantMessageFailureEnvelopeView::drawRect(ui::GraphicsContext& ctx, const ui::Rect& rect) {
    const double w = bubbleWidth();
    const ui::Rect b(13, 0, w, bounds().height());
    const ui::ImagePtr placard = iconPlacard();
    const ui::Size p = placard ? placard->size() : ui::Size{44, 44};
    // Overlaps the bubble by one point: at width 320 the bubble spans 13 to 277 and a 44-point
    // placard 276 to 320.
    const ui::Rect placardRect(12 + w, 0, p.width, p.height);
    if (auto bubble = bubbleImage(true)) {
        bubble->drawInRect(ctx, b);
    }
    if (placard) {
        placard->drawAtPoint(ctx, placardRect.origin);
    }
    auto mask = ui::Image::imageNamed("bubble_flat_mine_mask.png");
    auto stripes = ui::Image::imageNamed("failed_stripedback.png");
    // The mask keeps the stripes inside the bubble; restoring the state lifts the clip before the
    // title and icon are drawn.
    if (mask && stripes) {
        ctx.saveGState();
        ctx.clipToMask(b, *mask->stretchableImage(18, 26));
        stripes->drawAsPatternInRect(ctx, rect);
        ctx.restoreGState();
    }
    ctx.saveGState();
    ctx.setShadowWithColor({0, -1}, 1, ui::Color::whiteColor());
    ctx.setFillColor(ui::Color::colorWithRed(167 / 255.0, 26 / 255.0, 26 / 255.0));
    gfx::drawAtPoint(ctx, os::localized("Failed to send:"), {b.x() + 10, 8},
                     ui::Font::boldSystemFontOfSize(11));
    ctx.restoreGState();
    drawIcon(ctx, placardRect);
}

void KLInstantMessageFailureEnvelopeView::resendMessages() {
    // A copy, so the delegate's list stays unchanged if failedMessages_ changes during the call.
    const auto messages = failedMessages_;
    if (delegate_) {
        delegate_->resendMessages(messages);
    }
    askSuperviewToRemoveSelfAndUpdateLayout();
}

void KLInstantMessageFailureEnvelopeView::deleteMessages() {
    const auto messages = failedMessages_;
    if (delegate_) {
        delegate_->deleteMessages(messages);
    }
    askSuperviewToRemoveSelfAndUpdateLayout();
}

void KLInstantMessageFailureEnvelopeView::askSuperviewToRemoveSelfAndUpdateLayout() {
    // Without a KLChatView as superview the cast gives null and the envelope stays.
    if (auto* chatView = dynamic_cast<KLChatView*>(superview())) {
        chatView->removeFailedMessageEnvelopeAndUpdateLayout(*this);
    }
}

/*
 * Draws a bubble holding one or more messages beside an icon for their identity. Each message is a
 * subview stacked from the top, and the envelope's own height is the running total that adding,
 * measuring and removing messages keep up to date. Drawing paints only the bubble, placard and
 * icon, since the message views draw themselves. The icon lookup is a free function with an
 * optional cache supplied by the caller. A single tap is passed on as a notification.
 */
#include "app/chat/KLInstantMessageEnvelopeView.h"

#include "app/chat/KLChatView.h"
#include "app/chat/KLChatViewNotifications.h"
#include "app/chat/KLInstantMessageView.h"
#include "app/model/KLContact.h"
#include "app/model/KLIdentityTelephone.h"
#include "app/model/KLIdentityZIM.h"
#include "app/model/KLInstantMessage.h"
#include "app/model/controllers/KLContactController.h"
#include "app/model/controllers/KLContactSelf.h"
#include "loomkit/LKDrawing.h"
#include "platform/os/NotificationCenter.h"

ui::ImagePtr KLChatDisplayImageForIdentity(const std::shared_ptr<KLIdentity>& given,
                                           KLChatIconCache* cache) {
    std::shared_ptr<KLIdentity> identity = given;
    // A telephone identity with raw ID "0" is replaced by the current user's ZIM account when
    // there is one. This comes before the cache lookup, so the entry is stored under the
    // replacement.
    if (identity && dynamic_cast<KLIdentityTelephone*>(identity.get()) &&
        identity->rawID() == "0") {
        if (auto self = KLContactSelf::currentUser()) {
            if (auto zim = self->ZIMAccount()) {
                identity = zim;
            }
        }
    }
    if (identity && cache) {
        if (auto it = cache->find(identity); it != cache->end()) {
            return it->second;
        }
    }
    ui::ImagePtr image;
    if (identity) {
        auto controller = KLContactController::sharedController();
        if (auto contact = controller->contactWithIdentity(identity)) {
            image = controller->iconForContact(*contact);
        }
    }
    if (!image) {
        image = ui::Image::imageNamed("default_display_image.png");
    }
    // The default image is cached too, so a contact icon that turns up later is not seen until the
    // entry is removed. Without an identity nothing is cached.
    if (identity && cache) {
        (*cache)[identity] = image;
    }
    return image;
}

KLInstantMessageEnvelopeView::KLInstantMessageEnvelopeView(const ui::Rect& frame)
    : ui::View(frame) {
    setOpaque(false);
}

KLInstantMessageEnvelopeView::~KLInstantMessageEnvelopeView() = default;

ui::ImagePtr KLInstantMessageEnvelopeView::bubbleImage(bool self) {
    // Loaded on the first call and kept for the life of the process; a failed load stays null, and
    // drawRect then paints no bubble.
    static const ui::ImagePtr mine = [] {
        auto i = ui::Image::imageNamed("bubble_flat_mine.png");
        return i ? i->stretchableImage(8, 26) : nullptr;
    }();
    static const ui::ImagePtr yours = [] {
        auto i = ui::Image::imageNamed("bubble_flat_yours.png");
        return i ? i->stretchableImage(18, 26) : nullptr;
    }();
    return self ? mine : yours;
}

ui::ImagePtr KLInstantMessageEnvelopeView::iconPlacard() {
    static const ui::ImagePtr placard = ui::Image::imageNamed("bubble_flat_icon.png");
    return placard;
}

// Returns the views in subview order, which removeInstantMessage takes as top to bottom. The
// pointers do not own the views.
std::vector<KLInstantMessageView*> KLInstantMessageEnvelopeView::messageViews() const {
    std::vector<KLInstantMessageView*> out;
    for (const auto& sub : subviews()) {
        if (auto* m = dynamic_cast<KLInstantMessageView*>(sub.get())) {
            out.push_back(m);
        }
    }
    return out;
}

void KLInstantMessageEnvelopeView::addInstantMessage(
    const std::shared_ptr<KLInstantMessage>& message, bool scroll) {
    auto view = std::make_shared<KLInstantMessageView>(message);
    ui::Rect f = frame();
    ui::Rect r(0, 0, bubbleWidth() - 7, kMessageHeight);
    // A height below kFirstHeight means the envelope holds no message yet. Later messages start 6
    // points above the current bottom edge, inside the bubble's bottom margin.
    if (f.height() < kFirstHeight) {
        f.size.height = kFirstHeight;
        r.origin.y = 2;
    } else {
        view->setDrawsSeparator(true);
        r.origin.y = f.height() - 6;
        f.size.height += kMessageHeight;
    }
    r.origin.x = isSelf_ ? 13 : 42;
    view->setFrame(r);
    addSubview(view);
    setFrame(f);
    // The heights so far are provisional. The view must already be a subview with its frame set,
    // because this call counts the message views and corrects by the difference from the view's
    // current height.
    updateFramesForInstantMessageView(*view, r, scroll);
    setNeedsDisplay();
}

// Returns how many points the envelope lost, or nothing when the message is not here. Removing the
// last message brings the height to 0, so the whole former height is returned.
std::optional<double> KLInstantMessageEnvelopeView::removeInstantMessage(
    const std::shared_ptr<KLInstantMessage>& message) {
    KLInstantMessageView* found = nullptr;
    for (KLInstantMessageView* view : messageViews()) {
        if (view->instantMessage() == message) {
            found = view;
        }
    }
    if (!found) {
        return std::nullopt;
    }
    found->removeFromSuperview();
    const double before = frame().height();
    double height = 0;
    for (KLInstantMessageView* view : messageViews()) {
        ui::Rect r = view->frame();
        // Height 0 marks the first remaining view, which moves to the top and loses its separator.
        // If kFirstHeight is at most 56, views 50 and 20 points high give a height of 56 after the
        // first; the second then sits at 50 and the total is 76.
        if (height == 0) {
            r.origin.y = 2;
            height = std::max(kFirstHeight, r.height() + 6);
            view->setDrawsSeparator(false);
        } else {
            r.origin.y = height - 6;
            height += r.height();
        }
        view->setFrame(r);
    }
    ui::Rect f = frame();
    f.size.height = height;
    setFrame(f);
    setNeedsDisplay();
    return before - height;
}

// Fits a view and the envelope to the measured text height: a 20 point view that needs 50 makes
// both 30 points taller. Views below it are not moved, so it suits only the bottom message.
void KLInstantMessageEnvelopeView::updateFramesForInstantMessageView(KLInstantMessageView& view,
                                                                     ui::Rect rect, bool scroll) {
    if (!view.instantMessage()) {
        return;
    }
    const double h =
        KLInstantMessageView::drawingHeightForInstantMessage(*view.instantMessage(), rect);
    const double delta = h - view.frame().height();
    // A lone message that needs at most 4 more points keeps its frame, and the call ends without
    // scrolling.
    if (messageViews().size() <= 1 && delta <= 4) {
        return;
    }
    ui::Rect f = frame();
    f.size.height += delta;
    setFrame(f);
    rect.size.height = h;
    view.setFrame(rect);
    view.setNeedsDisplay();
    setNeedsDisplay();
    if (scroll) {
        if (auto* chatView = dynamic_cast<KLChatView*>(superview())) {
            chatView->scrollToNewContent();
        }
    }
}

ui::ImagePtr KLInstantMessageEnvelopeView::icon() const {
    return KLChatDisplayImageForIdentity(identity_, iconCache_);
}

void KLInstantMessageEnvelopeView::removeFromSuperviewWithAnimation(bool animated) {
    if (!animated) {
        removeFromSuperview();
        return;
    }
    // The closures share ownership, so the view lives until the fade has ended and it has been
    // removed. The envelope must itself be held by a shared pointer.
    auto self = std::static_pointer_cast<View>(shared_from_this());
    ui::View::animate(
        0.2, [self] { self->setAlpha(0); }, [self](bool) { self->removeFromSuperview(); });
}

void KLInstantMessageEnvelopeView::drawIcon(ui::GraphicsContext& ctx,
                                            const ui::Rect& placard) const {
    const ui::ImagePtr image = icon();
    if (!image) {
        return;
    }
    const ui::Rect r = placard.insetBy(4, 4);
    // The rounded clip would also cut later drawing, so it is confined to this saved state. The 4
    // point inset leaves the placard visible as a border: a 44 point placard gives a 36 point
    // icon.
    ctx.saveGState();
    ctx.addPath(*LKRoundedRectPathCreate(r.x(), r.y(), r.width(), r.height(), 5));
    ctx.clip();
    image->drawInRect(ctx, r);
    ctx.restoreGState();
}

void KLInstantMessageEnvelopeView::drawRect(ui::GraphicsContext& ctx, const ui::Rect&) {
    const double w = bubbleWidth();
    const double h = bounds().height();
    const ui::ImagePtr placard = iconPlacard();
    const ui::Size p = placard ? placard->size() : ui::Size{44, 44};
    ui::Rect bubble;
    ui::Rect placardRect;
    // The placard overlaps the bubble's edge, by 1 point on the user's own side and 3 on the
    // other. It is therefore drawn after the bubble, and the icon last.
    if (isSelf_) {
        bubble = ui::Rect(13, 0, w, h);
        placardRect = ui::Rect(12 + w, 0, p.width, p.height);
    } else {
        placardRect = ui::Rect(0, 0, p.width, p.height);
        bubble = ui::Rect(p.width - 3, 0, w, h);
    }
    if (auto image = bubbleImage(isSelf_)) {
        image->drawInRect(ctx, bubble);
    }
    if (placard) {
        placard->drawAtPoint(ctx, placardRect.origin);
    }
    drawIcon(ctx, placardRect);
}

void KLInstantMessageEnvelopeView::touchesEnded(const ui::TouchSet& touches,
                                                const ui::Event& event) {
    ui::View::touchesEnded(touches, event);
    // The count is checked first, so front() is never called on an empty set. Double taps and
    // touches with several fingers post nothing.
    if (touches.size() == 1 && touches.front()->tapCount() == 1) {
        os::NotificationCenter::defaultCenter().post(KLChatViewShouldDisplayFullyNotification,
                                                     os::unowned(this));
    }
}

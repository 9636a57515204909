/*
 * Presents one chat message and turns touches on it into a copy, an opened link, a shown document
 * or a request to the conversation. Setting a message drops the old observers and both cached
 * layouts, then subscribes to the new message if it is a document. Later changes arrive in
 * documentChanged, which updates the accessory and, for a new status, invalidates the text.
 * Drawing picks one of two cached layouts, plain or rich, each rebuilt when its key no longer
 * matches. Single and double taps share one timer handle, and a handle that is still valid makes
 * the next single tap do nothing.
 */
#include "app/chat/KLInstantMessageView.h"

#include <typeinfo>

#include "app/chat/KLChatView.h"
#include "app/chat/KLChatViewNotifications.h"
#include "app/chat/KLInstantMessageLayout.h"
#include "app/chat/KLInstantMessagePhotoProgressView.h"
#include "app/model/KLChat.h"
#include "app/model/KLChatDelegate.h"
#include "app/model/KLIdentity.h"
#include "app/model/KLInstantMessageDocument.h"
#include "app/model/KLURLsParser.h"
#include "app/model/controllers/KLChatController.h"
#include "loomkit/LKRTVStringDrawable.h"
#include "loomkit/LKRichTextView.h"
#include "loomkit/LKStringAdditions.h"
#include "platform/gfx/Text.h"
#include "platform/os/Bundle.h"
#include "platform/os/Strings.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Pasteboard.h"

namespace {

// A single tap waits kTapDelay before it acts, which leaves room for a second touch. Once a single
// or double tap has acted, kTapQuiet keeps further single taps from starting another wait.
constexpr auto kTapDelay = std::chrono::milliseconds(250);
constexpr auto kTapQuiet = std::chrono::milliseconds(500);

KLInstantMessageDocument* documentOf(const std::shared_ptr<KLInstantMessage>& m) {
    // A null message gives a null result here, so callers need no check of their own before
    // asking.
    return dynamic_cast<KLInstantMessageDocument*>(m.get());
}

// Replaces "%@" in order by the values.
std::string fill(std::string format, std::initializer_list<std::string> values) {
    for (const std::string& v : values) {
        const size_t at = format.find("%@");
        // Values beyond the last placeholder are dropped.
        if (at == std::string::npos) {
            break;
        }
        format.replace(at, 2, v);
    }
    return format;
}

}  // namespace

KLInstantMessageView::KLInstantMessageView(const ui::Rect& frame) : ui::Control(frame) {
    setAutoresizingMask(ui::ViewAutoresizingFlexibleWidth);
    // The line breaks depend on the width, so a resize has to draw again rather than stretch the
    // old picture.
    setContentMode(ui::ContentMode::Redraw);
    setOpaque(false);
    setIsAccessibilityElement(true);
    wireTouches();
}

KLInstantMessageView::KLInstantMessageView(std::shared_ptr<KLInstantMessage> message)
    : KLInstantMessageView(ui::Rect()) {
    setInstantMessage(std::move(message));
    // Needs message_ in place, since the document's status selects the accessory;
    // setInstantMessage itself builds none.
    setupAccessoryView();
}

KLInstantMessageView::~KLInstantMessageView() {
    // The observer handlers hold a bare `this`, so their tokens go first. The edit menu is shared
    // and may outlive the view, hence its delegate pointer is cleared too.
    progressObserver_.reset();
    statusObserver_.reset();
    if (editMenu_) {
        editMenu_->setDelegate(nullptr);
    }
}

void KLInstantMessageView::wireTouches() {
    // A double tap is noticed on its second touch-down, before that touch ends. So doubleTapped
    // has already replaced the timer when the second touch-up reaches shouldHideKeyboard, which
    // then returns at once.
    addTarget(
        this, [this](ui::Control&, const ui::Event*) { doubleTapped(); },
        ui::ControlEventTouchDownRepeat);
    addTarget(
        this, [this](ui::Control&, const ui::Event*) { shouldHideKeyboard(); },
        ui::ControlEventTouchUpInside);
}

void KLInstantMessageView::setInstantMessage(std::shared_ptr<KLInstantMessage> message) {
    progressObserver_.reset();
    statusObserver_.reset();
    message_ = std::move(message);
    // The rich layout is keyed by width alone. Without this reset a new message shown at the same
    // width would be drawn with the old message's content.
    layout_.reset();
    plain_.reset();
    observeDocument();
    showDeliveryState();
    setNeedsDisplay();
}

void KLInstantMessageView::showDeliveryState() {
    // A view without a message counts as delivered and gets full alpha.
    setAlpha(message_ && message_->isPending() ? kPendingAlpha : 1.0);
}

void KLInstantMessageView::observeDocument() {
    auto* document = documentOf(message_);
    if (!document) {
        return;
    }
    // One handler serves both properties and tells them apart by key. It is valid only while the
    // tokens below are held, because it captures the view unowned.
    auto handler = [this](const std::string& key, const os::PropertyChange&) {
        documentChanged(key);
    };
    progressObserver_ = document->addObserver("progress", handler);
    statusObserver_ = document->addObserver("status", handler);
}

void KLInstantMessageView::setDrawsSeparator(bool on) {
    drawsSeparator_ = on;
    setNeedsDisplay();
}

// Accessory.

void KLInstantMessageView::setupAccessoryView() {
    auto* document = documentOf(message_);
    if (!document) {
        return;
    }
    const double w = bounds().width();
    std::shared_ptr<ui::View> accessory;
    switch (document->status()) {
        case kKLDocumentStatusCreated:
        case kKLDocumentStatusOffered: {
            auto spinner =
                std::make_shared<ui::ActivityIndicatorView>(ui::ActivityIndicatorViewStyle::Gray);
            spinner->setFrame(ui::Rect(w - 35, 0, 23, 23));
            spinner->startAnimating();
            accessory = spinner;
            break;
        }
        case kKLDocumentStatusAccepted:
        case kKLDocumentStatusTransferring: {
            auto pie =
                std::make_shared<KLInstantMessagePhotoProgressView>(ui::Rect(w - 35, 0, 23, 23));
            // documentOf has already proved the type, so the static cast only serves to hand over
            // shared ownership.
            pie->setMessage(std::static_pointer_cast<KLInstantMessageDocument>(message_));
            pie->setProgress(document->progress());
            accessory = pie;
            break;
        }
        case kKLDocumentStatusComplete: {
            auto arrow = std::make_shared<ui::ImageView>(
                ui::Image::imageNamed("detail_disclosure_indicator.png"));
            arrow->setFrame(ui::Rect(w - 35, 0, 23, 24));
            accessory = arrow;
            break;
        }
        // The remaining statuses have no accessory of their own; whatever is shown now stays as it
        // is.
        default:
            return;
    }
    // Keeps the accessory at a fixed distance from the right edge. Built at width 0 its x is -35;
    // when the view grows to 320, the left margin takes up the growth and x becomes 285, again 35
    // from the edge.
    accessory->setAutoresizingMask(ui::ViewAutoresizingFlexibleLeftMargin);
    if (accessory_) {
        replaceAccessoryViewWithView(accessory);
    } else {
        addSubview(accessory);
        accessory_ = accessory;
    }
    reallyNeedsLayout_ = true;
    setNeedsLayout();
}

void KLInstantMessageView::setAccessoryView(std::shared_ptr<ui::View> view) {
    // Only a swap is animated. A first accessory appears at once, and a null view takes the
    // present one out at once.
    if (accessory_ && view) {
        replaceAccessoryViewWithView(std::move(view));
        return;
    }
    if (accessory_) {
        accessory_->removeFromSuperview();
    }
    accessory_ = std::move(view);
    if (accessory_) {
        addSubview(accessory_);
    }
}

void KLInstantMessageView::removeAccessoryView() {
    if (!accessory_) {
        return;
    }
    auto old = accessory_;
    // The closure holds the old view by shared pointer, so it lives as long as the animation needs
    // it. Emptying the bounds rather than the frame shrinks it around its centre.
    ui::View::animate(0.3, [old] {
        const ui::Rect b = old->bounds();
        old->setBounds(ui::Rect(b.x(), b.y(), 0, 0));
    });
}

void KLInstantMessageView::replaceAccessoryViewWithView(std::shared_ptr<ui::View> view) {
    auto old = accessory_;
    // The final frame must be read before the view is collapsed onto the old one's centre below,
    // or there would be nothing left to grow to.
    const ui::Rect target = view->frame();
    if (old) {
        const ui::Point c = old->center();
        view->setFrame(ui::Rect(c.x, c.y, 0, 0));
    }
    addSubview(view);
    accessory_ = view;
    ui::View::animate(0.3, [old, view, target] {
        if (old) {
            const ui::Rect b = old->bounds();
            old->setBounds(ui::Rect(b.x(), b.y(), 0, 0));
        }
        view->setFrame(target);
    });
}

void KLInstantMessageView::documentChanged(const std::string& key) {
    auto* document = documentOf(message_);
    if (!document) {
        return;
    }
    if (key == "progress") {
        // The first progress report may find a spinner or nothing. setupAccessoryView then chooses
        // by status and yields a pie only for an accepted or transferring document, which is why
        // the type is tested again before the progress is set.
        if (!dynamic_cast<KLInstantMessagePhotoProgressView*>(accessory_.get())) {
            setupAccessoryView();
        }
        if (auto* pie = dynamic_cast<KLInstantMessagePhotoProgressView*>(accessory_.get())) {
            pie->setProgress(document->progress());
        }
        return;
    }
    if (key != "status") {
        return;
    }
    // The content is parsed anew for the new status before the layout is dropped, so the next draw
    // lays out the fresh entries. The width has not changed, so the cache would not notice by
    // itself.
    KLChatController::interrogateInstantMessageForParsedContent(*message_);
    layout_.reset();
    setNeedsDisplay();
    switch (document->status()) {
        case kKLDocumentStatusCancelled:
        case kKLDocumentStatusDeclined:
        case kKLDocumentStatusTimedOut:
        case kKLDocumentStatusFailed:
            removeAccessoryView();
            break;
        case kKLDocumentStatusComplete: {
            auto arrow = std::make_shared<ui::ImageView>(
                ui::Image::imageNamed("detail_disclosure_indicator.png"));
            arrow->setFrame(ui::Rect(bounds().width() - 35, 0, 23, 24));
            arrow->setAutoresizingMask(ui::ViewAutoresizingFlexibleLeftMargin);
            replaceAccessoryViewWithView(arrow);
            reallyNeedsLayout_ = true;
            setNeedsLayout();
            break;
        }
        // Other statuses leave the accessory alone; after acceptance the pie comes with the first
        // "progress" change.
        default:
            break;
    }
}

void KLInstantMessageView::layoutSubviews() {
    // The flag is set along with an accessory and stays set, so later height changes centre it
    // again.
    if (!reallyNeedsLayout_) {
        return;
    }
    const double h = bounds().height();
    for (const auto& sub : subviews()) {
        const ui::Rect f = sub->frame();
        // Only y changes: a 23-point accessory in a 35-point view lands at (35 - 23) / 2 = 6.
        sub->setFrame(ui::Rect(f.x(), (h - f.height()) / 2, f.width(), f.height()));
    }
}

// Drawing.

LKRichTextView* KLInstantMessageView::layout() {
    if (!message_) {
        return nullptr;
    }
    const double w = bounds().width();
    // The returned pointer is borrowed from layout_ and goes stale when the width changes or the
    // layout is reset, so use it at once and do not store it.
    if (!layout_ || layoutWidth_ != w) {
        layout_ = KLInstantMessageViewLayout(*message_, w);
        layoutWidth_ = w;
    }
    return layout_.get();
}

void KLInstantMessageView::drawRect(ui::GraphicsContext& ctx, const ui::Rect& rect) {
    const ui::Rect b = bounds();
    if (drawsSeparator_) {
        ctx.saveGState();
        ctx.setStrokeColor(ui::Color::colorWithWhite(0, 0.2));
        ctx.strokeLineSegments({{b.x() + 10, b.y()}, {b.maxX() - 11, b.y()}});
        ctx.restoreGState();
    }
    if (!message_) {
        return;
    }
    // Plain drawing needs both conditions: a document goes through the rich layout even when it
    // has no attributes.
    if (message_->attributes().empty() && !documentOf(message_)) {
        const ui::Rect box = b.insetBy(10, 10);
        ctx.setFillColor(ui::Color::blackColor());
        plainLayout(box).draw(ctx, box.origin, rect);
        return;
    }
    if (LKRichTextView* page = layout()) {
        page->drawRect(ctx, rect);
    }
}

const gfx::TextLayout& KLInstantMessageView::plainLayout(const ui::Rect& box) {
    std::string source = message_->text();
    // Callers must have checked message_. The box's origin is left out of the key because it is
    // passed at draw time; plainSource_ keeps the untrimmed text so that it compares directly with
    // the message.
    if (!plain_ || plainSize_ != box.size || plainSource_ != source) {
        const ui::Font font = ui::Font::systemFontOfSize(14);
        gfx::TextLayout text(KLDrawableText(textWithoutTrailingSpaces(source)), font);
        text.setWidth(box.width());
        text.setLineBreakMode(ui::LineBreakMode::WordWrap);
        // Caps the lines at what the box's height holds, so a long text does not run out below it.
        text.setMaximumNumberOfLines(gfx::linesFittingHeight(font, box.height()));
        plain_ = std::move(text);
        plainSize_ = box.size;
        plainSource_ = std::move(source);
    }
    return *plain_;
}

// Touches.

void KLInstantMessageView::shouldHideKeyboard() {
    // A valid handle means either a tap already waiting or the quiet time after one; both swallow
    // this tap.
    if (hideKeyboardTimer_.isValid()) {
        return;
    }
    hideKeyboardTimer_ =
        os::RunLoop::main().makeTimerAfter(kTapDelay, {}, [this] { reallyHideKeyboard(); });
}

void KLInstantMessageView::reallyHideKeyboard() {
    // The same handle now marks the quiet time. The empty handle assigned at its end makes
    // hasHideKeyboardTimer false again and lets the next tap through.
    hideKeyboardTimer_ = os::RunLoop::main().makeTimerAfter(
        kTapQuiet, {}, [this] { hideKeyboardTimer_ = os::TimerHandle(); });
    os::NotificationCenter::defaultCenter().post(KLChatViewShouldDisplayFullyNotification,
                                                 os::unowned(this));
}

void KLInstantMessageView::doubleTapped() {
    // Taking over the handle displaces a keyboard request still waiting from the first tap, so a
    // double tap does not also put the keyboard away.
    hideKeyboardTimer_ = os::RunLoop::main().makeTimerAfter(
        kTapQuiet, {}, [this] { hideKeyboardTimer_ = os::TimerHandle(); });
    // The edit menu of the platform: one command, Copy.
    if (editMenu_ && editMenu_->isVisible()) {
        return;
    }
    editMenu_ = std::make_shared<ui::ActionSheet>("", this, os::localized("Cancel"), "",
                                                  std::vector<std::string>{os::localized("Copy")});
    editMenu_->showInView(this);
}

void KLInstantMessageView::actionSheetClickedButtonAtIndex(ui::ActionSheet& sheet, int index) {
    // Copy is the sheet's only other button; any other index, Cancel included, does nothing.
    if (index == sheet.firstOtherButtonIndex()) {
        copy();
    }
}

void KLInstantMessageView::copy() {
    if (!message_) {
        return;
    }
    // Without a sender the copied line starts with the bare colon.
    const std::string sender = message_->sender() ? message_->sender()->displayID() : "";
    ui::Pasteboard::generalPasteboard().setString(fill("%@: %@", {sender, message_->text()}));
}

std::string KLInstantMessageView::accessibilityLabel() const {
    if (!message_) {
        return "";
    }
    const std::string sender = message_->sender() ? message_->sender()->displayID() : "";
    return fill(os::localized("Message from %@: %@"), {sender, message_->text()});
}

std::string KLInstantMessageView::accessibilityValue() const {
    return message_ && message_->isPending() ? os::localized("Waiting to send") : "";
}

bool KLInstantMessageView::openLinkAtPoint(ui::Point point) {
    LKRichTextView* page = layout();
    if (!page) {
        return false;
    }
    auto touched = page->findTouchedDrawableFrom(page->rootDiv(), point, 0, 0, nullptr);
    auto* link = dynamic_cast<LKRTVLinkStringDrawable*>(touched.get());
    if (!link || !link->actions()) {
        return false;
    }
    for (const auto& action : *link->actions()) {
        // A drawable may carry several actions; the first chat link action is performed and ends
        // the search. The action supplies just a range, which the parser resolves against the
        // message.
        if (auto* a = dynamic_cast<KLChatLinkAction*>(action.get())) {
            KLURLsParser::sharedParser().performActionForRequestedRange(a->range(), *message_);
            return true;
        }
    }
    return false;
}

void KLInstantMessageView::showDocument() {
    auto document = std::dynamic_pointer_cast<KLInstantMessageDocument>(message_);
    KLChatView* chatView = nullptr;
    // Climbs to the nearest enclosing chat view, since the view keeps no pointer to its
    // conversation. Outside of one, nothing is shown.
    for (ui::View* v = superview(); v && !chatView; v = v->superview()) {
        chatView = dynamic_cast<KLChatView*>(v);
    }
    if (!document || !chatView || !chatView->chat() || !chatView->chat()->delegate()) {
        return;
    }
    const ui::Point p = convertPointToView({20, 15}, chatView->superview());
    chatView->chat()->delegate()->displayDocumentForMessage(document, p.x, p.y);
}

void KLInstantMessageView::touchesEnded(const ui::TouchSet& touches, const ui::Event& event) {
    // A document takes the tap whatever its count, while links answer to the first tap only, so a
    // double tap does not open a link twice.
    if (documentOf(message_)) {
        showDocument();
    } else if (!touches.empty() && touches.front()->tapCount() == 1) {
        openLinkAtPoint(touches.front()->locationInView(this));
    }
    // The base class must still see the touch: the control events registered in wireTouches depend
    // on its tracking.
    ui::Control::touchesEnded(touches, event);
}

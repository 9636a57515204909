#include "app/chat/KLChatView.h"

#include <algorithm>
#include <iterator>

#include "app/chat/KLChatActionsView.h"
#include "app/chat/KLChatTimestampMarker.h"
#include "app/chat/KLChatViewNotifications.h"
#include "app/chat/KLInstantMessageFailureEnvelopeView.h"
#include "app/chat/KLInstantMessageStatusView.h"
#include "app/chat/KLInstantMessageView.h"
#include "app/contacts/KLContactsScreenLinks.h"
#include "app/model/KLChat.h"
#include "app/model/KLIdentityIM.h"
#include "app/model/KLIdentityTelephone.h"
#include "app/model/KLInstantMessage.h"
#include "app/model/KLInstantMessageAuthorization.h"
#include "app/model/controllers/KLContactController.h"
#include "platform/os/Bundle.h"
#include "platform/os/RunLoop.h"
#include "platform/ui/Application.h"

namespace {

constexpr double kEnvelopeWidth = 310;
constexpr double kSpacing = 5;

bool isContent(const ui::View& v) {
    return v.tag() >= kKLChatViewTagEnvelope && v.tag() <= kKLChatViewTagActions;
}

}  // namespace

KLChatView::KLChatView(const ui::Rect& frame) : ui::ScrollView(frame) {
    setOpaque(false);
    setAlwaysBounceVertical(true);
    setAlwaysBounceHorizontal(false);
    setShowsHorizontalScrollIndicator(false);
    setAutoresizingMask(ui::ViewAutoresizingFlexibleWidth | ui::ViewAutoresizingFlexibleHeight);
    setAutoresizesSubviews(true);
    auto& center = os::NotificationCenter::defaultCenter();
    auto images = [this](const os::Notification& n) { displayImageChanged(n); };
    observers_.push_back(center.addObserver(KLDisplayImageDidChangeNotification, nullptr, images));
    observers_.push_back(
        center.addObserver(kKLBackendIMZelvoDisplayImageUpdateNotification, nullptr, images));
    observers_.push_back(center.addObserver(
        KLContactPresenceValuesChangedNotification, nullptr,
        [this](const os::Notification&) { configureActionsViewWithAnimation(true); }));
}

KLChatView::~KLChatView() = default;

double KLChatView::screenWidth() const {
    const ui::Rect bar = ui::Application::sharedApplication().statusBarFrame();
    const double w = std::max(bar.width(), bar.height());
    return w > 0 ? w : bounds().width();
}

bool KLChatView::isFirstMessageOfChat(const std::shared_ptr<KLInstantMessage>& message) const {
    if (!chat_) {
        return false;
    }
    for (const auto& m : chat_->instantMessages()) {
        if (m) {
            return m == message;
        }
    }
    return false;
}

void KLChatView::addInstantMessage(const std::shared_ptr<KLInstantMessage>& message, bool scroll) {
    if (!message || dynamic_cast<KLInstantMessageAuthorization*>(message.get())) {
        return;
    }
    auto at = shownMessages_.end();
    while (at != shownMessages_.begin() && message->date() < (*std::prev(at))->date()) {
        --at;
    }
    const bool last = at == shownMessages_.end();
    shownMessages_.insert(at, message);
    if (!last) {
        // Dated before messages shown already: the conversation is laid
        // out again in date order.
        layoutMessagesInDateOrder(scroll);
        return;
    }
    placeInstantMessage(message, scroll);
}

void KLChatView::instantMessageDidChange(const std::shared_ptr<KLInstantMessage>& message) {
    auto it = std::find(shownMessages_.begin(), shownMessages_.end(), message);
    if (it == shownMessages_.end()) {
        return;
    }
    const auto was = it - shownMessages_.begin();
    shownMessages_.erase(it);
    auto at = shownMessages_.end();
    while (at != shownMessages_.begin() && message->date() < (*std::prev(at))->date()) {
        --at;
    }
    const auto now = at - shownMessages_.begin();
    shownMessages_.insert(at, message);
    if (now != was) {
        layoutMessagesInDateOrder(false);
        return;
    }
    for (const auto& sub : subviews()) {
        if (auto* envelope = dynamic_cast<KLInstantMessageEnvelopeView*>(sub.get())) {
            for (KLInstantMessageView* view : envelope->messageViews()) {
                if (view->instantMessage() == message) {
                    view->showDeliveryState();
                }
            }
        }
    }
}

void KLChatView::layoutMessagesInDateOrder(bool scroll) {
    lastEnvelopeRect_ = ui::Rect();
    const auto subs = subviews();
    for (const auto& sub : subs) {
        const int tag = sub->tag();
        if (tag == kKLChatViewTagStatus || tag == kKLChatViewTagActions) {
            lastEnvelopeRect_.size.height += sub->frame().height() + kSpacing;
        } else if ((tag == kKLChatViewTagEnvelope && sub != failureEnvelope_) ||
                   tag == kKLChatViewTagTimestamp) {
            sub->removeFromSuperview();
        }
    }
    lastMessageEnvelope_.reset();
    lastMessage_.reset();
    for (const auto& message : shownMessages_) {
        placeInstantMessage(message, false);
    }
    if (failureEnvelope_) {
        // The messages that failed stay together below the others.
        ui::Rect f = failureEnvelope_->frame();
        f.origin.y = lastEnvelopeRect_.maxY() + kSpacing;
        failureEnvelope_->setFrame(f);
        bringSubviewToFront(failureEnvelope_.get());
        lastEnvelopeRect_ = f;
        lastMessageEnvelope_ = failureEnvelope_;
        lastMessage_.reset();
    }
    if (scroll) {
        scrollToNewContent();
    }
    if (failureEnvelope_) {
        lastMessageEnvelope_.reset();
    }
}

void KLChatView::placeInstantMessage(const std::shared_ptr<KLInstantMessage>& message,
                                     bool scroll) {
    const auto& sender = message->sender();
    bool context = false;
    bool forceMarker = false;
    if (lastMessage_ && lastMessage_->sender() && sender) {
        if (lastMessage_->sender()->className() != sender->className()) {
            context = true;
            forceMarker = true;
        }
    } else if (!lastMessage_) {
        context = dynamic_cast<KLIdentityTelephone*>(sender.get()) != nullptr;
    }
    const bool gap =
        lastMessage_ && message->date().timeIntervalSince(lastMessage_->date()) >= kTimestampGap;
    if (isFirstMessageOfChat(message) || gap || forceMarker) {
        auto marker = std::make_shared<KLChatTimestampMarker>(
            ui::Rect(0, lastEnvelopeRect_.maxY() + kSpacing, bounds().width(), 15),
            message->date());
        marker->setDisplaysContext(context);
        marker->setContextIdentity(sender);
        marker->setTag(kKLChatViewTagTimestamp);
        addSubview(marker);
        lastEnvelopeRect_.size.height += 22;
        lastMessage_.reset();
        lastMessageEnvelope_.reset();
    }
    const bool sameSender =
        lastMessage_ && lastMessageEnvelope_ && os::ObjectEqual{}(lastMessage_->sender(), sender);
    if (!sameSender) {
        const bool own = message->isLocal();
        const double x = own ? bounds().width() - kEnvelopeWidth : 5;
        auto envelope = std::make_shared<KLInstantMessageEnvelopeView>(
            ui::Rect(x, lastEnvelopeRect_.maxY() + kSpacing, kEnvelopeWidth, 0));
        envelope->setIdentity(sender);
        envelope->setTag(kKLChatViewTagEnvelope);
        envelope->setIsSelf(own);
        envelope->setIconCache(&iconCache_);
        envelope->setAutoresizingMask(own ? ui::ViewAutoresizingFlexibleLeftMargin
                                          : ui::ViewAutoresizingFlexibleRightMargin);
        addSubview(envelope);
        lastMessageEnvelope_ = envelope;
    }
    lastMessageEnvelope_->addInstantMessage(message, scroll);
    lastMessage_ = message;
    lastEnvelopeRect_ = lastMessageEnvelope_->frame();
    if (scroll) {
        scrollToNewContent();
    }
}

void KLChatView::addStatusMessage(const std::shared_ptr<KLStatusMessage>& message) {
    if (!message) {
        return;
    }
    auto view = std::make_shared<KLInstantMessageStatusView>(
        ui::Rect(5, lastEnvelopeRect_.maxY() + kSpacing, screenWidth() - 10, 0), message);
    view->setTag(kKLChatViewTagStatus);
    addSubview(view);
    lastEnvelopeRect_ = view->frame();
}

void KLChatView::shiftContentFrom(double y, double dy) {
    for (const auto& sub : subviews()) {
        if (isContent(*sub) && sub->frame().y() >= y) {
            const ui::Rect f = sub->frame();
            sub->setFrame(f.offsetBy(0, dy));
        }
    }
    if (lastEnvelopeRect_.y() >= y) {
        lastEnvelopeRect_ = lastEnvelopeRect_.offsetBy(0, dy);
    }
}

void KLChatView::removeMessageFromEnvelopes(const std::shared_ptr<KLInstantMessage>& message) {
    std::erase(shownMessages_, message);
    for (const auto& sub : subviews()) {
        auto* envelope = dynamic_cast<KLInstantMessageEnvelopeView*>(sub.get());
        if (!envelope || envelope == failureEnvelope_.get()) {
            continue;
        }
        const ui::Rect before = envelope->frame();
        const auto shrunk = envelope->removeInstantMessage(message);
        if (!shrunk) {
            continue;
        }
        double dy = *shrunk;
        if (envelope->messageViews().empty()) {
            dy = before.height() + kSpacing;
            if (lastMessageEnvelope_.get() == envelope) {
                lastMessageEnvelope_.reset();
            }
            if (lastEnvelopeRect_ == before) {
                lastEnvelopeRect_ = ui::Rect(0, before.y() - kSpacing, bounds().width(), 0);
            }
            envelope->removeFromSuperviewWithAnimation(true);
        } else if (lastEnvelopeRect_ == before) {
            lastEnvelopeRect_ = envelope->frame();
        }
        shiftContentFrom(before.maxY(), -dy);
        return;
    }
}

void KLChatView::markInstantMessageAsFailed(const std::shared_ptr<KLInstantMessage>& message,
                                            KLInstantMessageFailureUIDelegate* delegate) {
    if (!message) {
        return;
    }
    removeMessageFromEnvelopes(message);
    if (!failureEnvelope_) {
        auto envelope = std::make_shared<KLInstantMessageFailureEnvelopeView>(
            ui::Rect(5, lastEnvelopeRect_.maxY() + kSpacing, screenWidth() - 10, 0));
        envelope->setIdentity(message->sender());
        envelope->setTag(kKLChatViewTagEnvelope);
        envelope->setIconCache(&iconCache_);
        envelope->setDelegate(delegate);
        addSubview(envelope);
        failureEnvelope_ = envelope;
    }
    lastMessageEnvelope_ = failureEnvelope_;
    failureEnvelope_->addInstantMessage(message, true);
    lastMessage_.reset();
    lastEnvelopeRect_ = failureEnvelope_->frame();
    scrollToNewContent();
    lastMessageEnvelope_.reset();
}

void KLChatView::removeFailedMessageEnvelopeAndUpdateLayout(
    KLInstantMessageFailureEnvelopeView& envelope) {
    const auto& subs = subviews();
    size_t index = 0;
    while (index < subs.size() && subs[index].get() != &envelope) {
        ++index;
    }
    if (index == subs.size()) {
        return;
    }
    const double height = envelope.frame().height();
    const ui::Rect removed = envelope.frame();
    // The envelope's own button asked for this: it lives until the turn ends.
    os::RunLoop::main().performSoon([keep = subs[index]] {});
    envelope.removeFromSuperviewWithAnimation(false);
    layoutLocation_ = index;
    layoutLength_ = subviews().size() - index;
    layoutVerticalOffset_ = height;
    if (failureEnvelope_.get() == &envelope) {
        failureEnvelope_.reset();
    }
    if (layoutLength_ == 0) {
        // Nothing followed it: the insertion point goes back above it.
        lastEnvelopeRect_ = ui::Rect(0, removed.y() - kSpacing, bounds().width(), 0);
        lastMessageEnvelope_.reset();
        return;
    }
    reallyNeedsLayout_ = true;
    setNeedsLayout();
}

void KLChatView::layoutSubviews() {
    ui::ScrollView::layoutSubviews();
    if (!reallyNeedsLayout_) {
        return;
    }
    reallyNeedsLayout_ = false;
    const auto subs = subviews();
    const size_t end = std::min(subs.size(), layoutLocation_ + layoutLength_);
    const double dy = layoutVerticalOffset_;
    ui::View::animate(0.3, [&] {
        for (size_t i = layoutLocation_; i < end; ++i) {
            if (subs[i]->tag() != kKLChatViewTagSwipeMenu) {
                subs[i]->setFrame(subs[i]->frame().offsetBy(0, -dy));
            }
        }
    });
    for (size_t i = end; i > layoutLocation_; --i) {
        if (auto envelope = std::dynamic_pointer_cast<KLInstantMessageEnvelopeView>(subs[i - 1])) {
            lastMessageEnvelope_ = envelope;
            lastEnvelopeRect_ = envelope->frame();
            break;
        }
        if (isContent(*subs[i - 1])) {
            lastEnvelopeRect_ = subs[i - 1]->frame();
            break;
        }
    }
    scrollToNewContent();
}

void KLChatView::clearChat() {
    lastEnvelopeRect_ = ui::Rect();
    const auto subs = subviews();
    for (const auto& sub : subs) {
        const int tag = sub->tag();
        if (tag == kKLChatViewTagStatus || tag == kKLChatViewTagActions) {
            lastEnvelopeRect_.size.height += sub->frame().height() + kSpacing;
        } else if (tag == kKLChatViewTagEnvelope || tag == kKLChatViewTagTimestamp) {
            sub->removeFromSuperview();
        }
    }
    failureEnvelope_.reset();
    lastMessageEnvelope_.reset();
    lastMessage_.reset();
    shownMessages_.clear();
    scrollToNewContentAnimated(true);
}

void KLChatView::configureActionsViewWithAnimation(bool animated) {
    auto identity = chat_ ? chat_->remoteIdentityIM() : nullptr;
    const bool buddy = identity && KLContactController::sharedController()->isIdentityInBuddyList(
                                       std::static_pointer_cast<KLIdentity>(identity));
    auto moveOthers = [this](double dy) {
        for (const auto& sub : subviews()) {
            if (sub->tag() != kKLChatViewTagSwipeMenu && sub != actionsView_) {
                sub->setFrame(sub->frame().offsetBy(0, dy));
            }
        }
    };
    if (buddy) {
        if (!actionsView_) {
            return;
        }
        auto bar = std::move(actionsView_);
        auto change = [&] {
            bar->removeFromSuperview();
            moveOthers(-kActionsBarHeight);
            lastEnvelopeRect_.size.height -= kActionsBarHeight;
        };
        if (animated) {
            ui::View::animate(0.3, change);
        } else {
            change();
        }
        return;
    }
    if (!actionsView_) {
        auto change = [&] {
            moveOthers(kActionsBarHeight);
            actionsView_ = std::make_shared<KLChatActionsView>(
                ui::Rect(0, 0, bounds().width(), kActionsBarHeight));
            actionsView_->setLeftButtonText(os::localized("Add Contact"), [this] {
                if (actionsDelegate_) {
                    actionsDelegate_->addContact();
                }
            });
            actionsView_->setRightButtonText(os::localized("Report Spam"), [this] {
                if (actionsDelegate_) {
                    actionsDelegate_->showSafetyOptions();
                }
            });
            actionsView_->setTag(kKLChatViewTagActions);
            addSubview(actionsView_);
            lastEnvelopeRect_.size.height += kActionsBarHeight;
        };
        if (animated) {
            ui::View::animate(0.3, change);
        } else {
            change();
        }
    }
    bool reportable = false;
    if (chat_) {
        for (const auto& m : chat_->instantMessages()) {
            reportable = reportable || (m && !m->externalHash().empty());
        }
    }
    actionsView_->rightButton()->setEnabled(reportable);
}

void KLChatView::scrollToNewContentAnimated(bool animated) {
    if (!lastMessageEnvelope_) {
        setContentSize(ui::Size{});
        return;
    }
    const ui::Rect f = lastMessageEnvelope_->frame();
    setContentSize(ui::Size{f.width(), f.maxY()});
    scrollRectToVisible(ui::Rect(0, f.maxY() - 35, f.width(), 35), animated);
}

ui::ImagePtr KLChatView::icon() {
    return KLChatDisplayImageForIdentity(chat_ ? chat_->remoteIdentity() : nullptr, &iconCache_);
}

void KLChatView::displayImageChanged(const os::Notification& n) {
    const auto* identity = n.objectAs<KLIdentity>();
    for (auto it = iconCache_.begin(); it != iconCache_.end();) {
        it = identity && it->first->isEqual(*identity) ? iconCache_.erase(it) : std::next(it);
    }
    for (const auto& sub : subviews()) {
        const auto* view = sub.get();
        if (view && typeid(*view) == typeid(KLInstantMessageEnvelopeView)) {
            static_cast<KLInstantMessageEnvelopeView&>(*sub).updateIcon();
        }
    }
}

void KLChatView::touchesEnded(const ui::TouchSet& touches, const ui::Event& event) {
    ui::ScrollView::touchesEnded(touches, event);
    if (touches.size() != 1 || touches.front()->tapCount() != 1) {
        return;
    }
    const ui::Point p = touches.front()->locationInView(this);
    if (actionsView_ && actionsView_->frame().contains(p)) {
        return;
    }
    os::NotificationCenter::defaultCenter().post(KLChatViewShouldDisplayFullyNotification,
                                                 os::unowned(this));
}

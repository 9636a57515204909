#include "app/chat/KLChatNotificationBar.h"

#include "app/model/KLContact.h"
#include "app/model/KLInstantMessage.h"
#include "platform/gfx/Text.h"
#include "platform/os/Bundle.h"
#include "platform/ui/Application.h"

namespace {

ui::ImagePtr stretchedNamed(const char* name, int leftCap) {
    auto image = ui::Image::imageNamed(name);
    return image ? image->stretchableImage(leftCap, 0) : nullptr;
}

ui::Font textFont() {
    return ui::Font::boldSystemFontOfSize(12);
}

}  // namespace

KLChatNotificationBar::KLChatNotificationBar(const ui::Rect& frame)
    : ui::Control(frame), badgeImage_(stretchedNamed("alert_badge.png", 10)) {
    setOpaque(false);
    addTarget(
        this, [this](ui::Control&, const ui::Event*) { barTapped(); },
        ui::ControlEventTouchUpInside);
    orientationObserver_ = os::NotificationCenter::defaultCenter().addObserver(
        ui::ApplicationDidChangeStatusBarOrientationNotification, nullptr,
        [this](const os::Notification&) {
            sizeToFit();
            setNeedsDisplay();
        });
    updateMessageString();
}

void KLChatNotificationBar::setUnreadMessagesCount(int count) {
    unreadMessagesCount_ = count;
    updateMessageString();
}

void KLChatNotificationBar::setContact(std::shared_ptr<KLContact> contact) {
    contact_ = std::move(contact);
    updateMessageString();
}

void KLChatNotificationBar::updateMessageString() {
    const bool many = unreadMessagesCount_ >= 2;
    std::string line;
    if (!contact_) {
        line = os::localized(many ? " new messages." : " new message.");
    } else {
        const bool jolt = !many && instantMessage_ && instantMessage_->isJolt();
        line = os::localized(many   ? " new messages from %@."
                             : jolt ? " new jolt! from %@."
                                    : " new message from %@.");
        const size_t at = line.find("%@");
        if (at != std::string::npos) {
            line.replace(at, 2, contact_->displayName());
        }
    }
    messageString_ = line;
    setNeedsDisplay();
}

void KLChatNotificationBar::sizeToFit() {
    auto& app = ui::Application::sharedApplication();
    const bool landscape = ui::isLandscape(app.statusBarOrientation());
    backgroundImage_ = stretchedNamed(
        landscape ? "message_notification_bg_landscape.png" : "message_notification_bg.png", 1);
    const ui::Rect bar = app.statusBarFrame();
    double width = landscape ? bar.height() : bar.width();
    if (width <= 0) {
        width = landscape ? 480 : 320;
    }
    const double height = backgroundImage_ ? backgroundImage_->size().height : 30;
    const ui::Rect f = frame();
    setFrame(ui::Rect(f.x(), f.y(), width, height));
}

void KLChatNotificationBar::didMoveToSuperview() {
    if (superview()) {
        sizeToFit();
    }
}

ui::Rect KLChatNotificationBar::badgeRect(double* countX) const {
    const double y0 = bounds().width() > 320 ? 2.5 : 5;
    const double t = gfx::sizeWithFont(std::to_string(unreadMessagesCount_), textFont()).width;
    double width = t + 10;
    double x = 15;
    if (width < 20) {
        width = 20;
        x = 17;
    }
    if (countX) {
        *countX = x;
    }
    return ui::Rect(10, y0, width, 20);
}

void KLChatNotificationBar::drawRect(ui::GraphicsContext& ctx, const ui::Rect&) {
    if (backgroundImage_) {
        backgroundImage_->drawInRect(ctx, bounds());
    }
    ctx.setFillColor(ui::Color::whiteColor());
    double countX = 0;
    const ui::Rect badge = badgeRect(&countX);
    if (badgeImage_) {
        badgeImage_->drawInRect(ctx, badge);
    }
    ctx.saveGState();
    ctx.setShadowWithColor({0, 1}, 1, ui::Color::colorWithWhite(0, 0.35));
    gfx::drawAtPoint(ctx, std::to_string(unreadMessagesCount_), {countX, badge.y() + 2},
                     textFont());
    gfx::drawAtPoint(ctx, messageString_, {badge.maxX(), badge.y() + 3}, textFont());
    ctx.restoreGState();
}

void KLChatNotificationBar::barTapped() {
    os::NotificationCenter::defaultCenter().post(KLChatRequestNotification, contact_);
}

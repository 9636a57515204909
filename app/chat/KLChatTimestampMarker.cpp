#include "app/chat/KLChatTimestampMarker.h"

#include <cmath>

#include "app/chat/KLChatViewNotifications.h"
#include "app/model/KLIdentityIM.h"
#include "app/model/KLIdentityTelephone.h"
#include "app/shell/NSDate+KLAdditions.h"
#include "platform/gfx/Text.h"
#include "platform/os/Locale.h"
#include "platform/os/NotificationCenter.h"

KLChatTimestampMarker::KLChatTimestampMarker(const ui::Rect& frame, os::Date date)
    : ui::View(frame), date_(date) {
    setAutoresizingMask(ui::ViewAutoresizingFlexibleWidth);
    setContentMode(ui::ContentMode::Redraw);
    setOpaque(false);
    localeChanged_ = os::NotificationCenter::defaultCenter().addObserver(
        os::kCurrentLocaleDidChangeNotification, nullptr,
        [this](const os::Notification&) { setNeedsDisplay(); });
}

KLChatTimestampMarker::KLChatTimestampMarker(const ui::Rect& frame)
    : KLChatTimestampMarker(frame, os::Date::now()) {}

void KLChatTimestampMarker::setDate(os::Date date) {
    date_ = date;
    setNeedsDisplay();
}

std::string KLChatTimestampMarker::text() const {
    return NSDateKLAdditions::localizedMediumTimeString(date_);
}

void KLChatTimestampMarker::setContextIdentity(std::shared_ptr<KLIdentity> identity) {
    contextIdentity_ = std::move(identity);
    setNeedsDisplay();
}

void KLChatTimestampMarker::setDisplaysContext(bool on) {
    displaysContext_ = on;
    setNeedsDisplay();
}

ui::ImagePtr KLChatTimestampMarker::contextIcon() const {
    if (!displaysContext_ || !contextIdentity_) {
        return nullptr;
    }
    if (dynamic_cast<const KLIdentityTelephone*>(contextIdentity_.get())) {
        return ui::Image::imageNamed("timestamp_indicator_SMS.png");
    }
    if (dynamic_cast<const KLIdentityIM*>(contextIdentity_.get())) {
        return ui::Image::imageNamed("timestamp_indicator_IM.png");
    }
    return nullptr;
}

void KLChatTimestampMarker::drawRect(ui::GraphicsContext& ctx, const ui::Rect&) {
    const double w = bounds().width();
    const double m = bounds().height() / 2;
    const ui::Font font = ui::Font::boldSystemFontOfSize(11);
    const std::string written = text();
    const double tw = gfx::sizeWithFont(written, font).width;
    const ui::ImagePtr icon = contextIcon();
    const double iw = icon ? 5 + icon->size().width : 0;
    const double x = std::round((w - tw - iw) / 2);
    double textX = x;
    if (icon) {
        icon->drawAtPoint(ctx, {x, 0});
        textX = x + icon->size().width + 5;
    }
    ctx.saveGState();
    ctx.setFillColor(ui::Color::colorWithRed(50 / 255.0, 62 / 255.0, 105 / 255.0));
    ctx.setShadowWithColor({0, -1}, 0.75, ui::Color::whiteColor());
    gfx::drawAtPoint(ctx, written, {textX, 0}, font);
    ctx.restoreGState();
    ctx.saveGState();
    ctx.setLineWidth(1);
    ctx.setStrokeColor(ui::Color::colorWithRed(184 / 255.0, 192 / 255.0, 207 / 255.0));
    ctx.strokeLineSegments({{0, m}, {x - 5, m}, {x + tw + iw + 5, m}, {bounds().maxX(), m}});
    ctx.restoreGState();
}

void KLChatTimestampMarker::touchesEnded(const ui::TouchSet& touches, const ui::Event& event) {
    ui::View::touchesEnded(touches, event);
    if (touches.size() == 1 && touches.front()->tapCount() == 1) {
        os::NotificationCenter::defaultCenter().post(KLChatViewShouldDisplayFullyNotification,
                                                     os::unowned(this));
    }
}

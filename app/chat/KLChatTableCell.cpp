#include "app/chat/KLChatTableCell.h"

#include <algorithm>
#include <cmath>

#include "app/shell/NSDate+KLAdditions.h"
#include "app/shell/NSString+KLAdditions.h"
#include "app/shell/UIColor+KLAdditions.h"
#include "loomkit/LKDrawing.h"
#include "platform/gfx/Text.h"
#include "platform/os/Bundle.h"

// ---- content ----

KLChatTableCellContentView::KLChatTableCellContentView(const ui::Rect& frame) : ui::View(frame) {
    setBackgroundColor(ui::Color::whiteColor());
}

void KLChatTableCellContentView::setDate(std::optional<os::Date> d) {
    date = d;
    // The age of the last message: from its date to now.
    dateString = d ? NSDateKLAdditions::localizedTimeIntervalStringSinceDate(os::Date::now(), *d)
                   : std::string();
}

ui::Rect KLChatTableCellContentView::badgeRect() const {
    const ui::Rect textRect(dateRect.x(), dateRect.y(), dateRect.width() - 5, dateRect.height());
    const ui::Size text =
        gfx::sizeWithFont(dateString, ui::Font::boldSystemFontOfSize(13), 13, nullptr,
                          textRect.width(), ui::LineBreakMode::TailTruncation);
    const double right = dateRect.maxX() - 4.5;
    return {right - text.width - 4.5, dateRect.maxY() - 4 - text.height, text.width + 9,
            text.height};
}

void KLChatTableCellContentView::drawRect(ui::GraphicsContext& ctx, const ui::Rect&) {
    if (displayImage) {
        displayImage->drawInRect(ctx, displayImageRect);
    }
    if (availabilityIcon) {
        availabilityIcon->drawInRect(ctx, availabilityIconRect);
    }
    const gfx::Color blue = UIColorKLAdditions::attentionBlueTextColor();
    ctx.setFillColor(selected            ? ui::Color::whiteColor()
                     : hasUnreadMessages ? blue
                                         : ui::Color::blackColor());
    gfx::drawInRect(ctx, title, titleRect, ui::Font::boldSystemFontOfSize(16),
                    ui::LineBreakMode::TailTruncation);
    ctx.setFillColor(selected ? ui::Color::whiteColor() : ui::Color::darkGrayColor());
    gfx::drawInRect(ctx, message, messageRect, ui::Font::systemFontOfSize(13),
                    ui::LineBreakMode::TailTruncation);
    if (!showsDate || dateString.empty()) {
        return;
    }
    if (selected) {
        ctx.setFillColor(ui::Color::whiteColor());
    } else if (hasUnreadMessages) {
        const ui::Rect badge = badgeRect();
        ctx.setFillColor(blue);
        ctx.addPath(
            *LKRoundedRectPathCreate(badge.x(), badge.y(), badge.width(), badge.height(), 7));
        ctx.fillPath();
        ctx.setFillColor(ui::Color::whiteColor());
    } else {
        ctx.setFillColor(blue);
    }
    const ui::Rect textRect(dateRect.x(), dateRect.y(), dateRect.width() - 5, dateRect.height());
    gfx::drawInRect(ctx, dateString, textRect, ui::Font::boldSystemFontOfSize(13),
                    ui::LineBreakMode::TailTruncation, ui::TextAlignment::Right);
}

// ---- cell ----

namespace {

// Where the title begins, and the room right of the age's pill.
constexpr double kTitleX = 88;
constexpr double kDateMargin = 8;

}  // namespace

KLChatTableCell::KLChatTableCell()
    : ui::TableViewCell(ui::TableViewCellStyle::Default, kReuseIdentifier),
      chatContentView_(std::make_shared<KLChatTableCellContentView>(ui::Rect(0, 0, 320, 61))) {
    contentView().addSubview(chatContentView_);
}

void KLChatTableCell::setDisplayImage(ui::ImagePtr image) {
    chatContentView_->displayImage = std::move(image);
    chatContentView_->setNeedsDisplay();
}

void KLChatTableCell::setAvailabilityIcon(ui::ImagePtr image) {
    chatContentView_->availabilityIcon = std::move(image);
    setNeedsLayout();
    chatContentView_->setNeedsDisplay();
}

void KLChatTableCell::setTitle(std::string title) {
    chatContentView_->title = std::move(title);
    chatContentView_->setNeedsDisplay();
}

void KLChatTableCell::setMessage(std::string message) {
    chatContentView_->message = std::move(message);
    chatContentView_->setNeedsDisplay();
}

void KLChatTableCell::setDate(std::optional<os::Date> date) {
    chatContentView_->setDate(date);
    setNeedsLayout();
    chatContentView_->setNeedsDisplay();
}

void KLChatTableCell::setHasUnreadMessages(bool on) {
    chatContentView_->hasUnreadMessages = on;
    chatContentView_->setNeedsDisplay();
}

std::string KLChatTableCell::accessibilityLabel() const {
    return stringWithFormatValue(os::localized("Conversation with %@"), chatContentView_->title);
}

std::string KLChatTableCell::accessibilityValue() const {
    return stringWithFormatValue(chatContentView_->hasUnreadMessages
                                     ? os::localized("Latest unread message: %@")
                                     : os::localized("Latest message: %@"),
                                 chatContentView_->message);
}

void KLChatTableCell::layoutSubviews() {
    ui::TableViewCell::layoutSubviews();
    const ui::Rect b = contentView().bounds();
    chatContentView_->setFrame(ui::Rect(0, 0, b.width(), b.height() - 1));
    const bool editing = isEditing() && !swipeDeleteShowing_;
    const bool deleting = showingDeleteConfirmation();
    auto& v = *chatContentView_;
    if (editing) {
        v.displayImageRect = {8, 0, 61, 61};
        v.availabilityIconRect = {75, 7, 15, 17};
        v.titleRect = {96, 5, deleting ? 120.0 : 153.0, 20};
        v.messageRect = {75, 28, deleting ? 138.0 : 239.0, 30};
        v.dateRect = {255, 4, 70, 20};
        v.showsDate = false;
    } else {
        v.displayImageRect = {0, 0, 61, 61};
        v.availabilityIconRect = {67, 7, 15, 17};
        v.messageRect = {67, 28, deleting ? 178.0 : 247.0, 30};
        // The age as wide as its words (the pill round it keeps off the
        // row's end); the title gives way to it.
        const double words =
            v.dateString.empty()
                ? 0
                : std::ceil(
                      gfx::sizeWithFont(v.dateString, ui::Font::boldSystemFontOfSize(13)).width);
        const double end = b.width() - kDateMargin;
        const double x = std::max(kTitleX + 40, std::min(247.0, end - words - 10));
        v.dateRect = {x, 4, end - x, 20};
        v.titleRect = {kTitleX, 5, std::min(153.0, x - kTitleX - 4), 20};
        v.showsDate = !deleting;
    }
    if (!v.availabilityIcon) {
        v.titleRect = {v.titleRect.x() - 21, v.titleRect.y(), v.titleRect.width() + 21,
                       v.titleRect.height()};
    }
    v.setNeedsDisplay();
}

void KLChatTableCell::setSelected(bool on, bool animated) {
    ui::TableViewCell::setSelected(on, animated);
    chatContentView_->selected = on || isHighlighted();
    chatContentView_->setNeedsDisplay();
}

void KLChatTableCell::setHighlighted(bool on, bool animated) {
    ui::TableViewCell::setHighlighted(on, animated);
    chatContentView_->selected = on || isSelected();
    chatContentView_->setNeedsDisplay();
}

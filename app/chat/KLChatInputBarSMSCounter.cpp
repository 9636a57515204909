#include "app/chat/KLChatInputBarSMSCounter.h"

#include <cmath>
#include <string>

#include "platform/gfx/Text.h"

KLChatInputBarSMSCounter::KLChatInputBarSMSCounter(const ui::Rect& frame)
    : ui::View(frame),
      safe_(ui::Image::imageNamed("sms-char-count.png")),
      warning_(ui::Image::imageNamed("sms_char_count-yellow.png")),
      critical_(ui::Image::imageNamed("sms_char_count-red.png")) {
    setOpaque(false);
}

void KLChatInputBarSMSCounter::setCount(int count) {
    count_ = count;
    setNeedsDisplay();
}

const ui::ImagePtr& KLChatInputBarSMSCounter::currentBackground() const {
    if (count_ <= kCriticalCount) {
        return critical_;
    }
    return count_ <= kWarningCount ? warning_ : safe_;
}

void KLChatInputBarSMSCounter::drawRect(ui::GraphicsContext& ctx, const ui::Rect&) {
    const ui::Font font = ui::Font::boldSystemFontOfSize(10);
    const std::string text = std::to_string(count_);
    const ui::Size size = gfx::sizeWithFont(text, font);
    const ui::Rect textRect(std::round((bounds().width() - size.width) / 2), 1, size.width,
                            size.height);
    if (const ui::ImagePtr& background = currentBackground()) {
        background->stretchableImage(7, 0)->drawInRect(
            ctx, ui::Rect(textRect.x() - 3, textRect.y(), textRect.width() + 6, textRect.height()));
    }
    ctx.setFillColor(ui::Color::whiteColor());
    gfx::drawAtPoint(ctx, text, textRect.origin, font);
}

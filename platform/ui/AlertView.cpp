#include "platform/ui/AlertView.h"

#include <algorithm>
#include <cmath>

#include "platform/gfx/Shapes.h"
#include "platform/gfx/Text.h"
#include "platform/ui/AlertButton.h"
#include "platform/ui/Window.h"

namespace ui {

namespace detail {

AlertButton::AlertButton(const std::string& title, AlertButtonKind kind)
    : Button(Rect()), kind_(kind) {
    setTitle(title, ControlStateNormal);
    const bool sheet = kind == AlertButtonKind::Sheet || kind == AlertButtonKind::SheetCancel;
    titleLabel().setFont(Font::boldSystemFontOfSize(sheet ? 19 : 17));
    const bool dark = kind == AlertButtonKind::Sheet;
    setTitleColor(dark ? Color::blackColor() : Color::whiteColor(), ControlStateNormal);
    setTitleColor(Color::whiteColor(), ControlStateHighlighted);
    titleLabel().setShadowColor(dark ? Color::colorWithWhite(1, 0.6)
                                     : Color::colorWithWhite(0, 0.5));
    titleLabel().setShadowOffset({0, dark ? 1.0 : -1.0});
    setAccessibilityLabel(title);
}

void AlertButton::drawRect(GraphicsContext& ctx, const Rect&) {
    const Rect b = bounds().insetBy(0.5, 0.5);
    Color top, bottom;
    switch (kind_) {
        case AlertButtonKind::Normal:
            top = Color::colorWithRed(0.55, 0.62, 0.75);
            bottom = Color::colorWithRed(0.25, 0.33, 0.5);
            break;
        case AlertButtonKind::Cancel:
        case AlertButtonKind::SheetCancel:
            top = Color::colorWithWhite(0.45);
            bottom = Color::colorWithWhite(0.2);
            break;
        case AlertButtonKind::Destructive:
            top = Color::colorWithRed(0.95, 0.4, 0.4);
            bottom = Color::colorWithRed(0.75, 0.05, 0.05);
            break;
        case AlertButtonKind::Sheet:
            top = Color::whiteColor();
            bottom = Color::colorWithWhite(0.85);
            break;
    }
    if (isHighlighted()) {
        top = Color::colorWithRed(0.1, 0.5, 0.95);
        bottom = Color::colorWithRed(0.0, 0.3, 0.85);
    }
    ctx.setLineWidth(1);
    gfx::drawShadedRoundedRect(ctx, b, 8, gfx::Gradient({top, bottom}),
                               Color::colorWithWhite(0, 0.6));
}

}  // namespace detail

namespace {
constexpr double kWidth = 284;
constexpr double kAlertButtonHeight = 43;
}  // namespace

AlertView::AlertView(std::string title, std::string message, AlertViewDelegate* delegate,
                     std::string cancelButtonTitle, std::vector<std::string> otherButtonTitles)
    : ModalPanel(Rect(0, 0, kWidth, 120)),
      title_(std::move(title)),
      message_(std::move(message)),
      delegate_(delegate) {
    setOpaque(false);
    if (!cancelButtonTitle.empty()) {
        setCancelButtonIndex(addButtonWithTitle(cancelButtonTitle));
    }
    for (const auto& t : otherButtonTitles) {
        addButtonWithTitle(t);
    }
    setIsAccessibilityElement(false);
}

AlertView::~AlertView() = default;

void AlertView::setTitle(std::string title) {
    title_ = std::move(title);
    setNeedsLayout();
    setNeedsDisplay();
}

void AlertView::setMessage(std::string message) {
    message_ = std::move(message);
    setNeedsLayout();
    setNeedsDisplay();
}

int AlertView::firstOtherButtonIndex() const {
    for (int i = 0; i < numberOfButtons(); ++i) {
        if (i != cancelButtonIndex()) {
            return i;
        }
    }
    return -1;
}

Size AlertView::layoutSize(double width) const {
    const double textW = width - 24;
    double h = 16;
    if (!title_.empty()) {
        h += gfx::sizeWithFont(title_, Font::boldSystemFontOfSize(18), Size{textW, 1e6}).height + 6;
    }
    if (!message_.empty()) {
        h += gfx::sizeWithFont(message_, Font::systemFontOfSize(16), Size{textW, 1e6}).height + 6;
    }
    const int n = numberOfButtons();
    h += 8;
    if (n == 2) {
        h += kAlertButtonHeight + 8;
    } else {
        h += n * (kAlertButtonHeight + 8);
    }
    return {width, h + 6};
}

void AlertView::layoutSubviews() {
    const Rect b = bounds();
    const auto& buttons = this->buttons();
    const int cancel = cancelButtonIndex();
    double y = 16;
    if (!title_.empty()) {
        y += gfx::sizeWithFont(title_, Font::boldSystemFontOfSize(18), Size{b.width() - 24, 1e6})
                 .height +
             6;
    }
    if (!message_.empty()) {
        y += gfx::sizeWithFont(message_, Font::systemFontOfSize(16), Size{b.width() - 24, 1e6})
                 .height +
             6;
    }
    y += 8;
    const int n = static_cast<int>(buttons.size());
    if (n == 2) {
        const double w = (b.width() - 36) / 2;
        // Side by side, the cancel button on the left.
        const int left = cancel == 1 ? 1 : 0;
        buttons[static_cast<size_t>(left)]->setFrame(Rect(12, y, w, kAlertButtonHeight));
        buttons[static_cast<size_t>(1 - left)]->setFrame(Rect(24 + w, y, w, kAlertButtonHeight));
        return;
    }
    // Stacked, the cancel button at the bottom.
    for (int i = 0; i < n; ++i) {
        if (i == cancel) {
            continue;
        }
        buttons[static_cast<size_t>(i)]->setFrame(Rect(12, y, b.width() - 24, kAlertButtonHeight));
        y += kAlertButtonHeight + 8;
    }
    if (cancel >= 0 && cancel < n) {
        buttons[static_cast<size_t>(cancel)]->setFrame(
            Rect(12, y, b.width() - 24, kAlertButtonHeight));
    }
}

void AlertView::drawRect(GraphicsContext& ctx, const Rect&) {
    const Rect b = bounds().insetBy(2, 2);
    ctx.setShadowWithColor({0, 4}, 8, Color::colorWithWhite(0, 0.6));
    ctx.setFillColor(Color::colorWithRed(0.05, 0.12, 0.33, 0.88));
    ctx.beginPath();
    ctx.addRoundedRect(b, 10);
    ctx.fillPath();
    ctx.clearShadow();
    ctx.setStrokeColor(Color::colorWithWhite(1, 0.85));
    ctx.setLineWidth(2);
    ctx.beginPath();
    ctx.addRoundedRect(b, 10);
    ctx.strokePath();
    ctx.setFillColor(Color::whiteColor());
    ctx.setShadowWithColor({0, -1}, 0, Color::colorWithWhite(0, 0.6));
    double y = 16;
    const double textW = bounds().width() - 24;
    if (!title_.empty()) {
        const Font f = Font::boldSystemFontOfSize(18);
        const Size s = gfx::drawInRect(ctx, title_, Rect(12, y, textW, 1e6), f,
                                       LineBreakMode::WordWrap, TextAlignment::Center);
        y += s.height + 6;
    }
    if (!message_.empty()) {
        const Font f = Font::systemFontOfSize(16);
        gfx::drawInRect(ctx, message_, Rect(12, y, textW, 1e6), f, LineBreakMode::WordWrap,
                        TextAlignment::Center);
    }
}

void AlertView::show() {
    present(0.4);
}

detail::AlertButtonKind AlertView::buttonKind(int index) const {
    return index == cancelButtonIndex() ? detail::AlertButtonKind::Cancel
                                        : detail::AlertButtonKind::Normal;
}

void AlertView::placeOnScreen(const Rect& screen) {
    const Size s = layoutSize(kWidth);
    setTransform(AffineTransform());
    setFrame(Rect(std::round((screen.width() - s.width) / 2),
                  std::round((screen.height() - s.height) / 2 - 20), s.width, s.height));
}

void AlertView::animateIn(std::function<void()> done) {
    setTransform(AffineTransform::makeScale(0.6, 0.6));
    View::animate(
        0.2, [&] { setTransform(AffineTransform()); }, [done](bool) { done(); });
}

void AlertView::animateOut(std::function<void()> done) {
    View::animate(
        0.2,
        [&] {
            setAlpha(0);
            if (auto w = modalWindow()) {
                w->setAlpha(0);
            }
        },
        [done](bool) { done(); });
}

void AlertView::willPresent() {
    setNeedsLayout();
    if (delegate_) {
        delegate_->willPresentAlertView(*this);
    }
}

void AlertView::didPresent() {
    if (delegate_) {
        delegate_->didPresentAlertView(*this);
    }
}

void AlertView::clickedButtonAtIndex(int index) {
    if (delegate_) {
        delegate_->alertViewClickedButtonAtIndex(*this, index);
    }
}

void AlertView::willDismissWithButtonIndex(int index) {
    if (delegate_) {
        delegate_->alertViewWillDismissWithButtonIndex(*this, index);
    }
}

void AlertView::didDismissWithButtonIndex(int index) {
    setAlpha(1);
    if (delegate_) {
        delegate_->alertViewDidDismissWithButtonIndex(*this, index);
    }
}

}  // namespace ui

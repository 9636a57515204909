#include "platform/ui/TextField.h"

#include <algorithm>
#include <cmath>

#include "platform/gfx/Text.h"
#include "platform/os/NotificationCenter.h"
#include "platform/ui/TextEditing.h"

namespace ui {

namespace {

constexpr double kClearButton = 19;
// The caret's width and a point of air: where a placeholder begins while editing.
constexpr double kCaretRoom = 3;

std::string bullets(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += "\u2022";
    }
    return s;
}

std::string oneLine(const std::string& s) {
    std::string out = s;
    std::replace(out.begin(), out.end(), '\n', ' ');
    std::replace(out.begin(), out.end(), '\r', ' ');
    return out;
}

}  // namespace

TextField::TextField(const Rect& frame) : Control(frame) {
    setOpaque(false);
    setIsAccessibilityElement(true);
    setContentVerticalAlignment(ControlContentVerticalAlignment::Top);
}

TextField::~TextField() {
    if (editing_) {
        Keyboard::shared().inputDidEnd(this);
    }
}

void TextField::setText(std::string text) {
    text_ = oneLine(text);
    const size_t len = os::utf16Length(text_);
    selection_ = {len, 0};
    setNeedsDisplay();
    setNeedsLayout();
}

void TextField::setPlaceholder(std::string placeholder) {
    placeholder_ = std::move(placeholder);
    setNeedsDisplay();
}
void TextField::setFont(const Font& font) {
    font_ = font;
    setNeedsDisplay();
}
void TextField::setTextColor(const Color& color) {
    textColor_ = color;
    setNeedsDisplay();
}
void TextField::setTextAlignment(TextAlignment a) {
    alignment_ = a;
    setNeedsDisplay();
}
void TextField::setBorderStyle(TextBorderStyle style) {
    borderStyle_ = style;
    setNeedsDisplay();
    setNeedsLayout();
}
void TextField::setBackground(ImagePtr image) {
    background_ = std::move(image);
    setNeedsDisplay();
}
void TextField::setDisabledBackground(ImagePtr image) {
    disabledBackground_ = std::move(image);
    setNeedsDisplay();
}
void TextField::setClearButtonMode(TextFieldViewMode mode) {
    clearButtonMode_ = mode;
    setNeedsLayout();
    setNeedsDisplay();
}
void TextField::setLeftView(std::shared_ptr<View> view) {
    replaceSubview(leftView_, std::move(view));
}
void TextField::setLeftViewMode(TextFieldViewMode mode) {
    leftViewMode_ = mode;
    setNeedsLayout();
}
void TextField::setRightView(std::shared_ptr<View> view) {
    replaceSubview(rightView_, std::move(view));
}
void TextField::setRightViewMode(TextFieldViewMode mode) {
    rightViewMode_ = mode;
    setNeedsLayout();
}
void TextField::setAdjustsFontSizeToFitWidth(bool on) {
    adjustsFontSize_ = on;
    setNeedsDisplay();
}
void TextField::setMinimumFontSize(double size) {
    minimumFontSize_ = size;
    setNeedsDisplay();
}
void TextField::setSecureTextEntry(bool on) {
    traits_.secureTextEntry = on;
    setNeedsDisplay();
}

void TextField::setSelectedRange(os::Range r) {
    selection_ = detail::clampedRange(text_, r);
    setNeedsDisplay();
}

void TextField::setEnabled(bool on) {
    Control::setEnabled(on);
    if (!on && isFirstResponder()) {
        resignFirstResponder();
    }
}

bool TextField::shows(TextFieldViewMode mode) const {
    switch (mode) {
        case TextFieldViewMode::Never:
            return false;
        case TextFieldViewMode::WhileEditing:
            return editing_;
        case TextFieldViewMode::UnlessEditing:
            return !editing_;
        case TextFieldViewMode::Always:
            return true;
    }
    return false;
}

bool TextField::showsClearButton() const {
    return !text_.empty() && shows(clearButtonMode_);
}

Rect TextField::borderRectForBounds(const Rect& bounds) const {
    return bounds;
}

Rect TextField::leftViewRectForBounds(const Rect& bounds) const {
    if (!leftView_) {
        return Rect();
    }
    const Size s = leftView_->frame().size;
    return Rect(bounds.x() + (borderStyle_ == TextBorderStyle::RoundedRect ? 4 : 0),
                bounds.y() + std::round((bounds.height() - s.height) / 2), s.width, s.height);
}

Rect TextField::rightViewRectForBounds(const Rect& bounds) const {
    if (!rightView_) {
        return Rect();
    }
    const Size s = rightView_->frame().size;
    return Rect(bounds.maxX() - s.width - (borderStyle_ == TextBorderStyle::RoundedRect ? 4 : 0),
                bounds.y() + std::round((bounds.height() - s.height) / 2), s.width, s.height);
}

Rect TextField::clearButtonRectForBounds(const Rect& bounds) const {
    double right = bounds.maxX() - 6;
    if (rightView_ && shows(rightViewMode_)) {
        right = rightViewRectForBounds(bounds).x() - 2;
    }
    return Rect(right - kClearButton, bounds.y() + std::round((bounds.height() - kClearButton) / 2),
                kClearButton, kClearButton);
}

Rect TextField::textRectForBounds(const Rect& bounds) const {
    double inset = 0;
    switch (borderStyle_) {
        case TextBorderStyle::None:
            inset = 0;
            break;
        case TextBorderStyle::Line:
            inset = 2;
            break;
        case TextBorderStyle::Bezel:
            inset = 4;
            break;
        case TextBorderStyle::RoundedRect:
            inset = 8;
            break;
    }
    double left = bounds.x() + inset, right = bounds.maxX() - inset;
    if (leftView_ && shows(leftViewMode_)) {
        left = leftViewRectForBounds(bounds).maxX() + 2;
    }
    if (rightView_ && shows(rightViewMode_)) {
        right = rightViewRectForBounds(bounds).x() - 2;
    }
    if (showsClearButton()) {
        right = std::min(right, clearButtonRectForBounds(bounds).x() - 2);
    }
    const double vinset = borderStyle_ == TextBorderStyle::None ? 0 : 2;
    return Rect(left, bounds.y() + vinset, std::max(0.0, right - left),
                std::max(0.0, bounds.height() - 2 * vinset));
}

Rect TextField::placeholderRectForBounds(const Rect& bounds) const {
    return textRectForBounds(bounds);
}
Rect TextField::editingRectForBounds(const Rect& bounds) const {
    return textRectForBounds(bounds);
}

std::string TextField::displayText() const {
    return traits_.secureTextEntry ? bullets(os::utf16Length(text_)) : text_;
}

Font TextField::effectiveFont(double width) const {
    if (adjustsFontSize_ && minimumFontSize_ > 0) {
        return font_.fontWithSize(
            gfx::fittingFontSize(displayText(), font_, minimumFontSize_, width));
    }
    return font_;
}

void TextField::layoutSubviews() {
    const Rect b = bounds();
    if (leftView_) {
        placeSubview(leftView_, shows(leftViewMode_) ? std::optional<Rect>(leftViewRectForBounds(b))
                                                     : std::nullopt);
    }
    if (rightView_) {
        placeSubview(rightView_, shows(rightViewMode_)
                                     ? std::optional<Rect>(rightViewRectForBounds(b))
                                     : std::nullopt);
    }
}

void TextField::drawTextInRect(GraphicsContext& ctx, const Rect& rect) {
    const std::string shown = displayText();
    const Font f = effectiveFont(rect.width());
    gfx::TextLayout l(shown, f);
    l.setMaximumNumberOfLines(1);
    const Size s = gfx::sizeWithFont(shown, f);
    double y = rect.y();
    switch (contentVerticalAlignment()) {
        case ControlContentVerticalAlignment::Center:
        case ControlContentVerticalAlignment::Fill:
            y = rect.y() + std::round((rect.height() - f.lineHeight()) / 2);
            break;
        case ControlContentVerticalAlignment::Bottom:
            y = rect.maxY() - f.lineHeight();
            break;
        case ControlContentVerticalAlignment::Top:
            break;
    }
    // Keep the caret in sight: long text shows its end while editing.
    const double caretX =
        l.caretRectForIndex(os::utf8OffsetFromUtf16(shown, selection_.location)).x();
    double x = rect.x();
    if (s.width <= rect.width()) {
        if (alignment_ == TextAlignment::Center) {
            x = rect.x() + std::round((rect.width() - s.width) / 2);
        } else if (alignment_ == TextAlignment::Right) {
            x = rect.maxX() - s.width;
        }
    } else if (editing_ && caretX > rect.width()) {
        x = rect.x() - (caretX - rect.width()) - 2;
    }
    ctx.saveGState();
    ctx.clipToRect(rect.insetBy(0, -2));
    ctx.setFillColor(isEnabled() ? textColor_
                                 : textColor_.colorWithAlphaComponent(textColor_.alpha() * 0.5));
    l.draw(ctx, {x, y});
    if (editing_) {
        detail::drawCaret(ctx, x + caretX, y, f);
    }
    ctx.restoreGState();
}

void TextField::drawPlaceholderInRect(GraphicsContext& ctx, const Rect& rect) {
    const Font f = font_;
    double y = rect.y();
    if (contentVerticalAlignment() == ControlContentVerticalAlignment::Center ||
        contentVerticalAlignment() == ControlContentVerticalAlignment::Fill) {
        y = rect.y() + std::round((rect.height() - f.lineHeight()) / 2);
    } else if (contentVerticalAlignment() == ControlContentVerticalAlignment::Bottom) {
        y = rect.maxY() - f.lineHeight();
    }
    ctx.setFillColor(Color::colorWithWhite(0.7));
    gfx::TextLayout l(placeholder_, f);
    l.setMaximumNumberOfLines(1);
    l.setWidth(rect.width());
    l.setLineBreakMode(LineBreakMode::TailTruncation);
    l.setAlignment(alignment_);
    // While the caret stands at the start, a placeholder from the left begins
    // past it rather than under it.
    const double inset = editing_ && alignment_ == TextAlignment::Left ? kCaretRoom : 0;
    l.setWidth(std::max(0.0, rect.width() - inset));
    l.draw(ctx, {rect.x() + inset, y});
    if (editing_) {
        const double cx = alignment_ == TextAlignment::Center  ? rect.midX()
                          : alignment_ == TextAlignment::Right ? rect.maxX() - 2
                                                               : rect.x();
        detail::drawCaret(ctx, cx, y, f);
    }
}

void TextField::drawRect(GraphicsContext& ctx, const Rect&) {
    const Rect b = borderRectForBounds(bounds());
    const ImagePtr& bg = (!isEnabled() && disabledBackground_) ? disabledBackground_ : background_;
    if (bg) {
        bg->drawInRect(ctx, b);
    } else {
        switch (borderStyle_) {
            case TextBorderStyle::None:
                break;
            case TextBorderStyle::Line:
                ctx.setStrokeColor(Color::blackColor());
                ctx.setLineWidth(1);
                ctx.strokeRect(b.insetBy(0.5, 0.5));
                break;
            case TextBorderStyle::Bezel:
                ctx.setFillColor(Color::whiteColor());
                ctx.fillRect(b);
                ctx.setFillColor(Color::colorWithWhite(0.3));
                ctx.fillRect(Rect(b.x(), b.y(), b.width(), 2));
                ctx.setStrokeColor(Color::colorWithWhite(0.6));
                ctx.strokeRect(b.insetBy(0.5, 0.5));
                break;
            case TextBorderStyle::RoundedRect: {
                const Rect r = b.insetBy(0.5, 0.5);
                ctx.setFillColor(Color::whiteColor());
                ctx.beginPath();
                ctx.addRoundedRect(r, 6);
                ctx.fillPath();
                ctx.setStrokeColor(Color::colorWithWhite(0.55));
                ctx.setLineWidth(1);
                ctx.beginPath();
                ctx.addRoundedRect(r, 6);
                ctx.strokePath();
                break;
            }
        }
    }
    if (text_.empty()) {
        if (!placeholder_.empty() || editing_) {
            drawPlaceholderInRect(ctx, placeholderRectForBounds(bounds()));
        }
    } else {
        drawTextInRect(ctx,
                       editing_ ? editingRectForBounds(bounds()) : textRectForBounds(bounds()));
    }
    if (showsClearButton()) {
        const Rect c = clearButtonRectForBounds(bounds());
        ctx.setFillColor(Color::colorWithWhite(0.7));
        ctx.fillEllipseInRect(c);
        ctx.setStrokeColor(Color::whiteColor());
        ctx.setLineWidth(2);
        ctx.beginPath();
        ctx.moveToPoint(c.midX() - 4, c.midY() - 4);
        ctx.addLineToPoint(c.midX() + 4, c.midY() + 4);
        ctx.moveToPoint(c.midX() + 4, c.midY() - 4);
        ctx.addLineToPoint(c.midX() - 4, c.midY() + 4);
        ctx.strokePath();
    }
}

bool TextField::canBecomeFirstResponder() const {
    return isEnabled();
}

bool TextField::becomeFirstResponder() {
    if (isFirstResponder()) {
        return true;
    }
    if (!canBecomeFirstResponder() || !window() ||
        (delegate_ && !delegate_->textFieldShouldBeginEditing(*this))) {
        return false;
    }
    return Control::becomeFirstResponder();
}

bool TextField::resignFirstResponder() {
    if (isFirstResponder() && delegate_ && !delegate_->textFieldShouldEndEditing(*this)) {
        return false;
    }
    return Control::resignFirstResponder();
}

void TextField::didBecomeFirstResponder() {
    editing_ = true;
    if (clearsOnBegin_) {
        text_.clear();
    }
    selection_ = {os::utf16Length(text_), 0};
    Keyboard::shared().inputDidBegin(this, this);
    announceEditing(true);
}

void TextField::didResignFirstResponder() {
    editing_ = false;
    Keyboard::shared().inputDidEnd(this);
    announceEditing(false);
}

void TextField::announceEditing(bool began) {
    setNeedsLayout();
    setNeedsDisplay();
    auto keep = weak_from_this().lock();
    sendActionsForControlEvents(began ? ControlEventEditingDidBegin : ControlEventEditingDidEnd);
    if (delegate_) {
        if (began) {
            delegate_->textFieldDidBeginEditing(*this);
        } else {
            delegate_->textFieldDidEndEditing(*this);
        }
    }
    os::NotificationCenter::defaultCenter().post(
        began ? TextFieldTextDidBeginEditingNotification : TextFieldTextDidEndEditingNotification,
        os::unowned(this));
}

void TextField::replace(os::Range range, const std::string& text) {
    if (delegate_ && !delegate_->textFieldShouldChangeCharactersInRange(*this, range, text)) {
        return;
    }
    text_ = os::utf16Replace(text_, range, text);
    selection_ = {range.location + os::utf16Length(text), 0};
    setNeedsDisplay();
    setNeedsLayout();
    auto keep = weak_from_this().lock();
    sendActionsForControlEvents(ControlEventEditingChanged);
    os::NotificationCenter::defaultCenter().post(TextFieldTextDidChangeNotification,
                                                 os::unowned(this));
}

void TextField::insertText(const std::string& text) {
    if (!editing_) {
        return;
    }
    if (text == "\n") {
        auto keep = weak_from_this().lock();
        if (delegate_ && !delegate_->textFieldShouldReturn(*this)) {
            return;
        }
        const bool endOnExit = allControlEvents() & ControlEventEditingDidEndOnExit;
        sendActionsForControlEvents(ControlEventEditingDidEndOnExit);
        if (endOnExit && isFirstResponder()) {
            resignFirstResponder();
        }
        return;
    }
    replace(selection_, oneLine(text));
}

void TextField::deleteBackward() {
    const os::Range r = detail::rangeToDeleteBackward(text_, selection_);
    if (editing_ && r.length > 0) {
        replace(r, "");
    }
}

void TextField::clearText() {
    if (delegate_ && !delegate_->textFieldShouldClear(*this)) {
        return;
    }
    text_.clear();
    selection_ = {0, 0};
    setNeedsDisplay();
    setNeedsLayout();
    auto keep = weak_from_this().lock();
    sendActionsForControlEvents(ControlEventEditingChanged);
    os::NotificationCenter::defaultCenter().post(TextFieldTextDidChangeNotification,
                                                 os::unowned(this));
}

void TextField::touchesEnded(const TouchSet& touches, const Event& event) {
    const Point p = touches.front()->locationInView(this);
    const bool inside = bounds().contains(p);
    auto keep = weak_from_this().lock();
    Control::touchesEnded(touches, event);
    if (!inside || !isEnabled()) {
        return;
    }
    if (editing_ && showsClearButton() &&
        clearButtonRectForBounds(bounds()).insetBy(-6, -6).contains(p)) {
        clearText();
        return;
    }
    if (!editing_) {
        becomeFirstResponder();
        return;
    }
    if (!traits_.secureTextEntry) {
        // Moves the caret to the tapped place.
        const Rect r = editingRectForBounds(bounds());
        gfx::TextLayout l(text_, effectiveFont(r.width()));
        l.setMaximumNumberOfLines(1);
        const size_t byte = l.indexForPoint({p.x - r.x(), 1});
        setSelectedRange({os::utf16OffsetFromUtf8(text_, byte), 0});
    }
}

std::string TextField::accessibilityLabel() const {
    const std::string own = View::accessibilityLabel();
    return own.empty() ? placeholder_ : own;
}

std::string TextField::accessibilityValue() const {
    const std::string own = View::accessibilityValue();
    if (!own.empty()) {
        return own;
    }
    return traits_.secureTextEntry ? bullets(os::utf16Length(text_)) : text_;
}

unsigned TextField::accessibilityTraits() const {
    return Control::accessibilityTraits();
}

}  // namespace ui

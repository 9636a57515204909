#include "platform/ui/Button.h"

#include <algorithm>
#include <cmath>

#include "platform/gfx/Text.h"

namespace ui {

namespace {

const Color kButtonBlue = Color::colorWithRed(0.196, 0.310, 0.522);
const Color kSymbolBlue = Color::colorWithRed(0.14, 0.44, 0.85);

Size symbolSize(ButtonType t) {
    switch (t) {
        case ButtonType::DetailDisclosure:
        case ButtonType::ContactAdd:
            return {29, 29};
        case ButtonType::InfoLight:
        case ButtonType::InfoDark:
            return {18, 19};
        default:
            return {};
    }
}

}  // namespace

std::shared_ptr<Button> Button::buttonWithType(ButtonType type) {
    auto b = std::make_shared<Button>(Rect(Point{}, symbolSize(type)), type);
    return b;
}

Button::Button(const Rect& frame, ButtonType type) : Control(frame), type_(type) {
    titleLabel_ = std::make_shared<Label>();
    titleLabel_->setBackgroundColor(Color::clearColor());
    titleLabel_->setFont(type == ButtonType::RoundedRect ? Font::boldSystemFontOfSize(15)
                                                         : Font::boldSystemFontOfSize(18));
    titleLabel_->setLineBreakMode(LineBreakMode::MiddleTruncation);
    titleLabel_->setShadowOffset({0, 0});
    titleLabel_->setIsAccessibilityElement(false);
    imageView_ = std::make_shared<ImageView>();
    imageView_->setContentMode(ContentMode::Center);
    addSubview(imageView_);
    addSubview(titleLabel_);
    setOpaque(false);
    setIsAccessibilityElement(true);
    if (type == ButtonType::RoundedRect) {
        setTitleColor(kButtonBlue, ControlStateNormal);
        setTitleColor(Color::whiteColor(), ControlStateHighlighted);
        setTitleColor(Color::whiteColor(), ControlStateSelected);
        setTitleColor(Color::colorWithWhite(0.5), ControlStateDisabled);
    } else {
        setTitleColor(Color::whiteColor(), ControlStateNormal);
    }
    if (type != ButtonType::Custom && type != ButtonType::RoundedRect) {
        setShowsTouchWhenHighlighted(true);
    }
}

template <class T>
const T* Button::lookup(const std::map<unsigned, T>& m, unsigned state) {
    auto it = m.find(state);
    if (it == m.end() && (state & ControlStateHighlighted) && (state & ControlStateSelected)) {
        it = m.find(ControlStateSelected);
    }
    if (it == m.end() && (state & ControlStateDisabled)) {
        it = m.find(ControlStateDisabled);
    }
    if (it == m.end()) {
        it = m.find(ControlStateNormal);
    }
    return it == m.end() ? nullptr : &it->second;
}

void Button::setTitle(std::string title, unsigned state) {
    titles_[state] = std::move(title);
    update();
}
std::string Button::titleForState(unsigned state) const {
    const auto* v = lookup(titles_, state);
    return v ? *v : std::string();
}
void Button::setTitleColor(const Color& color, unsigned state) {
    titleColors_[state] = color;
    update();
}
Color Button::titleColorForState(unsigned state) const {
    const auto* v = lookup(titleColors_, state);
    return v ? *v : Color::whiteColor();
}
void Button::setTitleShadowColor(const Color& color, unsigned state) {
    shadowColors_[state] = color;
    update();
}
std::optional<Color> Button::titleShadowColorForState(unsigned state) const {
    const auto* v = lookup(shadowColors_, state);
    return v ? std::optional<Color>(*v) : std::nullopt;
}
void Button::setImage(ImagePtr image, unsigned state) {
    images_[state] = std::move(image);
    update();
}
ImagePtr Button::imageForState(unsigned state) const {
    const auto* v = lookup(images_, state);
    return v ? *v : nullptr;
}
void Button::setBackgroundImage(ImagePtr image, unsigned state) {
    backgrounds_[state] = std::move(image);
    update();
}
ImagePtr Button::backgroundImageForState(unsigned state) const {
    const auto* v = lookup(backgrounds_, state);
    return v ? *v : nullptr;
}

void Button::setContentEdgeInsets(EdgeInsets e) {
    contentInsets_ = e;
    setNeedsLayout();
}
void Button::setTitleEdgeInsets(EdgeInsets e) {
    titleInsets_ = e;
    setNeedsLayout();
}
void Button::setImageEdgeInsets(EdgeInsets e) {
    imageInsets_ = e;
    setNeedsLayout();
}

void Button::setHighlighted(bool on) {
    Control::setHighlighted(on);
    update();
}
void Button::setSelected(bool on) {
    Control::setSelected(on);
    update();
}
void Button::setEnabled(bool on) {
    Control::setEnabled(on);
    update();
}

void Button::update() {
    const unsigned s = state();
    titleLabel_->setText(titleForState(s));
    titleLabel_->setTextColor(titleColorForState(s));
    auto shadow = titleShadowColorForState(s);
    titleLabel_->setShadowColor(shadow);
    if (shadow && reversesShadow_ && isHighlighted()) {
        const Size o = titleLabel_->shadowOffset();
        titleLabel_->setShadowOffset({-o.width, -o.height});
    }
    imageView_->setImage(imageForState(s));
    imageView_->setAlpha(
        (!isEnabled() && adjustsDisabled_ && imageForState(s) == imageForState(ControlStateNormal))
            ? 0.5
            : 1);
    setNeedsLayout();
    setNeedsDisplay();
}

Size Button::imageSize() const {
    auto img = imageForState(state());
    return img ? img->size() : Size{};
}

Size Button::titleSize() const {
    const std::string t = titleForState(state());
    return t.empty() ? Size{} : gfx::sizeWithFont(t, titleLabel_->font());
}

Rect Button::backgroundRectForBounds(const Rect& bounds) const {
    return bounds;
}
Rect Button::contentRectForBounds(const Rect& bounds) const {
    return bounds.insetBy(contentInsets_);
}

Point Button::alignedOrigin(const Rect& content, Size size) const {
    double x = content.x();
    switch (contentHorizontalAlignment()) {
        case ControlContentHorizontalAlignment::Center:
        case ControlContentHorizontalAlignment::Fill:
            x = content.x() + (content.width() - size.width) / 2;
            break;
        case ControlContentHorizontalAlignment::Left:
            x = content.x();
            break;
        case ControlContentHorizontalAlignment::Right:
            x = content.maxX() - size.width;
            break;
    }
    double y = content.y() + (content.height() - size.height) / 2;
    if (contentVerticalAlignment() == ControlContentVerticalAlignment::Top) {
        y = content.y();
    } else if (contentVerticalAlignment() == ControlContentVerticalAlignment::Bottom) {
        y = content.maxY() - size.height;
    }
    return {x, y};
}

Rect Button::imageRectForContentRect(const Rect& content) const {
    // The image leads, the title follows it; the pair is aligned as one.
    const Size is = imageSize();
    const Size ts = titleSize();
    const Point o = alignedOrigin(content, {is.width + ts.width, is.height});
    return Rect(std::round(o.x), std::round(o.y), is.width, is.height).insetBy(imageInsets_);
}

Rect Button::titleRectForContentRect(const Rect& content) const {
    const Size is = imageSize();
    Size ts = titleSize();
    ts.width = std::min(ts.width, std::max(0.0, content.width() - is.width));
    const Point o = alignedOrigin(content, {is.width + ts.width, ts.height});
    return Rect(std::round(o.x + is.width), std::round(o.y), ts.width, ts.height)
        .insetBy(titleInsets_);
}

void Button::layoutSubviews() {
    const Rect content = contentRectForBounds(bounds());
    imageView_->setFrame(imageRectForContentRect(content));
    imageView_->setHidden(!imageForState(state()));
    titleLabel_->setFrame(titleRectForContentRect(content));
    titleLabel_->setHidden(titleForState(state()).empty());
    imageView_->setHighlighted(false);
}

Size Button::sizeThatFits(Size) const {
    if (type_ != ButtonType::Custom && type_ != ButtonType::RoundedRect) {
        return symbolSize(type_);
    }
    const Size is = imageSize();
    const Size ts = titleSize();
    Size s{is.width + ts.width + contentInsets_.left + contentInsets_.right,
           std::max(is.height, ts.height) + contentInsets_.top + contentInsets_.bottom};
    if (auto bg = backgroundImageForState(state())) {
        s.width = std::max(s.width, bg->size().width);
        s.height = std::max(s.height, bg->size().height);
    }
    return s;
}

void Button::drawRect(GraphicsContext& ctx, const Rect&) {
    const Rect b = backgroundRectForBounds(bounds());
    const bool pressed = isHighlighted() || isSelected();
    if (auto bg = backgroundImageForState(state())) {
        bg->drawInRect(ctx, b);
        if (isHighlighted() && adjustsHighlighted_ &&
            bg == backgroundImageForState(ControlStateNormal)) {
            ctx.saveGState();
            ctx.setBlendMode(gfx::BlendMode::SourceAtop);
            ctx.setFillColor(Color::colorWithWhite(0, 0.3));
            ctx.fillRect(b);
            ctx.restoreGState();
        }
        return;
    }
    switch (type_) {
        case ButtonType::Custom:
            return;
        case ButtonType::RoundedRect: {
            const Rect r = b.insetBy(0.5, 0.5);
            ctx.beginPath();
            ctx.addRoundedRect(r, 9);
            if (pressed) {
                ctx.saveGState();
                ctx.clip();
                ctx.drawLinearGradient(gfx::Gradient({Color::colorWithRed(0.02, 0.55, 0.96),
                                                      Color::colorWithRed(0.0, 0.37, 0.9)}),
                                       {0, r.y()}, {0, r.maxY()});
                ctx.restoreGState();
            } else {
                ctx.setFillColor(Color::whiteColor());
                ctx.fillPath();
            }
            ctx.setStrokeColor(Color::colorWithWhite(0.55));
            ctx.setLineWidth(1);
            ctx.beginPath();
            ctx.addRoundedRect(r, 9);
            ctx.strokePath();
            return;
        }
        default:
            break;
    }
    // The round symbols.
    const Size s = symbolSize(type_);
    const Rect c(b.midX() - s.width / 2, b.midY() - s.height / 2, s.width, s.height);
    const bool dark = type_ == ButtonType::InfoDark;
    ctx.setShadowWithColor({0, 1}, 1.5, Color::colorWithWhite(0, 0.5));
    ctx.setFillColor(dark ? Color::colorWithWhite(0.25) : Color::whiteColor());
    ctx.fillEllipseInRect(c.insetBy(1, 1));
    ctx.clearShadow();
    if (type_ != ButtonType::InfoLight && type_ != ButtonType::InfoDark) {
        ctx.setFillColor(kSymbolBlue);
        ctx.fillEllipseInRect(c.insetBy(3, 3));
    }
    ctx.setStrokeColor(type_ == ButtonType::InfoLight ? kSymbolBlue : Color::whiteColor());
    ctx.setFillColor(type_ == ButtonType::InfoLight ? kSymbolBlue : Color::whiteColor());
    ctx.setLineWidth(3);
    ctx.setLineCap(gfx::LineCap::Round);
    const double mx = c.midX(), my = c.midY();
    ctx.beginPath();
    if (type_ == ButtonType::DetailDisclosure) {
        ctx.moveToPoint(mx - 2.5, my - 6);
        ctx.addLineToPoint(mx + 3.5, my);
        ctx.addLineToPoint(mx - 2.5, my + 6);
        ctx.strokePath();
    } else if (type_ == ButtonType::ContactAdd) {
        ctx.moveToPoint(mx - 6, my);
        ctx.addLineToPoint(mx + 6, my);
        ctx.moveToPoint(mx, my - 6);
        ctx.addLineToPoint(mx, my + 6);
        ctx.strokePath();
    } else {
        const Font f = Font::boldSystemFontOfSize(13);
        const Size ts = gfx::sizeWithFont("i", f);
        gfx::drawAtPoint(ctx, "i", {std::round(mx - ts.width / 2), std::round(my - ts.height / 2)},
                         f);
    }
}

namespace {
// The radius of the glow a touch leaves on a button of `bounds`.
double touchGlowRadius(const Rect& bounds) {
    return std::min(20.0, std::max(bounds.width(), bounds.height()) / 2 + 8);
}
}  // namespace

Rect Button::displayBounds() const {
    const Rect own = View::displayBounds();
    if (!showsTouch_) {
        return own;
    }
    const Rect b = bounds();
    const double r = touchGlowRadius(b);
    return own.unionWith(Rect(b.midX() - r, b.midY() - r, 2 * r, 2 * r));
}

void Button::drawOverSubviews(GraphicsContext& ctx) {
    if (imageForState(state()) && isHighlighted() && adjustsHighlighted_ &&
        imageForState(ControlStateHighlighted) == imageForState(ControlStateNormal) &&
        !backgroundImageForState(state())) {
        // Darken the image while pressed (only the image's own pixels).
        const Rect r = imageView_->frame();
        ctx.saveGState();
        ctx.clipToMask(rectForContentMode(ContentMode::Center, imageSize(), r),
                       *imageForState(state()));
        ctx.setFillColor(Color::colorWithWhite(0, 0.3));
        ctx.fillRect(r);
        ctx.restoreGState();
    }
    if (showsTouch_ && isHighlighted()) {
        const Rect b = bounds();
        const double r = touchGlowRadius(b);
        ctx.drawRadialGradient(
            gfx::Gradient({Color::colorWithWhite(1, 0.8), Color::colorWithWhite(1, 0)}), b.center(),
            0, b.center(), r);
    }
}

std::string Button::accessibilityLabel() const {
    const std::string own = View::accessibilityLabel();
    return own.empty() ? currentTitle() : own;
}

unsigned Button::accessibilityTraits() const {
    return Control::accessibilityTraits() | AccessibilityTraitButton;
}

}  // namespace ui

#include "platform/ui/NavigationBar.h"

#include <algorithm>
#include <cmath>

#include "platform/gfx/Shapes.h"
#include "platform/gfx/Text.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"

namespace ui {

Color barColor(BarStyle style, const std::optional<Color>& tint) {
    if (tint) {
        return *tint;
    }
    return style == BarStyle::Default ? Color::colorWithRed(0.43, 0.52, 0.64)
                                      : Color::colorWithWhite(0.1);
}

namespace {

Color shade(const Color& c, double f) {
    auto ch = [f](double v) { return f >= 1 ? v + (1 - v) * (f - 1) : v * f; };
    return Color::colorWithRed(ch(c.red()), ch(c.green()), ch(c.blue()), std::max(c.alpha(), 0.9));
}

std::string symbolFor(BarButtonSystemItem item) {
    switch (item) {
        case BarButtonSystemItem::Add:
            return "+";
        case BarButtonSystemItem::Compose:
            return "\u270E";
        case BarButtonSystemItem::Reply:
            return "\u21B6";
        case BarButtonSystemItem::Action:
            return "\u2197";
        case BarButtonSystemItem::Organize:
            return "\u25A4";
        case BarButtonSystemItem::Bookmarks:
            return "\u2261";
        case BarButtonSystemItem::Search:
            return "\u2315";
        case BarButtonSystemItem::Refresh:
            return "\u21BB";
        case BarButtonSystemItem::Stop:
            return "\u2715";
        case BarButtonSystemItem::Camera:
            return "\u25C9";
        case BarButtonSystemItem::Trash:
            return "\u2716";
        case BarButtonSystemItem::Play:
            return "\u25B6";
        case BarButtonSystemItem::Pause:
            return "\u2016";
        case BarButtonSystemItem::Rewind:
            return "\u25C0\u25C0";
        case BarButtonSystemItem::FastForward:
            return "\u25B6\u25B6";
        default:
            return "";
    }
}

// A bar button as drawn in a navigation bar: a rounded (or, for the back
// button, arrow-shaped) key in a darker shade of the bar.
class BarButtonView : public Button {
  public:
    BarButtonView(NavigationBar& bar, bool back, bool done)
        : Button(Rect()), bar_(bar), back_(back), done_(done) {
        titleLabel().setFont(Font::boldSystemFontOfSize(12));
        titleLabel().setShadowColor(Color::colorWithWhite(0, 0.5));
        titleLabel().setShadowOffset({0, -1});
        setTitleColor(Color::whiteColor(), ControlStateNormal);
        setTitleColor(Color::colorWithWhite(1, 0.4), ControlStateDisabled);
        setAdjustsImageWhenHighlighted(false);
        if (back) {
            setContentEdgeInsets({0, 8, 0, 0});
        }
    }

    void drawRect(GraphicsContext& ctx, const Rect&) override {
        const Rect b = bounds().insetBy(0.5, 0.5);
        Color base = done_ ? Color::colorWithRed(0.2, 0.4, 0.85)
                           : shade(barColor(bar_.barStyle(), bar_.tintColor()), 0.8);
        if (isHighlighted()) {
            base = shade(base, 0.7);
        }
        ctx.setLineWidth(1);
        gfx::drawShadedShape(
            ctx, [&] { addOutline(ctx, b); }, b, gfx::Gradient({shade(base, 1.25), base}),
            Color::colorWithWhite(0, 0.45));
    }

    // Remembers the item the button was made for, as it is now.
    void madeFor(const std::shared_ptr<BarButtonItem>& item) {
        item_ = item;
        itemTitle_ = item->title();
        itemImage_ = item->image();
        itemEnabled_ = item->isEnabled();
        itemStyle_ = item->style();
        itemWidth_ = item->width();
    }
    // Whether the button was made for the item and the item has not changed since.
    bool shows(const BarButtonItem& item) const {
        return item_.lock().get() == &item && itemTitle_ == item.title() &&
               itemImage_ == item.image() && itemEnabled_ == item.isEnabled() &&
               itemStyle_ == item.style() && itemWidth_ == item.width();
    }

  private:
    // The button's outline: an arrow pointing left for a back button, a
    // rounded rectangle otherwise.
    void addOutline(GraphicsContext& ctx, const Rect& b) const {
        if (back_) {
            const double r = 4;
            ctx.moveToPoint(b.x(), b.midY());
            ctx.addLineToPoint(b.x() + 12, b.y());
            ctx.addArcToPoint(b.maxX(), b.y(), b.maxX(), b.y() + r, r);
            ctx.addArcToPoint(b.maxX(), b.maxY(), b.maxX() - r, b.maxY(), r);
            ctx.addLineToPoint(b.x() + 12, b.maxY());
            ctx.closePath();
        } else {
            ctx.addRoundedRect(b, 5);
        }
    }

    NavigationBar& bar_;
    std::weak_ptr<BarButtonItem> item_;
    std::string itemTitle_;
    ImagePtr itemImage_;
    bool itemEnabled_ = true;
    BarButtonItemStyle itemStyle_ = BarButtonItemStyle::Plain;
    double itemWidth_ = 0;
    bool back_;
    bool done_;
};

}  // namespace

NavigationBar::NavigationBar(const Rect& frame) : View(frame) {
    setAutoresizingMask(ViewAutoresizingFlexibleWidth);
    title_ = std::make_shared<Label>();
    title_->setBackgroundColor(Color::clearColor());
    title_->setFont(Font::boldSystemFontOfSize(20));
    title_->setTextColor(Color::whiteColor());
    title_->setShadowColor(Color::colorWithWhite(0, 0.5));
    title_->setTextAlignment(TextAlignment::Center);
    title_->setAdjustsFontSizeToFitWidth(true);
    title_->setMinimumFontSize(14);
}

NavigationBar::~NavigationBar() = default;

void NavigationBar::setBarStyle(BarStyle style) {
    style_ = style;
    setNeedsDisplay();
    setNeedsLayout();
}

void NavigationBar::setTintColor(std::optional<Color> color) {
    tint_ = std::move(color);
    setNeedsDisplay();
    setNeedsLayout();
}

void NavigationBar::watch(const std::shared_ptr<NavigationItem>& item) {
    item->setChangeHandler([this, alive = std::weak_ptr<int>(alive_)] {
        if (!alive.expired()) {
            setNeedsLayout();
        }
    });
}

void NavigationBar::setItems(std::vector<std::shared_ptr<NavigationItem>> items, bool) {
    items_ = std::move(items);
    for (auto& i : items_) {
        watch(i);
    }
    setNeedsLayout();
}

NavigationItem* NavigationBar::topItem() const {
    return items_.empty() ? nullptr : items_.back().get();
}
NavigationItem* NavigationBar::backItem() const {
    return items_.size() < 2 ? nullptr : items_[items_.size() - 2].get();
}

void NavigationBar::pushNavigationItem(std::shared_ptr<NavigationItem> item, bool) {
    if (!item || (delegate_ && !delegate_->navigationBarShouldPushItem(*this, *item))) {
        return;
    }
    watch(item);
    items_.push_back(item);
    setNeedsLayout();
    if (delegate_) {
        delegate_->navigationBarDidPushItem(*this, *item);
    }
}

std::shared_ptr<NavigationItem> NavigationBar::popNavigationItemAnimated(bool) {
    if (items_.empty()) {
        return nullptr;
    }
    auto item = items_.back();
    if (delegate_ && !delegate_->navigationBarShouldPopItem(*this, *item)) {
        return nullptr;
    }
    // The delegate may have popped already (a navigation controller does).
    if (!items_.empty() && items_.back() == item) {
        items_.pop_back();
    }
    setNeedsLayout();
    if (delegate_) {
        delegate_->navigationBarDidPopItem(*this, *item);
    }
    return item;
}

void NavigationBar::backButtonTapped() {
    if (items_.size() >= 2) {
        popNavigationItemAnimated(true);
    }
}

Button* NavigationBar::backButton() const {
    return back_ && back_->superview() == this ? back_.get() : nullptr;
}

std::shared_ptr<View> NavigationBar::viewForItem(const std::shared_ptr<BarButtonItem>& item) {
    if (item->customView()) {
        return item->customView();
    }
    for (const auto& v : shown_) {
        if (auto* made = dynamic_cast<BarButtonView*>(v.get()); made && made->shows(*item)) {
            return v;
        }
    }
    const bool done = item->style() == BarButtonItemStyle::Done;
    auto b = std::make_shared<BarButtonView>(*this, false, done);
    std::string title = item->title();
    if (item->isSystemItem() && title.empty()) {
        title = symbolFor(item->systemItem());
        b->titleLabel().setFont(Font::boldSystemFontOfSize(18));
    }
    if (item->image()) {
        b->setImage(item->image(), ControlStateNormal);
    } else {
        b->setTitle(title, ControlStateNormal);
    }
    b->setEnabled(item->isEnabled());
    b->setAccessibilityLabel(item->title().empty() ? title : item->title());
    std::weak_ptr<BarButtonItem> weak = item;
    b->addAction(
        [weak](Control&, const Event*) {
            if (auto i = weak.lock()) {
                i->performAction();
            }
        },
        ControlEventTouchUpInside);
    const Size ts =
        item->image() ? item->image()->size() : gfx::sizeWithFont(title, b->titleLabel().font());
    const double w = item->width() > 0 ? item->width() : std::max(32.0, std::ceil(ts.width) + 20);
    b->setFrame(Rect(0, 0, w, 30));
    b->madeFor(item);
    return b;
}

void NavigationBar::layoutSubviews() {
    // Views that stay are only moved: a pass that changes nothing leaves the
    // bar's subviews, and so the next pass, alone.
    std::vector<std::shared_ptr<View>> shown;
    auto show = [&](const std::shared_ptr<View>& v, const Rect& f) {
        if (v->frame() != f) {
            v->setFrame(f);
        }
        if (v->superview() != this) {
            addSubview(v);
        }
        shown.push_back(v);
    };
    auto finish = [&] {
        for (auto& v : shown_) {
            if (std::find(shown.begin(), shown.end(), v) == shown.end() && v->superview() == this) {
                v->removeFromSuperview();
            }
        }
        shown_ = std::move(shown);
    };
    NavigationItem* top = topItem();
    if (!top) {
        finish();
        return;
    }
    const Rect b = bounds();
    double left = 5, right = b.width() - 5;
    auto place = [&](const std::shared_ptr<View>& v, bool atLeft) {
        const Rect f0 = v->frame();
        const double y = std::round((b.height() - f0.height()) / 2);
        const Rect f(atLeft ? left : right - f0.width(), y, f0.width(), f0.height());
        show(v, f);
        if (atLeft) {
            left = f.maxX() + 5;
        } else {
            right = f.x() - 5;
        }
    };
    if (top->leftBarButtonItem()) {
        place(viewForItem(top->leftBarButtonItem()), true);
    } else if (NavigationItem* below = backItem(); below && !top->hidesBackButton()) {
        std::string title =
            below->backBarButtonItem() ? below->backBarButtonItem()->title() : below->title();
        if (title.empty()) {
            title = "Back";
        }
        if (!back_ || back_->currentTitle() != title) {
            back_ = std::make_shared<BarButtonView>(*this, true, false);
            back_->setTitle(title, ControlStateNormal);
            back_->setAccessibilityLabel(title);
            back_->addAction(
                [this, alive = std::weak_ptr<int>(alive_)](Control&, const Event*) {
                    if (!alive.expired()) {
                        backButtonTapped();
                    }
                },
                ControlEventTouchUpInside);
        }
        const double w =
            std::min(std::ceil(gfx::sizeWithFont(title, back_->titleLabel().font()).width) + 26,
                     b.width() / 3);
        show(back_, Rect(left, std::round((b.height() - 30) / 2), w, 30));
        left = back_->frame().maxX() + 5;
    }
    if (top->rightBarButtonItem()) {
        place(viewForItem(top->rightBarButtonItem()), false);
    }
    // The title is centred on the bar when there is room, else between the buttons.
    const double room = std::max(0.0, right - left);
    if (auto tv = top->titleView()) {
        const Rect f = tv->frame();
        const double w = std::min(f.width(), room);
        double x = std::round((b.width() - w) / 2);
        x = std::clamp(x, left, std::max(left, right - w));
        show(tv, Rect(x, std::round((b.height() - f.height()) / 2), w, f.height()));
    } else {
        title_->setText(top->title());
        const double tw =
            std::min(std::ceil(gfx::sizeWithFont(top->title(), title_->font()).width), room);
        double x = std::round((b.width() - tw) / 2);
        x = std::clamp(x, left, std::max(left, right - tw));
        show(title_, Rect(x, 0, tw, b.height()));
    }
    finish();
}

Size NavigationBar::sizeThatFits(Size size) const {
    return {size.width > 0 ? size.width : 320, 44};
}

void NavigationBar::drawRect(GraphicsContext& ctx, const Rect&) {
    const Rect b = bounds();
    const Color c = barColor(style_, tint_);
    ctx.drawLinearGradient(
        gfx::Gradient({shade(c, 1.35), shade(c, 1.05), c, shade(c, 0.9)}, {0, 0.5, 0.5, 1}), {0, 0},
        {0, b.height()},
        gfx::GradientDrawsBeforeStartLocation | gfx::GradientDrawsAfterEndLocation);
    ctx.setFillColor(Color::colorWithWhite(0, 0.4));
    ctx.fillRect(Rect(0, b.height() - 1, b.width(), 1));
}

}  // namespace ui

/*
 * Keeps a row or column of title buttons over one background picture and turns a tap on a button
 * into a selected index. Taps and callers both go through setSelectedSegmentIndex, which swaps the
 * picture, stores the index and then sends value-changed, so a listener already reads the new
 * index. The buttons' places are worked out only in layoutSubviews, from their order in buttons_.
 */
#include "app/chat/KLKeyboardInsertSegmentedControl.h"

#include <algorithm>
#include <cmath>

// Orientation is fixed here from the frame's shape and later resizing does not change it: 118 by
// 161 is landscape, 306 by 30 is portrait.
KLKeyboardInsertSegmentedControl::KLKeyboardInsertSegmentedControl(const ui::Rect& frame)
    : ui::Control(frame),
      backgroundImageView_(std::make_shared<ui::ImageView>(ui::Rect({0, 0}, frame.size))),
      isLandscape_(frame.height() > frame.width()) {
    addSubview(backgroundImageView_);
}

void KLKeyboardInsertSegmentedControl::insertSegmentWithTitle(const std::string& title, int index,
                                                              bool animated) {
    auto button = std::make_shared<ui::Button>(ui::Rect(0, 0, 10, 10));
    button->titleLabel().setFont(ui::Font::boldSystemFontOfSize(12));
    button->titleLabel().setShadowOffset({0, -1});
    button->setTitleShadowColor(ui::Color::colorWithWhite(0, 0.4), ui::ControlStateNormal);
    button->setTitle(title, ui::ControlStateNormal);
    // The action looks up the button's position at tap time, so segments inserted before it later
    // cannot leave it with a stale index. A raw pointer is captured because a shared one would
    // make the button own itself.
    const auto* raw = button.get();
    button->addAction(
        [this, raw](ui::Control&, const ui::Event*) {
            const auto it = std::find_if(buttons_.begin(), buttons_.end(),
                                         [raw](const auto& b) { return b.get() == raw; });
            if (it != buttons_.end()) {
                setSelectedSegmentIndex(static_cast<int>(it - buttons_.begin()));
            }
        },
        ui::ControlEventTouchUpInside);
    // Out-of-range positions are clamped: with two buttons, -3 inserts at 0 and 9 appends at 2.
    const size_t at = std::min(static_cast<size_t>(std::max(index, 0)), buttons_.size());
    buttons_.insert(buttons_.begin() + static_cast<std::ptrdiff_t>(at), button);
    auto add = [this, button] {
        addSubview(button);
        setNeedsLayout();
    };
    if (animated) {
        ui::View::animate(0.3, add);
    } else {
        add();
    }
}

ui::Button* KLKeyboardInsertSegmentedControl::buttonAtIndex(int index) const {
    return index >= 0 && index < numberOfSegments() ? buttons_[static_cast<size_t>(index)].get()
                                                    : nullptr;
}

std::string KLKeyboardInsertSegmentedControl::titleForSegmentAtIndex(int index) const {
    const ui::Button* b = buttonAtIndex(index);
    return b ? b->titleForState(ui::ControlStateNormal) : std::string();
}

void KLKeyboardInsertSegmentedControl::setTitle(const std::string& title, int index) {
    if (ui::Button* b = buttonAtIndex(index)) {
        b->setTitle(title, ui::ControlStateNormal);
    }
}

void KLKeyboardInsertSegmentedControl::setSelectedSegmentIndex(int index) {
    static const char* const pictures[][2] = {
        {"chat_subnav_emoticons.png", "chat_subnav_emoticons_landscape.png"},
        {"chat_subnav_urls.png", "chat_subnav_urls_landscape.png"},
        {"chat_subnav_photos.png", "chat_subnav_photos_landscape.png"},
    };
    // Any other index, such as -1, keeps the old picture but is still stored and announced;
    // choosing the current segment again announces it too.
    if (index >= 0 && index <= 2) {
        backgroundImageView_->setImage(
            ui::Image::imageNamed(pictures[index][isLandscape_ ? 1 : 0]));
    }
    selectedSegmentIndex_ = index;
    sendActionsForControlEvents(ui::ControlEventValueChanged);
}

void KLKeyboardInsertSegmentedControl::layoutSubviews() {
    ui::Control::layoutSubviews();
    const ui::Rect b = bounds();
    backgroundImageView_->setFrame(b);
    if (buttons_.empty()) {
        return;
    }
    const double n = static_cast<double>(buttons_.size());
    // With three buttons in a 118 by 161 frame, each is round(156 / 3) = 52 high, with tops at 7,
    // 59 and 111.
    if (isLandscape_) {
        const double h = std::round((b.height() - 5) / n);
        double y = 7;
        for (const auto& button : buttons_) {
            button->setFrame(ui::Rect(8, y, b.width() - 8, h));
            y = button->frame().maxY();
        }
        return;
    }
    const double w = std::round(b.width() / n);
    double x = 0;
    for (const auto& button : buttons_) {
        button->setFrame(ui::Rect(x, 0, w, b.height()));
        x += w;
    }
}

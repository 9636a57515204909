/*
 * Shows a row of picture buttons fed by a delegate and tracks which one is selected.
 * reloadDataWithAnimation asks the delegate for count, captions and pictures, reuses buttons by
 * caption and rebuilds buttons_; layoutButtons then places them. A tap goes through buttonPressed,
 * which updates the selection before telling the delegate. selectedIndex_ is a position in
 * buttons_, not tied to a picture, so a caller that changes the order has to set it again after
 * reloading.
 */
#include "app/settings/KLMyDisplayImageSelectionView.h"

#include <cmath>

KLMyDisplayImageSelectionView::KLMyDisplayImageSelectionView(const ui::Rect& frame)
    : ui::View(ui::Rect(frame.origin, ui::Size(frame.size.width, kHeight))),
      backgroundImage_(ui::Image::imageNamed("display_image_top_row_bg.png")) {
    setOpaque(false);
}

// The requested height is ignored; the row keeps kHeight whatever its container asks for.
void KLMyDisplayImageSelectionView::setFrame(const ui::Rect& frame) {
    ui::View::setFrame(ui::Rect(frame.origin, ui::Size(frame.size.width, kHeight)));
}

void KLMyDisplayImageSelectionView::drawRect(ui::GraphicsContext& ctx, const ui::Rect&) {
    if (backgroundImage_) {
        // Drawn one point past both sides, so the picture's outermost columns fall outside the
        // view.
        backgroundImage_->drawInRect(
            ctx, ui::Rect(-1, 0, bounds().size.width + 2, backgroundImage_->size().height));
    }
}

void KLMyDisplayImageSelectionView::layoutButtons(
    const std::vector<std::shared_ptr<KLMyDisplayImageChoiceButton>>& buttons,
    const std::set<const KLMyDisplayImageChoiceButton*>* filter) {
    const double n = static_cast<double>(buttons.size());
    const double w = KLMyDisplayImageChoiceButton::kWidth;
    // Three buttons in a width of 300 take 68 * 3 + 7 * 2 = 218, so x starts at 41 and goes on to
    // 116 and 191.
    double x = std::floor((bounds().size.width - (w * n + 7 * (n - 1))) / 2);
    for (const auto& b : buttons) {
        if (!filter || filter->count(b.get())) {
            b->setFrame(ui::Rect(x, 6, w, KLMyDisplayImageChoiceButton::kHeight));
        }
        // Moves on for filtered-out buttons too, so that the others land in their final slots.
        x += w + 7;
    }
}

void KLMyDisplayImageSelectionView::layoutSubviews() {
    layoutButtons(buttons_, nullptr);
}

void KLMyDisplayImageSelectionView::setSelectedIndex(size_t index) {
    if (selectedIndex_ < buttons_.size()) {
        buttons_[selectedIndex_]->setSelected(false);
    }
    // An index past the end is stored as it is and leaves no button selected. The delegate is not
    // told; only a tap does that.
    selectedIndex_ = index;
    if (index < buttons_.size()) {
        buttons_[index]->setSelected(true);
    }
}

void KLMyDisplayImageSelectionView::buttonPressed(KLMyDisplayImageChoiceButton& button) {
    for (size_t i = 0; i < buttons_.size(); ++i) {
        if (buttons_[i].get() == &button) {
            setSelectedIndex(i);
            if (delegate_) {
                delegate_->selectionViewDidSelectImageAtIndex(*this, static_cast<int>(i));
            }
            return;
        }
    }
}

void KLMyDisplayImageSelectionView::reloadDataWithAnimation(bool animated) {
    if (!delegate_) {
        return;
    }
    const int count = delegate_->numberOfImagesInSelectionView(*this);
    std::vector<std::shared_ptr<KLMyDisplayImageChoiceButton>> next;
    std::set<const KLMyDisplayImageChoiceButton*> fresh;
    std::vector<std::shared_ptr<KLMyDisplayImageChoiceButton>> old = buttons_;
    for (int i = 0; i < count; ++i) {
        const std::string title = delegate_->selectionViewTitleForImageAtIndex(*this, i);
        const auto image = delegate_->selectionViewImageAtIndex(*this, i);
        std::shared_ptr<KLMyDisplayImageChoiceButton> button;
        // A matched button leaves old, so two entries with the same caption cannot share one
        // button. What remains in old afterwards is what must go away.
        for (auto it = old.begin(); it != old.end(); ++it) {
            if ((*it)->title() == title) {
                button = *it;
                old.erase(it);
                break;
            }
        }
        if (!button) {
            button = KLMyDisplayImageChoiceButton::buttonWithImage(image);
            button->setTitle(title);
            // The handler holds a plain pointer, since a shared one stored in the button's own
            // handler would keep the button alive for good.
            auto* raw = button.get();
            button->addTarget(
                this, [this, raw](ui::Control&, const ui::Event*) { buttonPressed(*raw); },
                ui::ControlEventTouchUpInside);
            fresh.insert(raw);
            addSubview(button);
        } else {
            // The caption may stay while its picture changes, so a reused button gets the new
            // picture too.
            button->setImage(image);
        }
        button->setSelected(static_cast<size_t>(i) == selectedIndex_);
        next.push_back(button);
    }
    buttons_ = next;
    if (!animated) {
        for (auto& b : old) {
            b->removeFromSuperview();
        }
        layoutButtons(buttons_, nullptr);
        return;
    }
    for (auto& b : old) {
        // Buttons that are fading out stay in the view until the animation ends but must not react
        // to touches.
        b->setUserInteractionEnabled(false);
    }
    for (auto& b : buttons_) {
        if (fresh.count(b.get())) {
            b->setAlpha(0);
        }
    }
    // Puts the new buttons straight into their final slots before the animation, so they fade in
    // there instead of sliding in from the origin.
    layoutButtons(buttons_, &fresh);
    ui::View::animate(
        0.5, 0, ui::AnimationOptionBeginFromCurrentState,
        [&] {
            layoutButtons(buttons_, nullptr);
            for (auto& b : old) {
                b->setAlpha(0);
            }
            for (auto& b : buttons_) {
                b->setAlpha(1);
            }
        },
        [old](bool) {
            // The completion holds its own copy of old, which keeps the buttons alive until they
            // are removed, after this method has returned.
            for (auto& b : old) {
                b->removeFromSuperview();
            }
        });
}

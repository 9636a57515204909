/*
 * Keeps a header picture at the back of the navigation bar. The constructor puts it at index 0 and
 * insertSubview keeps that place free of others, which layoutSubviews relies on when it takes the
 * first subview for the header.
 */
#include "app/contacts/KLNavigationBar.h"

#include "platform/ui/ImageView.h"

KLNavigationBar::KLNavigationBar(const ui::Rect& frame) : ui::NavigationBar(frame) {
    auto header =
        std::make_shared<ui::ImageView>(ui::Image::imageNamed("navigation_bar_header.png"));
    header->setFrame(ui::Rect(0, 0, frame.size.width, frame.size.height));
    header->setAutoresizingMask(ui::ViewAutoresizingFlexibleWidth |
                                ui::ViewAutoresizingFlexibleHeight);
    // Names the base class because this class's own insertSubview would turn index 0 into 1.
    ui::NavigationBar::insertSubview(header, 0);
    setTintColor(tint());
}

ui::Color KLNavigationBar::tint() {
    return ui::Color::colorWithRed(0.4, 31.0 / 255, 135.0 / 255, 0.4);
}

void KLNavigationBar::insertSubview(std::shared_ptr<ui::View> view, size_t index) {
    ui::NavigationBar::insertSubview(std::move(view), index == 0 ? 1 : index);
}

void KLNavigationBar::layoutSubviews() {
    ui::NavigationBar::layoutSubviews();
    if (!subviews().empty()) {
        const ui::Rect b = bounds();
        const ui::Rect header(0, 0, b.size.width, b.size.height);
        // The frame is set only when it differs, so a layout pass over an unchanged bar leaves the
        // header alone.
        if (subviews().front()->frame() != header) {
            subviews().front()->setFrame(header);
        }
    }
}

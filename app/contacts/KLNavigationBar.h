#pragma once
// The application's navigation bar: the header picture
// "navigation_bar_header.png" fills it as its first subview (index 0),
// which nothing can be put beneath, and the bar is tinted purple. Main
// thread.

#include "platform/ui/NavigationBar.h"

class KLNavigationBar : public ui::NavigationBar {
  public:
    explicit KLNavigationBar(const ui::Rect& frame = ui::Rect(0, 0, 320, 44));

    // The bar's tint: red 0.4, green 31/255, blue 135/255, alpha 0.4.
    static ui::Color tint();

    // Index 0 becomes 1, so the header stays at the back.
    void insertSubview(std::shared_ptr<ui::View> view, size_t index) override;
    // The header fills the bar.
    void layoutSubviews() override;
};

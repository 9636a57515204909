#pragma once
// KLSwipeMenuView: the strip that holds the swipe menu's buttons, laid out
// side by side over its width (a list widens it over a row). Moved into a
// superview it takes a white background when taller than a row (48
// points), else the menu's pattern; whenever it is placed or asked to draw
// again it asks its delegate to set the buttons up for display.

#include "platform/ui/View.h"

class KLSwipeMenuView;

class KLSwipeMenuViewDelegate {
  public:
    virtual ~KLSwipeMenuViewDelegate() = default;
    virtual void updateSwipeViewForDisplay(KLSwipeMenuView& view) = 0;
};

class KLSwipeMenuView : public ui::View {
  public:
    static constexpr double kRowHeight = 48;

    explicit KLSwipeMenuView(const ui::Rect& frame = ui::Rect());

    // Not retained.
    void setDelegate(KLSwipeMenuViewDelegate* delegate) { delegate_ = delegate; }

    void willMoveToSuperview(ui::View* newSuperview) override;
    void didMoveToSuperview() override;
    void setNeedsDisplay() override;
    void layoutSubviews() override;

  private:
    KLSwipeMenuViewDelegate* delegate_ = nullptr;
};

#pragma once
// The grey separator bar of the details screens: a vertical gradient from
// RGB 195/198/202 at the top to 241/242/243 two points above the bottom,
// with the footer picture "details_header_footer.png" along the bottom
// edge, drawn over whatever the view itself draws while showsSeparatorBar
// is set (it is from creation). Base of the contact header. Main thread.

#include "platform/ui/View.h"

class KLSeparatorBarView : public ui::View {
  public:
    explicit KLSeparatorBarView(const ui::Rect& frame = ui::Rect());

    bool showsSeparatorBar() const { return showsSeparatorBar_; }
    void setShowsSeparatorBar(bool on);

    void drawRect(ui::GraphicsContext& ctx, const ui::Rect& rect) override;
    // The gradient and the footer over `bounds`.
    static void drawSeparatorBar(ui::GraphicsContext& ctx, const ui::Rect& bounds);

  private:
    bool showsSeparatorBar_ = true;
};

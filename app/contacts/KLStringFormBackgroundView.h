#pragma once
// The string form's root view: one settings-style row container with the
// form's field in it, 64 points from the top (32 while the status bar is
// in a landscape orientation). Main thread.

#include <memory>

#include "platform/ui/TextField.h"
#include "platform/ui/View.h"

class KLStringFormBackgroundView : public ui::View {
  public:
    using ui::View::View;

    const std::shared_ptr<ui::TextField>& textField() const { return textField_; }
    void setTextField(std::shared_ptr<ui::TextField> field);

    // The container's offset from the top for the status bar's orientation now.
    static double containerOffset();

    void layoutSubviews() override;
    void drawRect(ui::GraphicsContext& ctx, const ui::Rect& rect) override;

  private:
    std::shared_ptr<ui::TextField> textField_;
};

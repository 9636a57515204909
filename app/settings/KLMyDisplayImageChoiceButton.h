#pragma once
// One framed thumbnail of the display-image row: the picture (kept scaled
// to fit 64 x 64) in a white rounded frame with a shadow, the caption below
// it, and, while selected, a bright outline with the check mark. Main thread.

#include <memory>
#include <string>

#include "platform/ui/Control.h"

class KLMyDisplayImageChoiceButton : public ui::Control {
  public:
    static constexpr double kWidth = 68;
    static constexpr double kHeight = 88;

    static std::shared_ptr<KLMyDisplayImageChoiceButton> buttonWithImage(const ui::ImagePtr& image);
    KLMyDisplayImageChoiceButton();

    const std::string& title() const { return title_; }
    void setTitle(std::string title);
    const ui::ImagePtr& image() const { return image_; }
    void setImage(const ui::ImagePtr& image);
    void setSelected(bool on) override;

    void drawRect(ui::GraphicsContext& ctx, const ui::Rect& rect) override;
    std::string accessibilityLabel() const override { return title_; }

  private:
    std::string title_;
    ui::ImagePtr image_;
};

#pragma once
// The drawn content of a contacts-list row: the 48-point display image at
// the left, the availability icon beside it, the name in bold 18 points
// and, when there is one, the status message in 14 points below it (the
// name higher and the icon at the top then). Selected rows draw their
// texts in white. Opaque white, redrawn on resize. Main thread.

#include <string>

#include "platform/ui/View.h"

class KLContactTableViewCellContentView : public ui::View {
  public:
    explicit KLContactTableViewCellContentView(const ui::Rect& frame = ui::Rect());

    const std::string& displayName() const { return displayName_; }
    void setDisplayName(std::string name) { displayName_ = std::move(name); }
    const std::string& statusMessage() const { return statusMessage_; }
    void setStatusMessage(std::string message) { statusMessage_ = std::move(message); }
    const ui::ImagePtr& displayImage() const { return displayImage_; }
    void setDisplayImage(ui::ImagePtr image) { displayImage_ = std::move(image); }
    const ui::ImagePtr& opiImage() const { return opiImage_; }
    void setOpiImage(ui::ImagePtr image) { opiImage_ = std::move(image); }
    const ui::Font& titleFont() const { return titleFont_; }
    const ui::Font& statusMessageFont() const { return statusMessageFont_; }
    bool selected() const { return selected_; }
    void setSelected(bool on) { selected_ = on; }

    // Where each element goes for the current content and height.
    ui::Rect displayImageRect() const;
    ui::Rect opiImageRect() const;
    ui::Rect displayNameRect() const;
    ui::Rect statusMessageRect() const;

    void drawRect(ui::GraphicsContext& ctx, const ui::Rect& rect) override;

  private:
    std::string displayName_;
    std::string statusMessage_;
    ui::ImagePtr displayImage_;
    ui::ImagePtr opiImage_;
    ui::Font titleFont_ = ui::Font::boldSystemFontOfSize(18);
    ui::Font statusMessageFont_ = ui::Font::systemFontOfSize(14);
    bool selected_ = false;
};

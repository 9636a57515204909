#pragma once
// The views of the new-message recipient picker: its rows (name in bold,
// the identity's network icon and ID in blue below), its background (a
// white strip under the "To:" field with a grey line) and the shadow laid
// over the top of its results. Main thread only.

#include <memory>

#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableViewCell.h"

class KLAddChatTableCell : public ui::TableViewCell {
  public:
    static constexpr const char* kReuseIdentifier = "KLAddChatTableCell";

    KLAddChatTableCell();

    ui::Label& nameLabel() { return *nameLabel_; }
    ui::Label& identityLabel() { return *identityLabel_; }
    ui::ImageView& networkImageView() { return *networkImageView_; }

    void setHighlighted(bool on, bool animated) override;

  private:
    std::shared_ptr<ui::Label> nameLabel_;
    std::shared_ptr<ui::Label> identityLabel_;
    std::shared_ptr<ui::ImageView> networkImageView_;
};

class KLAddChatBackgroundView : public ui::View {
  public:
    using ui::View::View;
    void drawRect(ui::GraphicsContext& ctx, const ui::Rect& rect) override;
};

// A shadow 10 points deep along the top edge.
class KLShadowOverlayView : public ui::View {
  public:
    explicit KLShadowOverlayView(const ui::Rect& frame);
    void drawRect(ui::GraphicsContext& ctx, const ui::Rect& rect) override;
};

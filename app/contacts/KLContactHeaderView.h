#pragma once
// The top of a contact's details: room for the display-image well at the
// left (when shown), the name in bold 16 points, the availability icon
// and, once the contact has one, its status message in a bubble. The
// header is 90 points high, or the bubble's height plus 52 when that is
// more; always drawn as the grey separator bar. Main thread.

#include <memory>
#include <string>

#include "app/contacts/KLSeparatorBarView.h"
#include "app/contacts/KLStatusMessageView.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"

class KLStatusMessage;

class KLContactHeaderView : public KLSeparatorBarView {
  public:
    static constexpr double kHeight = 90;

    // The frame's height becomes 90.
    KLContactHeaderView(const ui::Rect& frame, bool showContactImage);
    explicit KLContactHeaderView(const ui::Rect& frame = ui::Rect())
        : KLContactHeaderView(frame, true) {}

    bool showsContactImage() const { return showsContactImage_; }
    ui::Label& nameLabel() { return *nameLabel_; }
    ui::ImageView& availabilityImageView() { return *availabilityImageView_; }
    // Null until the first status message.
    const std::shared_ptr<KLStatusMessageView>& statusMessageView() const {
        return statusMessageView_;
    }

    std::string nameText() const { return nameLabel_->text(); }
    void setNameText(std::string text) { nameLabel_->setText(std::move(text)); }
    void setNameTextColor(const ui::Color& color) { nameLabel_->setTextColor(color); }
    int32_t availability() const { return availability_; }
    void setAvailability(int32_t availability);
    std::shared_ptr<KLStatusMessage> statusMessage() const;
    void setStatusMessage(std::shared_ptr<KLStatusMessage> message);

    void layoutSubviews() override;
    void drawRect(ui::GraphicsContext& ctx, const ui::Rect& rect) override;

  private:
    bool showsContactImage_;
    int32_t availability_ = 0;
    std::shared_ptr<ui::Label> nameLabel_;
    std::shared_ptr<ui::ImageView> availabilityImageView_;
    std::shared_ptr<KLStatusMessageView> statusMessageView_;
};

/*
 * Lays out the name, availability icon and status bubble on the separator bar. The constructor
 * makes the name and icon; the first non-null message makes the bubble, which is then kept for
 * later ones. Setting a message stores it and asks for layout, and the layout pass reads it back
 * to choose between the bubble arrangement and a centred name, resizing the view itself.
 */
#include "app/contacts/KLContactHeaderView.h"

#include <algorithm>

#include "app/model/KLStatusMessage.h"
#include "app/model/UIImage+KLAdditions.h"

KLContactHeaderView::KLContactHeaderView(const ui::Rect& frame, bool showContactImage)
    : KLSeparatorBarView(ui::Rect(frame.origin.x, frame.origin.y, frame.size.width, kHeight)),
      showsContactImage_(showContactImage) {
    const double width = frame.size.width;
    const double nameX = showContactImage ? 105 : 24;
    // A long name ends in its ellipsis the header's margin from its edge.
    constexpr double kRightMargin = 10;
    // The width is what the left offset and right margin leave: a 320-point header with the image
    // gives 320 - 105 - 10 = 205.
    nameLabel_ = std::make_shared<ui::Label>(ui::Rect(nameX, 9, width - nameX - kRightMargin, 30));
    nameLabel_->setFont(ui::Font::boldSystemFontOfSize(16));
    nameLabel_->setBackgroundColor(ui::Color::clearColor());
    addSubview(nameLabel_);
    availabilityImageView_ =
        std::make_shared<ui::ImageView>(ui::Rect(showContactImage ? 87 : 6, 17, 15, 17));
    availabilityImageView_->setImage(ui::Image::imageNamed("availability_indicator_available.png"));
    addSubview(availabilityImageView_);
}

void KLContactHeaderView::setAvailability(int32_t availability) {
    availability_ = availability;
    availabilityImageView_->setImage(UIImageKLAdditions::iconForAvailability(availability));
}

std::shared_ptr<KLStatusMessage> KLContactHeaderView::statusMessage() const {
    return statusMessageView_ ? statusMessageView_->statusMessage() : nullptr;
}

// Null creates no bubble, but is passed on to an existing one so that it replaces the old message.
void KLContactHeaderView::setStatusMessage(std::shared_ptr<KLStatusMessage> message) {
    if (message && !statusMessageView_) {
        statusMessageView_ = std::make_shared<KLStatusMessageView>(ui::Rect(0, 0, 233, 0));
        addSubview(statusMessageView_);
    }
    if (statusMessageView_) {
        statusMessageView_->setStatusMessage(std::move(message));
    }
    setNeedsLayout();
}

void KLContactHeaderView::layoutSubviews() {
    ui::Rect f = frame();
    if (statusMessage()) {
        ui::Rect s = statusMessageView_->frame();
        s.origin = ui::Point{showsContactImage_ ? 79.0 : 14.0, 37};
        statusMessageView_->setFrame(s);
        // A 30-point bubble needs only 82, so the header stays at 90; a 60-point one makes it 112.
        f.size.height = std::max(kHeight, s.size.height + 52);
        setFrame(f);
    } else {
        f.size.height = kHeight;
        setFrame(f);
        ui::Rect name = nameLabel_->frame();
        name.origin.y = f.midY() - 15;
        nameLabel_->setFrame(name);
        ui::Rect icon = availabilityImageView_->frame();
        icon.origin.y = name.origin.y + 7;
        availabilityImageView_->setFrame(icon);
    }
    KLSeparatorBarView::layoutSubviews();
}

void KLContactHeaderView::drawRect(ui::GraphicsContext& ctx, const ui::Rect&) {
    drawSeparatorBar(ctx, bounds());
}

/*
 * A contact row whose image, name, second image and status text are kept by a content view that
 * fills the cell. The setters pass their value on and then ask that view to redraw, so a new
 * setter has to do both. The details button serves as accessory view, except while a swipe menu
 * covers the row; addSwipeMenu and removeSwipeMenu are meant to be called in pairs.
 */
#include "app/contacts/KLContactTableViewCell.h"

#include "app/contacts/KLLocalization.h"
#include "app/model/KLIdentity.h"

#include <cmath>

KLContactTableViewCell::KLContactTableViewCell(const ui::Rect& frame,
                                               const std::string& reuseIdentifier)
    : ui::TableViewCell(frame, reuseIdentifier) {
    setContentMode(ui::ContentMode::Redraw);
    setAutoresizingMask(ui::ViewAutoresizingFlexibleWidth);
    content_ = std::make_shared<KLContactTableViewCellContentView>(contentView().bounds());
    contentView().addSubview(content_);
    // Kept as a member because addSwipeMenu takes it off the cell and removeSwipeMenu puts the
    // same button back.
    detailsButton_ = std::make_shared<ui::Button>(ui::Rect(0, 0, 40, 40));
    detailsButton_->setImage(ui::Image::imageNamed("detail_disclosure_indicator.png"),
                             ui::ControlStateNormal);
    setAccessoryView(detailsButton_);
    setAccessoryType(ui::TableViewCellAccessoryType::DetailDisclosureButton);
}

void KLContactTableViewCell::setDisplayImage(ui::ImagePtr image) {
    content_->setDisplayImage(std::move(image));
    content_->setNeedsDisplay();
}

// The name is also spoken: "Ann" makes the cell's label "Contact: Ann" and the button's "Details
// for Ann", before localization.
void KLContactTableViewCell::setDisplayName(const std::string& name) {
    content_->setDisplayName(name);
    setAccessibilityLabel(KLLocalizedFormat("Contact: %@", name));
    detailsButton_->setAccessibilityLabel(KLLocalizedFormat("Details for %@", name));
    content_->setNeedsDisplay();
}

void KLContactTableViewCell::setOpiImage(ui::ImagePtr image) {
    content_->setOpiImage(std::move(image));
    content_->setNeedsDisplay();
}

void KLContactTableViewCell::setStatusMessage(const std::string& message) {
    content_->setStatusMessage(message);
    content_->setNeedsDisplay();
}

void KLContactTableViewCell::setSelected(bool on, bool animated) {
    ui::TableViewCell::setSelected(on, animated);
    content_->setSelected(on);
    content_->setNeedsDisplay();
}

// Shares the content view's one selected flag with setSelected, so the later of the two calls
// decides how the row is drawn.
void KLContactTableViewCell::setHighlighted(bool on, bool animated) {
    ui::TableViewCell::setHighlighted(on, animated);
    content_->setSelected(on);
    content_->setNeedsDisplay();
}

// Only the status text is emptied here; whoever fills a reused cell has to set the name and both
// images again.
void KLContactTableViewCell::prepareForReuse() {
    ui::TableViewCell::prepareForReuse();
    setStatusMessage("");
}

// Leaves the bottom point of the cell free: a height of 60 gives the content 59. layoutSubviews
// computes the same size, and the two must stay in step.
void KLContactTableViewCell::setFrame(const ui::Rect& frame) {
    ui::TableViewCell::setFrame(frame);
    if (content_) {
        ui::Rect b = bounds();
        b.size.height -= 1;
        content_->setFrame(b);
    }
}

void KLContactTableViewCell::layoutSubviews() {
    ui::TableViewCell::layoutSubviews();
    const ui::Rect b = bounds();
    if (content_) {
        content_->setFrame(ui::Rect(0, 0, b.size.width, b.size.height - 1));
    }
    if (accessoryView()) {
        // Right-aligned and vertically centred. Rounding down keeps the button on whole points: a
        // height of 57 gives 8.5, so y is 8.
        accessoryView()->setFrame(
            ui::Rect(b.size.width - 40, std::floor((b.size.height - 40) / 2), 40, 40));
    }
}

void KLContactTableViewCell::addSwipeMenu(const std::shared_ptr<ui::View>& menu) {
    setAccessoryView(nullptr);
    setAccessoryType(ui::TableViewCellAccessoryType::None);
    setHighlighted(false, false);
    // Saved before the style is set to None. A second call without removeSwipeMenu in between
    // would save None and lose the real style.
    oldSelectionStyle_ = selectionStyle();
    setSelectionStyle(ui::TableViewCellSelectionStyle::None);
    const ui::Rect content = contentView().bounds();
    // The frame set before the animation block is its start and the one inside it the end, so the
    // menu grows from width 0 at the left edge to the full width.
    menu->setFrame(ui::Rect(0, 0, 0, content.size.height));
    contentView().addSubview(menu);
    ui::View::beginAnimations("swipeMenu");
    ui::View::setAnimationDuration(0.25);
    menu->setFrame(ui::Rect(0, 0, content.size.width, content.size.height));
    ui::View::commitAnimations();
}

// Accepts a null menu and still restores the button and the selection style saved by addSwipeMenu.
void KLContactTableViewCell::removeSwipeMenu(const std::shared_ptr<ui::View>& menu) {
    if (menu) {
        menu->removeFromSuperview();
    }
    setAccessoryView(detailsButton_);
    setAccessoryType(ui::TableViewCellAccessoryType::DetailDisclosureButton);
    setSelectionStyle(oldSelectionStyle_);
}

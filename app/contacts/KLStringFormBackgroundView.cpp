/*
 * Places a text field inside a row container that it draws itself. layoutSubviews and drawRect
 * both ask containerOffset for the top of the row, so a change there moves the field and its box
 * together.
 */
#include "app/contacts/KLStringFormBackgroundView.h"

#include "app/contacts/KLDrawingUtilities.h"
#include "platform/ui/Application.h"

void KLStringFormBackgroundView::setTextField(std::shared_ptr<ui::TextField> field) {
    // The field is not added as a subview here; the caller does that, and this view just lays it
    // out.
    textField_ = std::move(field);
    setNeedsLayout();
}

double KLStringFormBackgroundView::containerOffset() {
    return ui::isLandscape(ui::Application::sharedApplication().statusBarOrientation()) ? 32 : 64;
}

void KLStringFormBackgroundView::layoutSubviews() {
    if (textField_) {
        const ui::Rect b = bounds();
        textField_->setFrame(ui::Rect(b.origin.x + 19, containerOffset(), b.size.width - 38, 44));
    }
}

void KLStringFormBackgroundView::drawRect(ui::GraphicsContext& ctx, const ui::Rect&) {
    KLDrawingUtilities::drawContainerForRect(ctx, bounds(), containerOffset(), 1);
}

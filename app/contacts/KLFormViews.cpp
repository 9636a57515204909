/*
 * Makes the root view and the grouped table of form screens, both in the window background colour.
 * makeGroupedTable leaves the delegate and data source unset; the groupedTable template in the
 * header fills them in.
 */
#include "app/contacts/KLFormViews.h"

#include "app/shell/UIColor+KLAdditions.h"

std::shared_ptr<ui::View> KLFormViews::rootView(const ui::Rect& frame) {
    auto root = std::make_shared<ui::View>(frame);
    root->setAutoresizingMask(ui::ViewAutoresizingFlexibleWidth |
                              ui::ViewAutoresizingFlexibleHeight);
    root->setBackgroundColor(UIColorKLAdditions::windowBackgroundColor());
    return root;
}

std::shared_ptr<ui::TableView> KLFormViews::makeGroupedTable(const ui::Rect& frame) {
    auto table = std::make_shared<ui::TableView>(frame, ui::TableViewStyle::Grouped);
    table->setBackgroundColor(UIColorKLAdditions::windowBackgroundColor());
    table->setAutoresizingMask(ui::ViewAutoresizingFlexibleWidth |
                               ui::ViewAutoresizingFlexibleHeight);
    return table;
}

// Null is accepted, so a screen that has no table yet can call this too. The table does not own
// its screen, so call this before the screen goes if the table may outlive it.
void KLFormViews::detach(ui::TableView* table) {
    if (table) {
        table->setDelegate(nullptr);
        table->setDataSource(nullptr);
    }
}

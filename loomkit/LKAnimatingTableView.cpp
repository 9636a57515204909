#include "loomkit/LKAnimatingTableView.h"

#include "platform/ui/TableViewCell.h"

namespace {

void moveBy(ui::View& view, double dy) {
    ui::Rect frame = view.frame();
    frame.origin.y += dy;
    view.setFrame(frame);
}

}  // namespace

void LKAnimatingTableView::insertCells(const std::vector<std::shared_ptr<ui::TableViewCell>>& cells,
                                       int) {
    double added = 0;
    for (const auto& cell : cells) {
        if (cell) {
            added += cell->frame().height();
        }
    }
    ui::View::beginAnimations();
    ui::Size size = contentSize();
    size.height += added;
    setContentSize(size);
    const int rows = numberOfRowsInSection(0);
    for (int row = 0; row < rows; ++row) {
        if (ui::TableViewCell* cell = cellForRowAtIndexPath(ui::IndexPath(0, row))) {
            moveBy(*cell, added);
        }
    }
    ui::View::commitAnimations();

    ui::View::beginAnimations();
    double y = 0;
    for (const auto& cell : cells) {
        if (!cell) {
            continue;
        }
        if (cell->superview() != this) {
            addSubview(cell);
        }
        ui::Rect frame = cell->frame();
        frame.origin.y = y;
        cell->setFrame(frame);
        cell->setHidden(false);
        y += frame.height();
    }
    ui::View::commitAnimations();
}

void LKAnimatingTableView::moveCellFromIndex(int from, int to) {
    if (from == to) {
        return;
    }
    ui::TableViewCell* moved = cellForRowAtIndexPath(ui::IndexPath(0, from));
    if (!moved) {
        return;
    }
    const double height = moved->frame().height();
    ui::TableViewCell* target = cellForRowAtIndexPath(ui::IndexPath(0, to));
    const ui::Rect place = target ? target->frame() : rectForRowAtIndexPath(ui::IndexPath(0, to));
    ui::View::beginAnimations();
    const int step = from > to ? 1 : -1;
    for (int row = to; row != from; row += step) {
        if (ui::TableViewCell* cell = cellForRowAtIndexPath(ui::IndexPath(0, row))) {
            moveBy(*cell, step * height);
        }
    }
    ui::Rect frame = moved->frame();
    // Moving up, the row takes the top of row `to`; moving down, the space
    // that row `to` leaves above its old bottom.
    frame.origin.y = from > to ? place.y() : place.maxY() - height;
    moved->setFrame(frame);
    ui::View::commitAnimations();
}

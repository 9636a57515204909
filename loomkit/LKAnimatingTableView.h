#pragma once
// A table view that can animate its rows of section 0 into new places
// itself, without asking its data source: cells slid in at the top, a row
// moved to another row's place. Each change runs in an animation block of
// the platform's default duration; only the rows on screen (those with a
// cell) move, and the data source is not told. Main thread only.

#include <memory>
#include <vector>

#include "platform/ui/TableView.h"

class LKAnimatingTableView : public ui::TableView {
  public:
    using ui::TableView::TableView;

    // The content grows by the new cells' heights and every row on screen
    // moves down by as much; then, in a second block, the new cells stand
    // one under the other from the top and show. `index` is not used.
    void insertCells(const std::vector<std::shared_ptr<ui::TableViewCell>>& cells, int index);
    // Nothing when the indexes are equal; otherwise the rows from `to` up
    // to the one before `from` move towards `from` by the moved row's
    // height, and the moved row takes the place that opens at `to`.
    void moveCellFromIndex(int from, int to);
    void moveCellWithIndexToTop(int index) { moveCellFromIndex(index, 0); }
    // Does nothing.
    void removeCellAtIndex(int index) {}
};

// LKRichTextView: tables of rows of cells placed by column settings.

#include "loomkit/LKRichTextView.h"

#include <algorithm>
#include <cmath>

// A null setting inside the list takes the fallback too. With settings of 100 and 50, column 5 is
// 50 wide.
LKRTVColumnSetting LKRichTextView::columnSetting(const LayoutState& layout, size_t column) const {
    const auto& columns = layout.columnWidths;
    if (column < columns.size() && columns[column]) {
        return *columns[column];
    }
    // A column past the last setting: as wide as the last one (or the
    // table without settings), top aligned, affecting the row height.
    LKRTVColumnSetting extra;
    extra.setWidth(columns.empty() || !columns.back() ? layout.tableWidth
                                                      : columns.back()->width());
    return extra;
}

// The column settings and the table width live in the layout block pushed here. Rows and cells
// push their own blocks on top and read these values from them, so the start and end calls must
// nest: table, row, cell.
void LKRichTextView::startTable(const std::vector<std::shared_ptr<LKRTVColumnSetting>>& columns,
                                double totalWidth, const LKRTActionList& actions) {
    auto table = std::make_shared<LKRTVDivDrawable>();
    table->setTag("table");
    if (!actions.empty()) {
        table->setActions(actions);
    }
    openDiv(std::move(table));
    LayoutState& l = pushLayoutBlock();
    l.columnWidths = columns;
    l.tableWidth = totalWidth;
    // Collects the lowest cell bottom seen so far; endCell raises it and endTableWithMinimumHeight
    // applies it.
    minimumTableHeight_ = 0;
}

void LKRichTextView::startRow() {
    auto row = std::make_shared<LKRTVDivDrawable>();
    row->setTag("row");
    openDiv(std::move(row));
    // The column counter belongs to the row's block. endCell raises it once the cell's own block
    // is popped, so the next cell starts from the new value.
    pushLayoutBlock().column = 0;
}

void LKRichTextView::startCellWithSpan(uint32_t span) {
    auto cell = std::make_shared<LKRTVDivDrawable>();
    cell->setTag("cell");
    // Taken before the pointer is moved into openDiv, because position and width are set only
    // afterwards.
    LKRTVDivDrawable& div = *cell;
    openDiv(std::move(cell));
    const LayoutState& l = pushLayoutBlock();
    const size_t c = l.column;
    const size_t n = l.columnWidths.size();
    // The left edge is the sum of the earlier columns and their margins. With widths 100, 50 and
    // 80 and a margin of 5, a cell in column 1 with span 2 gets x = 105 and width 50 + 5 + 80 =
    // 135.
    double x = 0;
    for (size_t i = 0; i < c; ++i) {
        x += columnSetting(l, i).width() + l.columnMargin;
    }
    // A span of 0 reaches to the last column setting, as the loop below stops there.
    const size_t spanned = span == 0 ? std::max<size_t>(n, 1) : span;
    double width = columnSetting(l, c).width();
    for (size_t i = 1; i < spanned && c + i < n; ++i) {
        width += l.columnMargin + columnSetting(l, c + i).width();
    }
    div.setX(x);
    div.setWidth(width);
    div.setY(0);
    lineBox_->x = 0;
    // Cells have no line limit: flushLineBox counts down only positive values.
    maxLines_ = -1;
}

// The flush has to come first, since it needs the cell's layout and div. Without a line box,
// addWords and addImageDrawable place nothing until a new one is made.
void LKRichTextView::endCell() {
    flushLineBox();
    popLayout();
    lineBox_.reset();
    LKRTVDivDrawable* cell = currentDiv_;
    LKRTVDivDrawable* row = cell->parentDiv();
    if (!row) {
        return;  // no cell is open
    }
    const double h = cell->height();
    LayoutState& l = getCurrentLayout();
    const LKRTVColumnSetting setting = columnSetting(l, l.column);
    currentDiv_ = row;
    // A cell in a column that does not affect the row height leaves the row as it is but still
    // counts for the table. In a row at y 40, such a cell of height 70 raises the minimum table
    // height to 110.
    if (setting.affectsRowHeight() && h > row->height()) {
        row->setHeight(h);
    }
    if (h + row->y() > minimumTableHeight_) {
        minimumTableHeight_ = h + row->y();
    }
    growFrameTo(row->height());
    l.column += 1;
}

// Cells can be aligned only now, when the height of the whole row is known.
void LKRichTextView::endRow() {
    LKRTVDivDrawable& row = *currentDiv_;
    const double height = row.height();
    const LayoutState& l = getCurrentLayout();
    double total = height;
    LKRTVDivDrawable* lastCell = nullptr;
    size_t k = 0;
    for (const auto& child : row.drawables()) {
        auto* cell = dynamic_cast<LKRTVDivDrawable*>(child.get());
        if (!cell) {
            continue;
        }
        // Here k counts cells only, so other children do not shift the column numbers. In a row of
        // 60, a cell of 25 goes to y = trunc(35 / 2) = 17 for 0x20 and to 35 for 0x30; other
        // values keep the 0 from startCellWithSpan.
        const uint8_t valign = columnSetting(l, k).valign();
        // A cell taller than its row (its column does not count) stays at the top.
        const double room = std::max(0.0, height - cell->height());
        if (valign == 0x20) {
            cell->setY(std::trunc(room / 2));
        } else if (valign == 0x30) {
            cell->setY(room);
        }
        total = std::max<double>(total, cell->totalHeight());
        lastCell = cell;
        ++k;
    }
    row.setWidth(l.tableWidth);
    if (lastCell) {
        // The last cell is stretched to the table's right edge: in a table 300 wide, a cell at x
        // 205 becomes 95 wide.
        lastCell->setWidth(double(row.width()) - lastCell->x());
    }
    popLayout();
    popDiv();
    row.setHeight(total);
}

void LKRichTextView::endTableWithMinimumHeight(double minimumHeight) {
    // Makes room for cells that reach below their rows, before the content is centred.
    if (currentDiv_->height() < minimumTableHeight_) {
        currentDiv_->setHeight(minimumTableHeight_);
    }
    centreCurrentDiv(minimumHeight);
    popLayout();
    popDiv();
}

// The collected height must be applied before it is reset, or tall cells so far would no longer
// count. Rows added later start again from zero.
void LKRichTextView::clearMinimumTableHeight() {
    if (minimumTableHeight_ > currentDiv_->height()) {
        currentDiv_->setHeight(minimumTableHeight_);
    }
    minimumTableHeight_ = 0;
}

// Tables of the rich-text view: column geometry, spans, vertical
// alignment, row and table heights, and rows of uneven length.

#include <gtest/gtest.h>

#include "loomkit/LKRichTextView.h"
#include "tests/platform/ui/UiFixture.h"

namespace {

using Columns = std::vector<std::shared_ptr<LKRTVColumnSetting>>;

Columns columns(std::initializer_list<double> widths, uint8_t valign = 0) {
    Columns out;
    for (double w : widths) {
        auto c = LKRTVColumnSetting::setting();
        c->setWidth(w);
        c->setValign(valign);
        out.push_back(c);
    }
    return out;
}

LKRTVDivDrawable& child(const LKRTVDivDrawable& div, size_t i) {
    return static_cast<LKRTVDivDrawable&>(*div.drawables().at(i));
}

class LKRichTextViewTablesTest : public uitest::UiFixture {
  protected:
    void SetUp() override {
        UiFixture::SetUp();
        view = std::make_shared<LKRichTextView>(gfx::Rect(0, 0, 300, 10));
        view->pushLayoutUsingTheme(true);
        view->startBlock(-1, false);
        block = view->currentDiv();
    }
    // A cell holding `space` points of height.
    void cell(double space, uint32_t span = 1) {
        view->startCellWithSpan(span);
        view->addVerticalSpace(space);
        view->endCell();
    }
    LKRTVDivDrawable& table() const { return child(*block, block->drawables().size() - 1); }

    std::shared_ptr<LKRichTextView> view;
    LKRTVDivDrawable* block = nullptr;
};

TEST_F(LKRichTextViewTablesTest, CellsArePlacedByTheirColumnsAndSpans) {
    view->startTable(columns({100, 80}), 250);
    view->setColumnMargin(10);
    struct Case {
        std::function<void()> build;
        std::vector<std::pair<int, int>> cells;  // x, width
    };
    const Case cases[] = {
        {[&] { cell(5), cell(5); }, {{0, 100}, {110, 140}}},  // the last cell stretches
        {[&] { cell(5, 2); }, {{0, 250}}},
        {[&] { cell(5, 0); }, {{0, 250}}},
        {[&] { view->skipCell(), cell(5); }, {{110, 140}}},
        {[&] { cell(5, 2), cell(5); }, {{0, 190}, {110, 140}}},  // a span advances one column
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        view->startRow();
        cases[i].build();
        view->endRow();
        const auto& row = child(table(), i);
        EXPECT_EQ(row.tag(), "row");
        EXPECT_EQ(row.width(), 250);
        ASSERT_EQ(row.drawables().size(), cases[i].cells.size()) << i;
        for (size_t k = 0; k < cases[i].cells.size(); ++k) {
            EXPECT_EQ(child(row, k).x(), cases[i].cells[k].first) << i << " " << k;
            EXPECT_EQ(child(row, k).width(), cases[i].cells[k].second) << i << " " << k;
        }
    }
    view->endTableWithMinimumHeight(0);
    // Five rows of 5, but the vertical space of the seven cells counts
    // into the table's minimum height too.
    EXPECT_EQ(table().height(), 35);
}

TEST_F(LKRichTextViewTablesTest, CellsAlignVerticallyInTheirRow) {
    for (const auto& [valign, y] : {std::pair{0x20, 15}, std::pair{0x30, 30}, std::pair{0x10, 0}}) {
        Columns cols = columns({100, 100});
        cols[0]->setValign(valign);
        view->startTable(cols, 200);
        view->startRow();
        cell(20);
        cell(50);
        view->endRow();
        view->endTableWithMinimumHeight(0);
        const auto& row = child(table(), 0);
        EXPECT_EQ(child(row, 0).y(), y) << valign;
        EXPECT_EQ(row.height(), 50);
    }
}

TEST_F(LKRichTextViewTablesTest, TallCellsOutsideTheRowHeightStillReachTheTableHeight) {
    Columns cols = columns({100, 100}, 0x30);
    cols[1]->setAffectsRowHeight(false);
    view->startTable(cols, 200);
    view->startRow();
    cell(20);
    cell(70);
    view->endRow();
    const auto& row = child(table(), 0);
    EXPECT_EQ(child(row, 1).y(), 0);  // taller than its row: kept at the top
    view->endTableWithMinimumHeight(0);
    EXPECT_EQ(table().height(), 20 + 70);  // the space added in both cells

    // A minimum height centres the rows in it.
    view->startTable(columns({100}), 200);
    view->startRow();
    cell(120);
    view->endRow();
    view->endTableWithMinimumHeight(200);
    EXPECT_EQ(table().height(), 200);
    EXPECT_EQ(child(table(), 0).y(), 40);
}

TEST_F(LKRichTextViewTablesTest, RowsOfUnevenLengthAreLaidOut) {
    view->startTable(columns({60, 40}), 200);
    view->startRow();
    cell(10);
    view->endRow();
    view->startRow();
    for (int i = 0; i < 4; ++i) {
        view->startCell();
        view->addText("wide words");
        view->endCell();
    }
    view->endRow();
    view->endTableWithMinimumHeight(0);
    const auto& longRow = child(table(), 1);
    ASSERT_EQ(longRow.drawables().size(), 4u);
    // Columns past the settings are as wide as the last one.
    EXPECT_EQ(child(longRow, 2).x(), 100);
    EXPECT_EQ(child(longRow, 3).x(), 140);
    EXPECT_GT(longRow.height(), 0);

    // A table without settings gives each cell the table's width.
    view->startTable({}, 120);
    view->startRow();
    view->startCell();
    view->addText("alone");
    view->endCell();
    view->endRow();
    view->endTableWithMinimumHeight(0);
    EXPECT_EQ(child(child(table(), 0), 0).width(), 120);
    view->endBlockWithPadding(false, 0);
}

}  // namespace

#include <gtest/gtest.h>

#include <set>

#include "platform/ui/Label.h"
#include "platform/ui/TableView.h"
#include "tests/platform/ui/UiFixture.h"

namespace {

using namespace ui;
using uitest::UiFixture;

// A table of sections of named rows that records what the table asks.
class Recorder : public TableViewDataSource, public TableViewDelegate {
  public:
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> calls;
    int cellsMade = 0;
    int cellsAsked = 0;
    std::set<TableViewCell*> seen;
    std::optional<IndexPath> redirect;
    bool refuse = false;
    bool editable = true;

    int numberOfSectionsInTableView(TableView&) override { return static_cast<int>(rows.size()); }
    int tableViewNumberOfRowsInSection(TableView&, int s) override {
        return static_cast<int>(rows[static_cast<size_t>(s)].size());
    }
    std::string tableViewTitleForHeaderInSection(TableView&, int s) override {
        return "Section " + std::to_string(s);
    }
    std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView& tv,
                                                                  const IndexPath& ip) override {
        ++cellsAsked;
        auto cell = tv.dequeueReusableCellWithIdentifier("Row");
        if (!cell) {
            cell = std::make_shared<TableViewCell>(TableViewCellStyle::Default, "Row");
            ++cellsMade;
        }
        seen.insert(cell.get());
        cell->textLabel().setText(
            rows[static_cast<size_t>(ip.section())][static_cast<size_t>(ip.row())]);
        return cell;
    }
    bool tableViewCanEditRowAtIndexPath(TableView&, const IndexPath&) override { return editable; }
    void tableViewCommitEditingStyle(TableView& tv, TableViewCellEditingStyle style,
                                     const IndexPath& ip) override {
        calls.push_back("commit " + ip.description() +
                        (style == TableViewCellEditingStyle::Delete ? " delete" : ""));
        auto& r = rows[static_cast<size_t>(ip.section())];
        r.erase(r.begin() + ip.row());
        tv.deleteRowsAtIndexPaths({ip}, TableViewRowAnimation::None);
    }
    std::vector<std::string> sectionIndexTitlesForTableView(TableView&) override {
        return {"A", "B", "C"};
    }
    std::optional<IndexPath> tableViewWillSelectRowAtIndexPath(TableView&,
                                                               const IndexPath& ip) override {
        calls.push_back("willSelect " + ip.description());
        if (refuse) {
            return std::nullopt;
        }
        return redirect ? redirect : std::optional<IndexPath>(ip);
    }
    void tableViewDidSelectRowAtIndexPath(TableView&, const IndexPath& ip) override {
        calls.push_back("didSelect " + ip.description());
    }
    std::optional<IndexPath> tableViewWillDeselectRowAtIndexPath(TableView&,
                                                                 const IndexPath& ip) override {
        calls.push_back("willDeselect " + ip.description());
        return ip;
    }
    void tableViewDidDeselectRowAtIndexPath(TableView&, const IndexPath& ip) override {
        calls.push_back("didDeselect " + ip.description());
    }
    void tableViewWillBeginEditingRowAtIndexPath(TableView&, const IndexPath& ip) override {
        calls.push_back("willBeginEditing " + ip.description());
    }
    void tableViewDidEndEditingRowAtIndexPath(TableView&, const IndexPath& ip) override {
        calls.push_back("didEndEditing " + ip.description());
    }
    double tableViewHeightForRowAtIndexPath(TableView&, const IndexPath& ip) override {
        return ip.section() == 2 && ip.row() == 0 ? 80 : -1;
    }
};

class TableViewTest : public UiFixture {
  protected:
    void SetUp() override {
        UiFixture::SetUp();
        for (int s = 0; s < 3; ++s) {
            std::vector<std::string> r;
            for (int i = 0; i < 20; ++i) {
                r.push_back("Row " + std::to_string(s) + "." + std::to_string(i));
            }
            data.rows.push_back(r);
        }
        // 320 x 460 under the status bar: 22-point headers, 44-point rows.
        table = std::make_shared<TableView>(Rect(0, 20, 320, 460));
        table->setDataSource(&data);
        table->setDelegate(&data);
        showView(table);
    }
    void TearDown() override {
        table->setDataSource(nullptr);
        table->setDelegate(nullptr);
        UiFixture::TearDown();
    }
    // The screen point of a row's middle (table at y 20, not scrolled).
    Point rowPoint(const IndexPath& ip) {
        const Rect r = table->rectForRowAtIndexPath(ip);
        return {r.midX(), r.midY() + 20 - table->contentOffset().y};
    }

    Recorder data;
    std::shared_ptr<TableView> table;
};

TEST_F(TableViewTest, AsksOnlyForTheRowsInSight) {
    EXPECT_EQ(table->numberOfSections(), 3);
    EXPECT_EQ(table->numberOfRowsInSection(1), 20);
    // 460 points: a header of 22 and rows of 44 show rows 0 to 9 of section 0
    // (the last one in part).
    const auto visible = table->indexPathsForVisibleRows();
    ASSERT_EQ(visible.size(), 10u);
    EXPECT_EQ(visible.front(), IndexPath(0, 0));
    EXPECT_EQ(visible.back(), IndexPath(0, 9));
    EXPECT_EQ(data.cellsAsked, 10);
    EXPECT_EQ(table->cellForRowAtIndexPath(IndexPath(0, 3))->textLabel().text(), "Row 0.3");
    EXPECT_EQ(table->cellForRowAtIndexPath(IndexPath(0, 15)), nullptr);
    // Rows leave the section index its 30 points.
    EXPECT_EQ(table->rectForRowAtIndexPath(IndexPath(1, 0)), Rect(0, 22 + 20 * 44 + 22, 290, 44));
    EXPECT_EQ(table->rectForRowAtIndexPath(IndexPath(2, 0)).height(), 80);  // the delegate's height
    EXPECT_EQ(table->contentSize().height, 3 * 22 + 59 * 44 + 80);
    EXPECT_EQ(*table->indexPathForRowAtPoint({10, 22 + 44 * 2 + 1}), IndexPath(0, 2));
}

TEST_F(TableViewTest, CellsScrolledAwayAreReused) {
    table->indexPathsForVisibleRows();
    const int made = data.cellsMade;
    for (int step = 1; step <= 10; ++step) {
        table->setContentOffset({0, step * 220.0});
        table->layoutIfNeeded();
    }
    EXPECT_LE(data.cellsMade, made + 2);  // scrolling through 50 rows made almost no new cells
    EXPECT_GT(data.cellsAsked, 50);
    EXPECT_LE(data.seen.size(), static_cast<size_t>(made + 2));
    const auto visible = table->indexPathsForVisibleRows();
    ASSERT_FALSE(visible.empty());
    EXPECT_EQ(table->cellForRowAtIndexPath(visible.front())->textLabel().text(),
              data.rows[static_cast<size_t>(visible.front().section())]
                       [static_cast<size_t>(visible.front().row())]);
}

TEST_F(TableViewTest, TappingSelectsThroughTheDelegate) {
    host->tap(rowPoint(IndexPath(0, 2)));
    EXPECT_EQ(data.calls, (std::vector<std::string>{"willSelect [0, 2]", "didSelect [0, 2]"}));
    EXPECT_EQ(table->indexPathForSelectedRow(), IndexPath(0, 2));
    EXPECT_TRUE(table->cellForRowAtIndexPath(IndexPath(0, 2))->isSelected());
    // Another row: the old one is deselected first.
    data.calls.clear();
    host->tap(rowPoint(IndexPath(0, 4)));
    EXPECT_EQ(data.calls, (std::vector<std::string>{"willSelect [0, 4]", "willDeselect [0, 2]",
                                                    "didDeselect [0, 2]", "didSelect [0, 4]"}));
    EXPECT_FALSE(table->cellForRowAtIndexPath(IndexPath(0, 2))->isSelected());
    // The delegate may pick another row, or refuse.
    data.calls.clear();
    data.redirect = IndexPath(0, 1);
    host->tap(rowPoint(IndexPath(0, 5)));
    EXPECT_EQ(table->indexPathForSelectedRow(), IndexPath(0, 1));
    data.redirect.reset();
    data.refuse = true;
    host->tap(rowPoint(IndexPath(0, 6)));
    EXPECT_EQ(table->indexPathForSelectedRow(), IndexPath(0, 1));
    // Deselecting from code tells no one.
    data.calls.clear();
    table->deselectRowAtIndexPath(IndexPath(0, 1), true);
    EXPECT_FALSE(table->indexPathForSelectedRow());
    EXPECT_TRUE(data.calls.empty());
}

TEST_F(TableViewTest, SwipeToDeleteCommitsThroughTheDataSource) {
    const Point p = rowPoint(IndexPath(0, 1));
    host->drag(p, {p.x - 120, p.y});
    EXPECT_EQ(data.calls, (std::vector<std::string>{"willBeginEditing [0, 1]"}));
    EXPECT_EQ(table->swipedRow(), IndexPath(0, 1));
    Button* del = table->cellForRowAtIndexPath(IndexPath(0, 1))->deleteConfirmationButton();
    ASSERT_NE(del, nullptr);
    ASSERT_TRUE(host->tapView(*del));
    EXPECT_EQ(data.calls,
              (std::vector<std::string>{"willBeginEditing [0, 1]", "commit [0, 1] delete",
                                        "didEndEditing [0, 1]"}));
    EXPECT_EQ(table->numberOfRowsInSection(0), 19);
    table->layoutIfNeeded();
    EXPECT_EQ(table->cellForRowAtIndexPath(IndexPath(0, 1))->textLabel().text(), "Row 0.2");
    // A tap elsewhere only puts a shown delete button away.
    host->drag(p, {p.x - 120, p.y});
    data.calls.clear();
    host->tap(rowPoint(IndexPath(0, 5)));
    EXPECT_EQ(data.calls, (std::vector<std::string>{"didEndEditing [0, 1]"}));
    EXPECT_FALSE(table->swipedRow());
    // Rows that cannot be edited do not take the swipe.
    data.editable = false;
    data.calls.clear();
    host->drag(p, {p.x - 120, p.y});
    EXPECT_TRUE(data.calls.empty());
}

TEST_F(TableViewTest, EditingModeDeletesWithTheDeleteControl) {
    table->setEditing(true);
    table->layoutIfNeeded();
    TableViewCell* cell = table->cellForRowAtIndexPath(IndexPath(0, 3));
    ASSERT_NE(cell, nullptr);
    Button* control = cell->editingControl();
    ASSERT_NE(control, nullptr);
    ASSERT_TRUE(host->tapView(*control));
    ASSERT_TRUE(cell->showingDeleteConfirmation());
    host->update();
    ASSERT_TRUE(host->tapView(*cell->deleteConfirmationButton()));
    EXPECT_EQ(data.calls, (std::vector<std::string>{"commit [0, 3] delete"}));
    EXPECT_EQ(data.rows[0].size(), 19u);
    // Taps on rows select nothing while editing.
    data.calls.clear();
    host->tap(rowPoint(IndexPath(0, 6)));
    EXPECT_TRUE(data.calls.empty());
    table->setEditing(false);
    table->layoutIfNeeded();
    EXPECT_EQ(table->cellForRowAtIndexPath(IndexPath(0, 3))->editingControl(), nullptr);
}

TEST_F(TableViewTest, SectionIndexJumpsToTheSection) {
    View* index = host->findViewWithAccessibilityLabel("Section index");
    ASSERT_NE(index, nullptr);
    // Three titles, 16 points apart, centred in the index: the third is "C".
    const Rect f = index->convertRectToView(index->bounds(), nullptr);
    host->tap({f.midX(), f.midY() + 16});
    EXPECT_EQ(table->contentOffset().y, table->rectForSection(2).y());
}

TEST_F(TableViewTest, InconsistentDeletesReloadInsteadOfBreaking) {
    table->layoutIfNeeded();
    data.rows[0].erase(data.rows[0].begin(),
                       data.rows[0].begin() + 2);  // two rows gone, one announced
    table->deleteRowsAtIndexPaths({IndexPath(0, 0)}, TableViewRowAnimation::None);
    table->layoutIfNeeded();
    EXPECT_EQ(table->numberOfRowsInSection(0), 18);
    EXPECT_EQ(table->cellForRowAtIndexPath(IndexPath(0, 0))->textLabel().text(), "Row 0.2");
}

TEST_F(TableViewTest, CellsReportOnlyWhileTheirTableShowsThem) {
    table->layoutIfNeeded();
    auto confirm = [](TableViewCell& cell) {
        cell.setShowingDeleteConfirmation(true);
        cell.deleteConfirmationButton()->sendActionsForControlEvents(ControlEventTouchUpInside);
    };
    auto cell = std::static_pointer_cast<TableViewCell>(
        table->sharedSubview(table->cellForRowAtIndexPath(IndexPath(0, 1))));
    ASSERT_NE(cell, nullptr);
    confirm(*cell);
    EXPECT_EQ(data.calls, (std::vector<std::string>{"commit [0, 1] delete"}));
    // The deleted row's cell went back to the pool: it tells the table nothing.
    ASSERT_EQ(cell->superview(), nullptr);
    data.calls.clear();
    confirm(*cell);
    EXPECT_TRUE(data.calls.empty());
    // A cell kept by someone else after its table has gone tells no one either.
    auto other = std::make_shared<TableView>(Rect(0, 0, 320, 200));
    other->setDataSource(&data);
    other->layoutIfNeeded();
    auto kept = std::static_pointer_cast<TableViewCell>(
        other->sharedSubview(other->cellForRowAtIndexPath(IndexPath(0, 0))));
    ASSERT_NE(kept, nullptr);
    other.reset();
    confirm(*kept);
    EXPECT_TRUE(data.calls.empty());
}

TEST_F(TableViewTest, InsertedRowsLeaveOneHeaderPerSection) {
    table->layoutIfNeeded();
    auto headers = [&] {
        int n = 0;
        for (const auto& v : table->subviews()) {
            n += v->accessibilityLabel() == "Section 0";
        }
        return n;
    };
    ASSERT_EQ(headers(), 1);
    data.rows[0].insert(data.rows[0].begin(), "New row");
    table->insertRowsAtIndexPaths({IndexPath(0, 0)}, TableViewRowAnimation::None);
    table->layoutIfNeeded();
    EXPECT_EQ(table->cellForRowAtIndexPath(IndexPath(0, 0))->textLabel().text(), "New row");
    EXPECT_EQ(headers(), 1);
}

TEST_F(TableViewTest, LayoutKeepsTheHiddenFlagsItWasGiven) {
    std::vector<uint8_t> pixels(16 * 14 * 4, 255);
    auto star = Image::imageWithPixels(16, 14, gfx::PixelFormat::RGBA8, pixels.data(), 16 * 4);
    auto cell = std::make_shared<TableViewCell>(TableViewCellStyle::Value1, "Star");
    cell->setFrame(Rect(0, 0, 320, 44));
    cell->imageView().setImage(star);
    cell->imageView().setHidden(true);
    cell->detailTextLabel().setHidden(true);
    // Laid out again and again, and while editing: what was hidden stays hidden
    // and takes no room.
    for (bool editing : {false, true, false}) {
        cell->setEditing(editing, false);
        cell->setNeedsLayout();
        cell->layoutIfNeeded();
        EXPECT_TRUE(cell->imageView().isHidden());
        EXPECT_TRUE(cell->detailTextLabel().isHidden());
        EXPECT_EQ(cell->textLabel().frame().x(), 10);
    }
    // Shown by its owner, the image leads the row.
    cell->imageView().setHidden(false);
    cell->setNeedsLayout();
    cell->layoutIfNeeded();
    EXPECT_EQ(cell->imageView().frame(), Rect(0, 15, 16, 14));
    EXPECT_EQ(cell->textLabel().frame().x(), 26);
    // A default row has no detail label to show.
    TableViewCell plain(TableViewCellStyle::Default, "Plain");
    plain.layoutIfNeeded();
    EXPECT_TRUE(plain.detailTextLabel().isHidden());
}

TEST_F(TableViewTest, AnEmptyListSaysSoUntilItHasARow) {
    table->setEmptyListText("No Things");
    table->layoutIfNeeded();
    EXPECT_EQ(table->emptyListLabel(), nullptr);  // rows: nothing to say

    // Sections without rows count as empty; the line is centred in the table.
    for (auto& section : data.rows) {
        section.clear();
    }
    table->reloadData();
    table->layoutIfNeeded();
    const Label* line = table->emptyListLabel();
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text(), "No Things");
    EXPECT_NEAR(line->frame().midY(), 230, 1);
    EXPECT_NEAR(line->frame().midX(), 160, 1);

    data.rows[1].push_back("Only row");
    table->insertRowsAtIndexPaths({IndexPath(1, 0)}, TableViewRowAnimation::None);
    table->layoutIfNeeded();
    EXPECT_EQ(table->emptyListLabel(), nullptr);

    // Without a text an empty table shows nothing.
    data.rows[1].clear();
    table->setEmptyListText("");
    table->reloadData();
    table->layoutIfNeeded();
    EXPECT_EQ(table->emptyListLabel(), nullptr);
}

}  // namespace

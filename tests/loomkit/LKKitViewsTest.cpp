#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "loomkit/LKAnimatingTableView.h"
#include "loomkit/LKSemiTransparentSearchField.h"
#include "loomkit/LKSeparator.h"
#include "platform/ui/TableViewCell.h"
#include "tests/platform/ui/UiFixture.h"

namespace {

using ui::Rect;

class LKKitViewsTest : public uitest::UiFixture {};

TEST_F(LKKitViewsTest, SearchFieldPlacesItsTextInsideThePicture) {
    auto field = std::make_shared<LKSemiTransparentSearchField>(Rect(0, 0, 300, 44));
    EXPECT_EQ(field->placeholder(), "Search");
    EXPECT_TRUE(field->image());  // the bundle's background picture
    EXPECT_EQ(field->font().pointSize(), 18);
    EXPECT_TRUE(field->adjustsFontSizeToFitWidth());
    EXPECT_EQ(field->clearButtonMode(), ui::TextFieldViewMode::WhileEditing);
    EXPECT_EQ(field->autoresizingMask(), unsigned(ui::ViewAutoresizingFlexibleWidth));

    const Rect bounds(0, 0, 300, 44);
    EXPECT_EQ(field->textRectForBounds(bounds), Rect(38, 12, 222, 36));
    EXPECT_EQ(field->editingRectForBounds(bounds), Rect(38, 12, 222, 36));
    EXPECT_EQ(field->textRectForBounds(Rect(5, 6, 100, 30)), Rect(43, 18, 22, 22));
    const Rect usual = field->ui::TextField::clearButtonRectForBounds(bounds);
    EXPECT_EQ(field->clearButtonRectForBounds(bounds),
              Rect(usual.x() - 12, usual.y(), usual.width(), usual.height()));

    // Drawn over its picture: the bar shows, the corners outside it stay clear.
    showView(field);
    const auto shot = host->renderView(*field);
    ASSERT_TRUE(shot);
    EXPECT_GT(shot->pixelAt(150, 40).a, 0);
    EXPECT_EQ(shot->pixelAt(0, 0).a, 0);
}

TEST(LKSeparatorTest, HoldsItsTwoPoints) {
    LKSeparator separator({1.5f, 2}, {3, 4.25f});
    EXPECT_EQ(separator.from(), (LKSeparator::Point{1.5f, 2}));
    separator.setTo({7, 8});
    EXPECT_EQ(separator.to(), (LKSeparator::Point{7, 8}));
}

// Ten rows of 44 points, the seventh 60 points high.
class Rows : public ui::TableViewDataSource, public ui::TableViewDelegate {
  public:
    int tableViewNumberOfRowsInSection(ui::TableView&, int) override { return 10; }
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(
        ui::TableView&, const ui::IndexPath& ip) override {
        auto cell = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Default, "");
        cell->textLabel().setText("Row " + std::to_string(ip.row()));
        return cell;
    }
    double tableViewHeightForRowAtIndexPath(ui::TableView&, const ui::IndexPath& ip) override {
        return ip.row() == 6 ? 60 : 44;
    }
};

class LKAnimatingTableViewTest : public uitest::UiFixture {
  protected:
    void SetUp() override {
        UiFixture::SetUp();
        table = std::make_shared<LKAnimatingTableView>(Rect(0, 0, 320, 600));
        table->setDataSource(&rows);
        table->setDelegate(&rows);
        showView(table);
        table->layoutSubviews();
    }
    void TearDown() override {
        table->setDataSource(nullptr);
        table->setDelegate(nullptr);
        UiFixture::TearDown();
    }
    double top(int row) { return table->cellForRowAtIndexPath(ui::IndexPath(0, row))->frame().y(); }
    std::vector<double> tops() {
        std::vector<double> result;
        for (int row = 0; row < 10; ++row) {
            result.push_back(top(row));
        }
        return result;
    }

    Rows rows;
    std::shared_ptr<LKAnimatingTableView> table;
};

TEST_F(LKAnimatingTableViewTest, MovesRowsTowardsTheMovedRowsOldPlace) {
    const std::vector<double> before = tops();
    ASSERT_EQ(before[6], 264);

    table->moveCellFromIndex(3, 3);
    EXPECT_EQ(tops(), before);

    // Up: rows 2 to 5 move down by the moved row's 60 points; row 6 takes row 2's place.
    table->moveCellWithIndexToTop(0);
    EXPECT_EQ(tops(), before);
    table->moveCellFromIndex(6, 2);
    std::vector<double> expected = before;
    for (int row = 2; row < 6; ++row) {
        expected[size_t(row)] += 60;
    }
    expected[6] = before[2];
    EXPECT_EQ(tops(), expected);
}

TEST_F(LKAnimatingTableViewTest, MovingDownFillsTheSpaceRowToLeaves) {
    const std::vector<double> before = tops();
    table->moveCellFromIndex(1, 4);  // rows 2 to 4 move up by 44
    std::vector<double> expected = before;
    for (int row = 2; row <= 4; ++row) {
        expected[size_t(row)] -= 44;
    }
    expected[1] = before[4];
    EXPECT_EQ(tops(), expected);
}

TEST_F(LKAnimatingTableViewTest, InsertedCellsStandAtTheTopAndPushTheRowsDown) {
    const std::vector<double> before = tops();
    const double height = table->contentSize().height;
    std::vector<std::shared_ptr<ui::TableViewCell>> added;
    for (double h : {30.0, 50.0}) {
        auto cell = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Default, "");
        cell->setFrame(Rect(0, 400, 320, h));
        cell->setHidden(true);
        added.push_back(cell);
    }
    table->insertCells(added, 5);
    EXPECT_EQ(table->contentSize().height, height + 80);
    for (int row = 0; row < 10; ++row) {
        EXPECT_EQ(top(row), before[size_t(row)] + 80) << row;
    }
    EXPECT_EQ(added[0]->frame(), Rect(0, 0, 320, 30));
    EXPECT_EQ(added[1]->frame(), Rect(0, 30, 320, 50));
    EXPECT_FALSE(added[0]->isHidden());
    EXPECT_EQ(added[1]->superview(), table.get());
    table->removeCellAtIndex(0);
    EXPECT_EQ(top(0), before[0] + 80);
}

}  // namespace

#pragma once
// ui::TableView: a scrolling list of rows in sections (plain or grouped).
// The data source gives the numbers of sections and rows, the cells
// (dequeued by reuse identifier: a cell scrolled out of sight is kept for
// the next row that asks for its identifier), header and footer titles,
// whether rows can be deleted and the section index; the delegate gives
// row and header heights, header views, and hears of selection, the
// accessory button and editing. Only visible rows have cells.
//
// Deleting: in editing mode rows that can be edited show a delete control,
// which brings up a delete button; outside editing mode a horizontal swipe
// over such a row brings up the button directly. The button commits the
// deletion through the data source, which updates its model and calls
// deleteRowsAtIndexPaths (or reloadData).
//
// Methods are named after the platform's selectors (first keyword, and the
// second where the first is shared), e.g. tableViewCellForRowAtIndexPath.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/IndexPath.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TableViewCell.h"

namespace ui {

class Label;
class TableView;

enum class TableViewStyle { Plain = 0, Grouped = 1 };
enum class TableViewRowAnimation { Fade, Right, Left, Top, Bottom, None, Middle };
enum class TableViewScrollPosition { None, Top, Middle, Bottom };

class TableViewDataSource {
  public:
    virtual ~TableViewDataSource() = default;
    virtual int numberOfSectionsInTableView(TableView& tableView) { return 1; }
    virtual int tableViewNumberOfRowsInSection(TableView& tableView, int section) = 0;
    virtual std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView& tableView,
                                                                          const IndexPath& ip) = 0;
    virtual std::string tableViewTitleForHeaderInSection(TableView& tableView, int section) {
        return "";
    }
    virtual std::string tableViewTitleForFooterInSection(TableView& tableView, int section) {
        return "";
    }
    // Rows are not editable unless this says so (the platform infers it from
    // the presence of the commit method).
    virtual bool tableViewCanEditRowAtIndexPath(TableView& tableView, const IndexPath& ip) {
        return false;
    }
    virtual void tableViewCommitEditingStyle(TableView& tableView, TableViewCellEditingStyle style,
                                             const IndexPath& ip) {}
    virtual std::vector<std::string> sectionIndexTitlesForTableView(TableView& tableView) {
        return {};
    }
    virtual int tableViewSectionForSectionIndexTitle(TableView& tableView, const std::string& title,
                                                     int index) {
        return index;
    }
};

class TableViewDelegate : public ScrollViewDelegate {
  public:
    // Negative heights (the defaults) mean the table's own heights.
    virtual double tableViewHeightForRowAtIndexPath(TableView& tableView, const IndexPath& ip) {
        return -1;
    }
    virtual double tableViewHeightForHeaderInSection(TableView& tableView, int section) {
        return -1;
    }
    virtual double tableViewHeightForFooterInSection(TableView& tableView, int section) {
        return -1;
    }
    virtual std::shared_ptr<View> tableViewViewForHeaderInSection(TableView& tableView,
                                                                  int section) {
        return nullptr;
    }
    virtual std::shared_ptr<View> tableViewViewForFooterInSection(TableView& tableView,
                                                                  int section) {
        return nullptr;
    }
    virtual void tableViewWillDisplayCell(TableView& tableView, TableViewCell& cell,
                                          const IndexPath& ip) {}
    // Return another row to select it instead, or nothing to refuse.
    virtual std::optional<IndexPath> tableViewWillSelectRowAtIndexPath(TableView& tableView,
                                                                       const IndexPath& ip) {
        return ip;
    }
    virtual void tableViewDidSelectRowAtIndexPath(TableView& tableView, const IndexPath& ip) {}
    virtual std::optional<IndexPath> tableViewWillDeselectRowAtIndexPath(TableView& tableView,
                                                                         const IndexPath& ip) {
        return ip;
    }
    virtual void tableViewDidDeselectRowAtIndexPath(TableView& tableView, const IndexPath& ip) {}
    virtual void tableViewAccessoryButtonTappedForRowWithIndexPath(TableView& tableView,
                                                                   const IndexPath& ip) {}
    virtual TableViewCellEditingStyle tableViewEditingStyleForRowAtIndexPath(TableView& tableView,
                                                                             const IndexPath& ip) {
        return TableViewCellEditingStyle::Delete;
    }
    virtual std::string tableViewTitleForDeleteConfirmationButtonForRowAtIndexPath(
        TableView& tableView, const IndexPath& ip) {
        return "Delete";
    }
    virtual void tableViewWillBeginEditingRowAtIndexPath(TableView& tableView,
                                                         const IndexPath& ip) {}
    virtual void tableViewDidEndEditingRowAtIndexPath(TableView& tableView, const IndexPath& ip) {}
};

class TableView : public ScrollView, private TableViewCellHost {
  public:
    explicit TableView(const Rect& frame = Rect(), TableViewStyle style = TableViewStyle::Plain);
    ~TableView() override;

    TableViewStyle style() const { return style_; }
    TableViewDataSource* dataSource() const { return dataSource_; }
    void setDataSource(TableViewDataSource* d);
    TableViewDelegate* tableDelegate() const { return tableDelegate_; }
    // Also the scroll view's delegate.
    void setDelegate(TableViewDelegate* d);

    double rowHeight() const { return rowHeight_; }
    void setRowHeight(double h);
    double sectionHeaderHeight() const { return headerHeight_; }
    void setSectionHeaderHeight(double h);
    double sectionFooterHeight() const { return footerHeight_; }
    void setSectionFooterHeight(double h);
    TableViewCellSeparatorStyle separatorStyle() const { return separatorStyle_; }
    void setSeparatorStyle(TableViewCellSeparatorStyle s);
    const Color& separatorColor() const { return separatorColor_; }
    void setSeparatorColor(const Color& c);
    const std::shared_ptr<View>& tableHeaderView() const { return tableHeader_; }
    void setTableHeaderView(std::shared_ptr<View> view);
    const std::shared_ptr<View>& tableFooterView() const { return tableFooter_; }
    void setTableFooterView(std::shared_ptr<View> view);
    // A line shown in grey, centred in the room under the table header, while
    // the table has no row at all (empty: nothing is shown).
    const std::string& emptyListText() const { return emptyText_; }
    void setEmptyListText(std::string text);
    // The line's label while it is shown, else null.
    const Label* emptyListLabel() const;
    bool allowsSelection() const { return allowsSelection_; }
    void setAllowsSelection(bool on) { allowsSelection_ = on; }
    bool allowsSelectionDuringEditing() const { return allowsSelectionDuringEditing_; }
    void setAllowsSelectionDuringEditing(bool on) { allowsSelectionDuringEditing_ = on; }

    bool isEditing() const { return editing_; }
    void setEditing(bool editing, bool animated = false);

    // Data.
    void reloadData();
    void reloadRowsAtIndexPaths(const std::vector<IndexPath>& paths,
                                TableViewRowAnimation animation);
    void reloadSections(const std::set<int>& sections, TableViewRowAnimation animation);
    void insertRowsAtIndexPaths(const std::vector<IndexPath>& paths,
                                TableViewRowAnimation animation);
    void deleteRowsAtIndexPaths(const std::vector<IndexPath>& paths,
                                TableViewRowAnimation animation);
    void insertSections(const std::set<int>& sections, TableViewRowAnimation animation);
    void deleteSections(const std::set<int>& sections, TableViewRowAnimation animation);
    void beginUpdates();
    void endUpdates();
    int numberOfSections();
    int numberOfRowsInSection(int section);

    // Geometry (content coordinates).
    Rect rectForSection(int section);
    Rect rectForHeaderInSection(int section);
    Rect rectForFooterInSection(int section);
    Rect rectForRowAtIndexPath(const IndexPath& ip);
    std::optional<IndexPath> indexPathForRowAtPoint(Point p);
    std::vector<IndexPath> indexPathsForRowsInRect(const Rect& r);

    // Cells on screen.
    std::shared_ptr<TableViewCell> dequeueReusableCellWithIdentifier(const std::string& identifier);
    TableViewCell* cellForRowAtIndexPath(const IndexPath& ip);
    std::optional<IndexPath> indexPathForCell(const TableViewCell* cell) const;
    std::vector<TableViewCell*> visibleCells();
    std::vector<IndexPath> indexPathsForVisibleRows();
    void scrollToRowAtIndexPath(const IndexPath& ip, TableViewScrollPosition position,
                                bool animated);

    // Selection (programmatic changes do not call the delegate).
    std::optional<IndexPath> indexPathForSelectedRow() const { return selected_; }
    void selectRowAtIndexPath(const std::optional<IndexPath>& ip, bool animated,
                              TableViewScrollPosition position);
    void deselectRowAtIndexPath(const IndexPath& ip, bool animated);

    // The row whose delete button shows after a swipe, if any.
    std::optional<IndexPath> swipedRow() const { return swiped_; }

    void layoutSubviews() override;
    View* hitTest(Point point, const Event* event) override;
    void touchesBegan(const TouchSet& touches, const Event& event) override;

    // The section index bar was touched at `index`.
    void sectionIndexTouched(int index);

  private:
    // From the cells it shows (TableViewCellHost).
    void cellTapped(TableViewCell& cell) override;
    void cellSwiped(TableViewCell& cell) override;
    void cellEditControlTapped(TableViewCell& cell) override;
    void cellDeleteConfirmed(TableViewCell& cell) override;
    void cellAccessoryTapped(TableViewCell& cell) override;
    bool cellMayHighlight(const TableViewCell& cell) const override;

    struct SectionGeometry {
        double top = 0;
        double header = 0;
        double footer = 0;
        std::vector<double> rows;  // heights
        std::string headerTitle;
        std::string footerTitle;
        double height() const;
    };

    void updateGeometry();
    void ensureGeometry();
    // Shows the empty list's line while there is no row, hides it else.
    void placeEmptyListLabel();
    // Row and section sizes are worked out again at the next layout.
    void invalidateGeometry();
    // The section's geometry (brought up to date), or null past the sections.
    const SectionGeometry* sectionAt(int section);
    // After updateGeometry: whether each section has `perRow` rows more (or,
    // negative, fewer) than in `old` for each of `paths` in it, and no other change.
    bool rowsChangedBy(const std::vector<SectionGeometry>& old, const std::vector<IndexPath>& paths,
                       int perRow) const;
    // Takes the section header and footer views out of the table and the cache.
    void dropHeaderViews();
    void dropVisibleCells(bool reuse);
    // Shows `cell` in the table, as the host of its touches.
    void hostCell(const std::shared_ptr<TableViewCell>& cell);
    // Takes `cell` out of the table (and into the reuse pool when `reuse`).
    void retireCell(const std::shared_ptr<TableViewCell>& cell, bool reuse = true);
    void enqueue(std::shared_ptr<TableViewCell> cell);
    void hideSwipe();
    std::shared_ptr<View> headerViewFor(int section, bool footer);
    TableViewCellEditingStyle editingStyleFor(const IndexPath& ip);
    std::string deleteTitleFor(const IndexPath& ip);
    bool rowIsEditable(const IndexPath& ip);

    TableViewStyle style_;
    TableViewDataSource* dataSource_ = nullptr;
    TableViewDelegate* tableDelegate_ = nullptr;
    double rowHeight_ = 44;
    double headerHeight_ = 22;
    double footerHeight_ = 22;
    TableViewCellSeparatorStyle separatorStyle_ = TableViewCellSeparatorStyle::SingleLine;
    Color separatorColor_ = Color::colorWithWhite(0.88);
    std::shared_ptr<View> tableHeader_;
    std::shared_ptr<View> tableFooter_;
    std::string emptyText_;
    std::shared_ptr<Label> emptyLabel_;
    bool allowsSelection_ = true;
    bool allowsSelectionDuringEditing_ = false;
    bool editing_ = false;
    bool geometryValid_ = false;
    int updates_ = 0;
    std::vector<SectionGeometry> sections_;
    std::map<IndexPath, std::shared_ptr<TableViewCell>> visible_;
    std::map<std::string, std::vector<std::shared_ptr<TableViewCell>>> reuse_;
    std::map<int, std::shared_ptr<View>> headers_;
    std::map<int, std::shared_ptr<View>> footers_;
    std::shared_ptr<View> indexView_;
    bool indexShown_ = false;
    std::optional<IndexPath> selected_;
    std::optional<IndexPath> swiped_;
    std::optional<IndexPath> confirming_;  // delete button shown from the editing control
};

}  // namespace ui

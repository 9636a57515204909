#include "platform/ui/TableView.h"

#include <algorithm>
#include <cmath>

#include "platform/os/Assert.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableViewSectionViews.h"

namespace ui {

namespace {

constexpr double kGroupedInset = 10;
constexpr double kIndexWidth = 30;
constexpr size_t kReusePool = 16;

}  // namespace

double TableView::SectionGeometry::height() const {
    double h = header + footer;
    for (double r : rows) {
        h += r;
    }
    return h;
}

TableView::TableView(const Rect& frame, TableViewStyle style) : ScrollView(frame), style_(style) {
    if (style == TableViewStyle::Grouped) {
        setBackgroundColor(Color::colorWithRed(0.77, 0.8, 0.84));
        headerHeight_ = 10;
        footerHeight_ = 10;
        separatorColor_ = Color::colorWithWhite(0.67);
    } else {
        setBackgroundColor(Color::whiteColor());
    }
    setAlwaysBounceVertical(true);
}

TableView::~TableView() = default;

void TableView::setDataSource(TableViewDataSource* d) {
    dataSource_ = d;
    reloadData();
}

void TableView::setDelegate(TableViewDelegate* d) {
    tableDelegate_ = d;
    ScrollView::setDelegate(d);
    invalidateGeometry();
}

void TableView::invalidateGeometry() {
    geometryValid_ = false;
    setNeedsLayout();
}

void TableView::setRowHeight(double h) {
    rowHeight_ = h;
    invalidateGeometry();
}
void TableView::setSectionHeaderHeight(double h) {
    headerHeight_ = h;
    invalidateGeometry();
}
void TableView::setSectionFooterHeight(double h) {
    footerHeight_ = h;
    invalidateGeometry();
}
void TableView::setSeparatorStyle(TableViewCellSeparatorStyle s) {
    separatorStyle_ = s;
    setNeedsLayout();
}
void TableView::setSeparatorColor(const Color& c) {
    separatorColor_ = c;
    setNeedsLayout();
}

void TableView::setTableHeaderView(std::shared_ptr<View> view) {
    replaceSubview(tableHeader_, std::move(view));
    geometryValid_ = false;
}

void TableView::setTableFooterView(std::shared_ptr<View> view) {
    replaceSubview(tableFooter_, std::move(view));
    geometryValid_ = false;
}

void TableView::setEditing(bool editing, bool) {
    if (editing_ == editing) {
        return;
    }
    hideSwipe();
    if (confirming_) {
        if (auto* c = cellForRowAtIndexPath(*confirming_)) {
            c->setShowingDeleteConfirmation(false);
        }
        confirming_.reset();
    }
    editing_ = editing;
    for (auto& [ip, cell] : visible_) {
        cell->setEditingStyle(editing ? editingStyleFor(ip) : TableViewCellEditingStyle::None);
        cell->setEditing(editing, false);
    }
    setNeedsLayout();
}

std::string TableView::deleteTitleFor(const IndexPath& ip) {
    return tableDelegate_
               ? tableDelegate_->tableViewTitleForDeleteConfirmationButtonForRowAtIndexPath(*this,
                                                                                            ip)
               : "Delete";
}

bool TableView::rowIsEditable(const IndexPath& ip) {
    return dataSource_ && dataSource_->tableViewCanEditRowAtIndexPath(*this, ip);
}

TableViewCellEditingStyle TableView::editingStyleFor(const IndexPath& ip) {
    if (!rowIsEditable(ip)) {
        return TableViewCellEditingStyle::None;
    }
    return tableDelegate_ ? tableDelegate_->tableViewEditingStyleForRowAtIndexPath(*this, ip)
                          : TableViewCellEditingStyle::Delete;
}

void TableView::updateGeometry() {
    geometryValid_ = true;
    sections_.clear();
    const int n = dataSource_ ? std::max(0, dataSource_->numberOfSectionsInTableView(*this)) : 0;
    double y = tableHeader_ ? tableHeader_->frame().height() : 0;
    const bool grouped = style_ == TableViewStyle::Grouped;
    for (int s = 0; s < n; ++s) {
        SectionGeometry g;
        g.top = y;
        g.headerTitle = dataSource_->tableViewTitleForHeaderInSection(*this, s);
        g.footerTitle = dataSource_->tableViewTitleForFooterInSection(*this, s);
        double h =
            tableDelegate_ ? tableDelegate_->tableViewHeightForHeaderInSection(*this, s) : -1;
        if (h < 0) {
            const bool custom = g.headerTitle.empty() && tableDelegate_ &&
                                tableDelegate_->tableViewViewForHeaderInSection(*this, s);
            if (grouped) {
                h = g.headerTitle.empty() ? headerHeight_ : 46;
            } else {
                h = (!g.headerTitle.empty() || custom) ? headerHeight_ : 0;
            }
        }
        g.header = h;
        double f =
            tableDelegate_ ? tableDelegate_->tableViewHeightForFooterInSection(*this, s) : -1;
        if (f < 0) {
            if (grouped) {
                f = g.footerTitle.empty() ? footerHeight_ : 40;
            } else {
                f = g.footerTitle.empty() ? 0 : footerHeight_;
            }
        }
        g.footer = f;
        const int rows = std::max(0, dataSource_->tableViewNumberOfRowsInSection(*this, s));
        for (int r = 0; r < rows; ++r) {
            const double rh = tableDelegate_ ? tableDelegate_->tableViewHeightForRowAtIndexPath(
                                                   *this, IndexPath(s, r))
                                             : -1;
            g.rows.push_back(rh >= 0 ? rh : rowHeight_);
        }
        y += g.height();
        sections_.push_back(std::move(g));
    }
}

void TableView::ensureGeometry() {
    if (!geometryValid_) {
        updateGeometry();
    }
}

int TableView::numberOfSections() {
    ensureGeometry();
    return static_cast<int>(sections_.size());
}

const TableView::SectionGeometry* TableView::sectionAt(int section) {
    ensureGeometry();
    if (section < 0 || section >= static_cast<int>(sections_.size())) {
        return nullptr;
    }
    return &sections_[static_cast<size_t>(section)];
}

int TableView::numberOfRowsInSection(int section) {
    const auto* g = sectionAt(section);
    return g ? static_cast<int>(g->rows.size()) : 0;
}

Rect TableView::rectForSection(int section) {
    const auto* g = sectionAt(section);
    return g ? Rect(0, g->top, bounds().width(), g->height()) : Rect();
}

Rect TableView::rectForHeaderInSection(int section) {
    const auto* g = sectionAt(section);
    return g ? Rect(0, g->top, bounds().width(), g->header) : Rect();
}

Rect TableView::rectForFooterInSection(int section) {
    const auto* g = sectionAt(section);
    return g ? Rect(0, g->top + g->height() - g->footer, bounds().width(), g->footer) : Rect();
}

Rect TableView::rectForRowAtIndexPath(const IndexPath& ip) {
    const int r = ip.row();
    const auto* sg = sectionAt(ip.section());
    if (!sg || r < 0 || r >= static_cast<int>(sg->rows.size())) {
        return Rect();
    }
    const auto& g = *sg;
    double y = g.top + g.header;
    for (int i = 0; i < r; ++i) {
        y += g.rows[static_cast<size_t>(i)];
    }
    // Rows leave room for the section index when one shows.
    const double w = bounds().width() - (indexShown_ ? kIndexWidth : 0);
    if (style_ == TableViewStyle::Grouped) {
        return Rect(kGroupedInset, y, std::max(0.0, w - 2 * kGroupedInset),
                    g.rows[static_cast<size_t>(r)]);
    }
    return Rect(0, y, w, g.rows[static_cast<size_t>(r)]);
}

std::vector<IndexPath> TableView::indexPathsForRowsInRect(const Rect& rect) {
    ensureGeometry();
    std::vector<IndexPath> out;
    for (size_t s = 0; s < sections_.size(); ++s) {
        const auto& g = sections_[s];
        if (g.top > rect.maxY() || g.top + g.height() < rect.y()) {
            continue;
        }
        double y = g.top + g.header;
        for (size_t r = 0; r < g.rows.size(); ++r) {
            const double h = g.rows[r];
            if (y + h > rect.y() && y < rect.maxY() && h > 0) {
                out.emplace_back(static_cast<int>(s), static_cast<int>(r));
            }
            y += h;
        }
    }
    return out;
}

std::optional<IndexPath> TableView::indexPathForRowAtPoint(Point p) {
    for (const auto& ip : indexPathsForRowsInRect(Rect(0, p.y, bounds().width(), 0.001))) {
        Rect r = rectForRowAtIndexPath(ip);
        r.origin.x = 0;
        r.size.width = bounds().width();
        if (r.contains(p)) {
            return ip;
        }
    }
    return std::nullopt;
}

std::shared_ptr<TableViewCell> TableView::dequeueReusableCellWithIdentifier(
    const std::string& identifier) {
    auto it = reuse_.find(identifier);
    if (it == reuse_.end() || it->second.empty()) {
        return nullptr;
    }
    auto cell = it->second.back();
    it->second.pop_back();
    cell->prepareForReuse();
    return cell;
}

void TableView::enqueue(std::shared_ptr<TableViewCell> cell) {
    if (!cell || cell->reuseIdentifier().empty()) {
        return;
    }
    auto& pool = reuse_[cell->reuseIdentifier()];
    if (pool.size() < kReusePool && std::find(pool.begin(), pool.end(), cell) == pool.end()) {
        pool.push_back(std::move(cell));
    }
}

TableViewCell* TableView::cellForRowAtIndexPath(const IndexPath& ip) {
    auto it = visible_.find(ip);
    return it == visible_.end() ? nullptr : it->second.get();
}

std::optional<IndexPath> TableView::indexPathForCell(const TableViewCell* cell) const {
    for (const auto& [ip, c] : visible_) {
        if (c.get() == cell) {
            return ip;
        }
    }
    return std::nullopt;
}

std::vector<TableViewCell*> TableView::visibleCells() {
    layoutIfNeeded();
    std::vector<TableViewCell*> out;
    for (auto& [ip, c] : visible_) {
        out.push_back(c.get());
    }
    return out;
}

std::vector<IndexPath> TableView::indexPathsForVisibleRows() {
    layoutIfNeeded();
    std::vector<IndexPath> out;
    for (auto& [ip, c] : visible_) {
        out.push_back(ip);
    }
    return out;
}

void TableView::dropVisibleCells(bool reuse) {
    auto cells = std::move(visible_);
    visible_.clear();
    for (auto& [ip, cell] : cells) {
        retireCell(cell, reuse);
    }
}

void TableView::hostCell(const std::shared_ptr<TableViewCell>& cell) {
    if (cell->superview() != this) {
        insertSubview(cell, 0);
    }
    std::weak_ptr<TableViewCellHost> host;
    if (auto self = weak_from_this().lock()) {
        host = std::shared_ptr<TableViewCellHost>(self, static_cast<TableViewCellHost*>(this));
    }
    cell->setHost(std::move(host));
}

void TableView::retireCell(const std::shared_ptr<TableViewCell>& cell, bool reuse) {
    cell->setHost({});
    cell->removeFromSuperview();
    if (reuse) {
        enqueue(cell);
    }
}

void TableView::dropHeaderViews() {
    for (auto* cache : {&headers_, &footers_}) {
        for (auto& [s, v] : *cache) {
            if (v) {
                v->removeFromSuperview();
            }
        }
        cache->clear();
    }
}

std::shared_ptr<View> TableView::headerViewFor(int section, bool footer) {
    auto& cache = footer ? footers_ : headers_;
    if (auto it = cache.find(section); it != cache.end()) {
        return it->second;
    }
    std::shared_ptr<View> v;
    if (tableDelegate_) {
        v = footer ? tableDelegate_->tableViewViewForFooterInSection(*this, section)
                   : tableDelegate_->tableViewViewForHeaderInSection(*this, section);
    }
    if (!v && dataSource_ && section < static_cast<int>(sections_.size())) {
        const auto& g = sections_[static_cast<size_t>(section)];
        const std::string& title = footer ? g.footerTitle : g.headerTitle;
        if (!title.empty()) {
            if (style_ == TableViewStyle::Grouped) {
                v = detail::makeGroupedTitleView(title, footer);
            } else {
                v = detail::makePlainHeaderView(title);
            }
            v->setAccessibilityLabel(title);
            v->setIsAccessibilityElement(true);
        }
    }
    cache[section] = v;
    return v;
}

void TableView::setEmptyListText(std::string text) {
    if (text != emptyText_) {
        emptyText_ = std::move(text);
        setNeedsLayout();
    }
}

const Label* TableView::emptyListLabel() const {
    return emptyLabel_ && emptyLabel_->superview() == this && !emptyLabel_->isHidden()
               ? emptyLabel_.get()
               : nullptr;
}

void TableView::placeEmptyListLabel() {
    bool empty = !emptyText_.empty();
    for (size_t s = 0; empty && s < sections_.size(); ++s) {
        empty = sections_[s].rows.empty();
    }
    if (!empty) {
        if (emptyLabel_) {
            emptyLabel_->setHidden(true);
        }
        return;
    }
    if (!emptyLabel_) {
        emptyLabel_ = std::make_shared<Label>(Rect());
        emptyLabel_->setFont(Font::boldSystemFontOfSize(20));
        emptyLabel_->setTextColor(Color::colorWithWhite(0.6));
        emptyLabel_->setBackgroundColor(Color::clearColor());
        emptyLabel_->setTextAlignment(TextAlignment::Center);
    }
    emptyLabel_->setText(emptyText_);
    emptyLabel_->setHidden(false);
    const double top = tableHeader_ ? tableHeader_->frame().height() : 0;
    const double room = std::max(0.0, frame().height() - top);
    const Rect f(20, top + std::round(room / 2 - 15), std::max(0.0, bounds().width() - 40), 30);
    if (emptyLabel_->frame() != f) {
        emptyLabel_->setFrame(f);
    }
    if (emptyLabel_->superview() != this) {
        addSubview(emptyLabel_);
    }
}

void TableView::layoutSubviews() {
    ensureGeometry();
    const auto titles = dataSource_ ? dataSource_->sectionIndexTitlesForTableView(*this)
                                    : std::vector<std::string>{};
    indexShown_ = !titles.empty();
    const Rect b = bounds();
    const double w = b.width();
    double total = tableHeader_ ? tableHeader_->frame().height() : 0;
    if (!sections_.empty()) {
        total = sections_.back().top + sections_.back().height();
    }
    if (tableHeader_) {
        placeSubview(tableHeader_, Rect(0, 0, w, tableHeader_->frame().height()));
    }
    if (tableFooter_) {
        placeSubview(tableFooter_, Rect(0, total, w, tableFooter_->frame().height()));
        total += tableFooter_->frame().height();
    }
    if (contentSize() != Size{w, total}) {
        setContentSize({w, total});
    }
    placeEmptyListLabel();

    const auto needed = indexPathsForRowsInRect(b);
    // Cells that went out of sight go back to the pool.
    for (auto it = visible_.begin(); it != visible_.end();) {
        if (std::find(needed.begin(), needed.end(), it->first) == needed.end()) {
            retireCell(it->second);
            it = visible_.erase(it);
        } else {
            ++it;
        }
    }
    const bool grouped = style_ == TableViewStyle::Grouped;
    for (const auto& ip : needed) {
        auto it = visible_.find(ip);
        std::shared_ptr<TableViewCell> cell;
        const bool fresh = it == visible_.end();
        if (fresh) {
            cell = dataSource_ ? dataSource_->tableViewCellForRowAtIndexPath(*this, ip) : nullptr;
            if (!cell) {
                // The data source gave no cell: keep the row empty.
                cell = std::make_shared<TableViewCell>(TableViewCellStyle::Default, "");
            }
            visible_[ip] = cell;
        } else {
            cell = it->second;
        }
        cell->setFrame(rectForRowAtIndexPath(ip));
        ZELVO_ASSERT(ip.section() >= 0 && ip.section() < static_cast<int>(sections_.size()));
        const auto& g = sections_[static_cast<size_t>(ip.section())];
        const int rows = static_cast<int>(g.rows.size());
        using P = TableViewCell::Position;
        const P pos = rows == 1              ? P::Single
                      : ip.row() == 0        ? P::Top
                      : ip.row() == rows - 1 ? P::Bottom
                                             : P::Middle;
        cell->setGroupedPosition(grouped, pos);
        cell->setSeparator(separatorStyle_, separatorColor_);
        if (fresh) {
            cell->setEditingStyle(editing_ ? editingStyleFor(ip) : TableViewCellEditingStyle::None);
            cell->setEditing(editing_, false);
            cell->setSelected(selected_ && *selected_ == ip, false);
            const bool showDelete =
                (swiped_ && *swiped_ == ip) || (confirming_ && *confirming_ == ip);
            cell->setShowingDeleteConfirmation(showDelete, deleteTitleFor(ip));
            hostCell(cell);
            if (tableDelegate_) {
                tableDelegate_->tableViewWillDisplayCell(*this, *cell, ip);
            }
        }
    }

    // Section headers (those of a plain table stay at the top while their
    // section scrolls under them) and footers.
    for (int s = 0; s < static_cast<int>(sections_.size()); ++s) {
        const auto& g = sections_[static_cast<size_t>(s)];
        for (bool footer : {false, true}) {
            const double h = footer ? g.footer : g.header;
            std::shared_ptr<View> v = h > 0 ? headerViewFor(s, footer) : nullptr;
            if (!v) {
                continue;
            }
            double y = footer ? g.top + g.height() - g.footer : g.top;
            if (!footer && !grouped) {
                y = std::clamp(b.y(), g.top, std::max(g.top, g.top + g.height() - g.footer - h));
            }
            const Rect r(0, y, w, h);
            if (r.intersects(b)) {
                v->setFrame(r);
                if (v->superview() != this) {
                    addSubview(v);
                } else {
                    bringSubviewToFront(v.get());
                }
            } else if (v->superview() == this) {
                v->removeFromSuperview();
            }
        }
    }
    // Headers of sections that no longer exist.
    for (auto* cache : {&headers_, &footers_}) {
        for (auto it = cache->begin(); it != cache->end();) {
            if (it->first >= static_cast<int>(sections_.size())) {
                if (it->second) {
                    it->second->removeFromSuperview();
                }
                it = cache->erase(it);
            } else {
                ++it;
            }
        }
    }

    if (!titles.empty()) {
        if (!indexView_) {
            indexView_ = std::make_shared<detail::SectionIndexView>(*this);
            indexView_->setAccessibilityLabel("Section index");
        }
        static_cast<detail::SectionIndexView*>(indexView_.get())->setTitles(titles);
        indexView_->setFrame(Rect(w - kIndexWidth, b.y(), kIndexWidth, b.height()));
        if (indexView_->superview() != this) {
            addSubview(indexView_);
        } else {
            bringSubviewToFront(indexView_.get());
        }
    } else if (indexView_ && indexView_->superview()) {
        indexView_->removeFromSuperview();
    }
}

void TableView::scrollToRowAtIndexPath(const IndexPath& ip, TableViewScrollPosition position,
                                       bool animated) {
    const Rect r = rectForRowAtIndexPath(ip);
    if (r.isEmpty()) {
        return;
    }
    const Rect b = bounds();
    double header = 0;
    if (style_ == TableViewStyle::Plain && ip.section() < static_cast<int>(sections_.size())) {
        header = sections_[static_cast<size_t>(ip.section())].header;
    }
    double y = b.y();
    switch (position) {
        case TableViewScrollPosition::Top:
            y = r.y() - header;
            break;
        case TableViewScrollPosition::Middle:
            y = r.midY() - b.height() / 2;
            break;
        case TableViewScrollPosition::Bottom:
            y = r.maxY() - b.height();
            break;
        case TableViewScrollPosition::None:
            if (r.y() - header < b.y()) {
                y = r.y() - header;
            } else if (r.maxY() > b.maxY()) {
                y = r.maxY() - b.height();
            }
            break;
    }
    layoutIfNeeded();
    const Point mn = minimumContentOffset(), mx = maximumContentOffset();
    setContentOffset({b.x(), std::clamp(y, mn.y, mx.y)}, animated);
}

void TableView::selectRowAtIndexPath(const std::optional<IndexPath>& ip, bool animated,
                                     TableViewScrollPosition position) {
    if (selected_) {
        if (auto* c = cellForRowAtIndexPath(*selected_)) {
            c->setSelected(false, animated);
        }
    }
    selected_ = ip;
    if (!ip) {
        return;
    }
    if (auto* c = cellForRowAtIndexPath(*ip)) {
        c->setSelected(true, animated);
    }
    if (position != TableViewScrollPosition::None) {
        scrollToRowAtIndexPath(*ip, position, animated);
    }
}

void TableView::deselectRowAtIndexPath(const IndexPath& ip, bool animated) {
    if (!selected_ || *selected_ != ip) {
        return;
    }
    selected_.reset();
    if (auto* c = cellForRowAtIndexPath(ip)) {
        c->setSelected(false, animated);
    }
}

bool TableView::cellMayHighlight(const TableViewCell& cell) const {
    return allowsSelection_ && (!editing_ || allowsSelectionDuringEditing_) &&
           cell.selectionStyle() != TableViewCellSelectionStyle::None && !swiped_;
}

void TableView::cellTapped(TableViewCell& cell) {
    auto ip = indexPathForCell(&cell);
    if (!ip || !allowsSelection_ || (editing_ && !allowsSelectionDuringEditing_)) {
        return;
    }
    auto keep = weak_from_this().lock();
    std::optional<IndexPath> target =
        tableDelegate_ ? tableDelegate_->tableViewWillSelectRowAtIndexPath(*this, *ip) : ip;
    if (!target) {
        return;
    }
    if (selected_ && *selected_ != *target) {
        const IndexPath old = *selected_;
        std::optional<IndexPath> d =
            tableDelegate_ ? tableDelegate_->tableViewWillDeselectRowAtIndexPath(*this, old) : old;
        if (d) {
            deselectRowAtIndexPath(*d, false);
            if (tableDelegate_) {
                tableDelegate_->tableViewDidDeselectRowAtIndexPath(*this, *d);
            }
        }
    }
    selected_ = target;
    if (auto* c = cellForRowAtIndexPath(*target)) {
        c->setSelected(true, false);
    }
    if (tableDelegate_) {
        tableDelegate_->tableViewDidSelectRowAtIndexPath(*this, *target);
    }
}

void TableView::cellSwiped(TableViewCell& cell) {
    auto ip = indexPathForCell(&cell);
    if (!ip || editing_ || editingStyleFor(*ip) != TableViewCellEditingStyle::Delete) {
        return;
    }
    hideSwipe();
    swiped_ = ip;
    if (tableDelegate_) {
        tableDelegate_->tableViewWillBeginEditingRowAtIndexPath(*this, *ip);
    }
    cell.setShowingDeleteConfirmation(true, deleteTitleFor(*ip));
}

void TableView::hideSwipe() {
    if (!swiped_) {
        return;
    }
    const IndexPath ip = *swiped_;
    swiped_.reset();
    if (auto* c = cellForRowAtIndexPath(ip)) {
        c->setShowingDeleteConfirmation(false);
    }
    if (tableDelegate_) {
        tableDelegate_->tableViewDidEndEditingRowAtIndexPath(*this, ip);
    }
}

void TableView::cellEditControlTapped(TableViewCell& cell) {
    auto ip = indexPathForCell(&cell);
    if (!ip) {
        return;
    }
    if (confirming_ && *confirming_ == *ip) {
        confirming_.reset();
        cell.setShowingDeleteConfirmation(false);
        return;
    }
    if (confirming_) {
        if (auto* c = cellForRowAtIndexPath(*confirming_)) {
            c->setShowingDeleteConfirmation(false);
        }
    }
    confirming_ = ip;
    cell.setShowingDeleteConfirmation(true, deleteTitleFor(*ip));
}

void TableView::cellDeleteConfirmed(TableViewCell& cell) {
    auto ip = indexPathForCell(&cell);
    if (!ip || !dataSource_) {
        return;
    }
    auto keep = weak_from_this().lock();
    const bool wasSwipe = swiped_ && *swiped_ == *ip;
    swiped_.reset();
    confirming_.reset();
    cell.setShowingDeleteConfirmation(false);
    dataSource_->tableViewCommitEditingStyle(*this, TableViewCellEditingStyle::Delete, *ip);
    if (wasSwipe && tableDelegate_) {
        tableDelegate_->tableViewDidEndEditingRowAtIndexPath(*this, *ip);
    }
}

void TableView::cellAccessoryTapped(TableViewCell& cell) {
    auto ip = indexPathForCell(&cell);
    if (ip && tableDelegate_) {
        tableDelegate_->tableViewAccessoryButtonTappedForRowWithIndexPath(*this, *ip);
    }
}

void TableView::sectionIndexTouched(int index) {
    if (!dataSource_) {
        return;
    }
    const auto titles = dataSource_->sectionIndexTitlesForTableView(*this);
    if (index < 0 || index >= static_cast<int>(titles.size())) {
        return;
    }
    const int s = dataSource_->tableViewSectionForSectionIndexTitle(
        *this, titles[static_cast<size_t>(index)], index);
    if (s < 0 || s >= numberOfSections()) {
        return;
    }
    const Point mn = minimumContentOffset(), mx = maximumContentOffset();
    setContentOffset({contentOffset().x, std::clamp(rectForSection(s).y(), mn.y, mx.y)});
}

View* TableView::hitTest(Point point, const Event* event) {
    View* hit = ScrollView::hitTest(point, event);
    if (!hit || !swiped_) {
        return hit;
    }
    // While a swiped row shows its delete button, any other touch in the
    // table only puts the button away.
    if (auto* c = cellForRowAtIndexPath(*swiped_)) {
        if (Button* del = c->deleteConfirmationButton();
            del && (hit == del || hit->isDescendantOfView(del))) {
            return hit;
        }
    }
    return this;
}

void TableView::touchesBegan(const TouchSet& touches, const Event& event) {
    if (swiped_) {
        hideSwipe();
        return;
    }
    ScrollView::touchesBegan(touches, event);
}

}  // namespace ui

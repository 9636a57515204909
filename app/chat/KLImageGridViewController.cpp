/*
 * Lays out images in table rows and reports which one was tapped. The controller is the table's
 * data source: it cuts its flat image list into rows and hands each row to a reused cell, which
 * places the images at its next layout pass. A touch goes back the other way, from image view to
 * cell to the cell's action to the controller, which finds the image's position in the list and
 * tells the delegate. The table must be set before taps can be reported.
 */
#include "app/chat/KLImageGridViewController.h"

#include <algorithm>
#include <cmath>

namespace {

// An image of the grid that reports a touch ending on it.
class KLImageGridImageView : public ui::ImageView {
  public:
    KLImageGridImageView(const ui::Rect& frame, KLImageGridViewCell& cell)
        : ui::ImageView(frame), cell_(cell) {}
    void touchesEnded(const ui::TouchSet&, const ui::Event&) override {
        if (image()) {
            cell_.imageViewTapped(*this);
        }
    }

  private:
    // The cell creates and holds this view, so a plain reference is enough, and an owning pointer
    // would form a cycle.
    KLImageGridViewCell& cell_;
};

}  // namespace

KLImageGridViewCell::KLImageGridViewCell(const std::string& reuseIdentifier, size_t imagesPerRow)
    : ui::TableViewCell(ui::TableViewCellStyle::Default, reuseIdentifier) {
    for (size_t i = 0; i < imagesPerRow; ++i) {
        auto view = std::make_shared<KLImageGridImageView>(ui::Rect(), *this);
        view->setUserInteractionEnabled(true);
        imageViews_.push_back(view);
        contentView().addSubview(view);
    }
}

void KLImageGridViewCell::setImages(std::vector<ui::ImagePtr> images) {
    images_ = std::move(images);
    needsImageLayout_ = true;
    setNeedsLayout();
}

void KLImageGridViewCell::layoutSubviews() {
    ui::TableViewCell::layoutSubviews();
    // Images are placed only after setImages raised the flag. Other layout passes leave frames and
    // transforms alone, so they do not cut short a running shrink animation.
    if (!needsImageLayout_) {
        return;
    }
    needsImageLayout_ = false;
    // Counting at least one image keeps an empty row from dividing by zero.
    const double n = static_cast<double>(std::max<size_t>(images_.size(), 1));
    const double w = imageSize_.width;
    // The width left after the images and the 5 point left margin is shared out, one gap per
    // image. In a 320 point cell with five 44 point images that is (320 - 220 - 5) / 5 = 19, so
    // the images start at 5, 68, 131, 194 and 257.
    const double gap = std::round((bounds().width() - n * w - 5) / n);
    double x = 5;
    for (size_t i = 0; i < imageViews_.size(); ++i) {
        auto& view = imageViews_[i];
        // A reused cell may still carry the scale of an earlier tap, so it is cleared before the
        // frame is set.
        view->setTransform(gfx::AffineTransform());
        view->setFrame(ui::Rect(x, 0, w, imageSize_.height));
        view->setImage(i < images_.size() ? images_[i] : nullptr);
        x = view->frame().maxX() + gap;
    }
}

void KLImageGridViewCell::imageViewTapped(ui::ImageView& view) {
    // The enlarged image reaches over its neighbours and into adjacent rows, so both the view and
    // its cell are raised above their siblings.
    contentView().bringSubviewToFront(&view);
    if (auto* table = superview()) {
        table->bringSubviewToFront(this);
    }
    view.setTransform(gfx::AffineTransform::makeScale(1.75, 1.75));
    ui::View::animate(0.2, [&view] { view.setTransform(gfx::AffineTransform()); });
    // Told last: an insertion may take the keyboard, and this grid, away.
    const ui::ImagePtr image = view.image();
    // Calls a local copy, so the function object outlives the call even if the action destroys
    // this cell.
    if (auto action = selectionAction_) {
        action(image);
    }
}

KLImageGridViewController::~KLImageGridViewController() {
    // The table is shared and may outlive the controller, so it must not keep pointing here.
    if (tableView_) {
        tableView_->setDataSource(nullptr);
        tableView_->setDelegate(nullptr);
    }
}

void KLImageGridViewController::setTableView(std::shared_ptr<ui::TableView> table) {
    tableView_ = std::move(table);
    tableView_->setSeparatorStyle(ui::TableViewCellSeparatorStyle::None);
    tableView_->setBackgroundColor(ui::Color::clearColor());
    tableView_->setAllowsSelection(false);
    tableView_->setDataSource(this);
    tableView_->setDelegate(this);
    tableView_->setRowHeight(preferredImageSize_.height + 3);
}

void KLImageGridViewController::setPreferredImageSize(ui::Size size) {
    preferredImageSize_ = size;
    if (tableView_) {
        tableView_->setRowHeight(size.height + 3);
    }
}

void KLImageGridViewController::setImages(std::vector<ui::ImagePtr> images) {
    images_ = std::move(images);
    if (tableView_) {
        tableView_->reloadData();
    }
}

int KLImageGridViewController::tableViewNumberOfRowsInSection(ui::TableView&, int) {
    // Rounds up so a partial last row counts: 12 images at five per row give 16 / 5 = 3 rows, and
    // none give 0.
    return static_cast<int>((images_.size() + imagesPerRow_ - 1) / imagesPerRow_);
}

std::shared_ptr<ui::TableViewCell> KLImageGridViewController::tableViewCellForRowAtIndexPath(
    ui::TableView& table, const ui::IndexPath& ip) {
    auto cell = std::dynamic_pointer_cast<KLImageGridViewCell>(
        table.dequeueReusableCellWithIdentifier(KLImageGridViewCell::kReuseIdentifier));
    if (!cell) {
        // The number of image views is fixed when a cell is made, so setImagesPerRow belongs
        // before the table's first load.
        cell = std::make_shared<KLImageGridViewCell>(KLImageGridViewCell::kReuseIdentifier,
                                                     imagesPerRow_);
        cell->setSelectionAction([this](const ui::ImagePtr& image) { imageSelected(image); });
    }
    cell->setImageSize(preferredImageSize_);
    // With five per row, row 2 starts at index 10, and a list of 12 fills it with images 10 and
    // 11.
    const size_t first = static_cast<size_t>(std::max(ip.row(), 0)) * imagesPerRow_;
    std::vector<ui::ImagePtr> row;
    for (size_t i = first; i < images_.size() && i < first + imagesPerRow_; ++i) {
        row.push_back(images_[i]);
    }
    cell->setImages(std::move(row));
    return cell;
}

void KLImageGridViewController::imageSelected(const ui::ImagePtr& image) {
    // Matches by pointer, and an image listed twice reports its first position. Index 7 at five
    // per row becomes row 1, column 2. An image no longer in the list is ignored.
    const auto it = std::find(images_.begin(), images_.end(), image);
    if (it == images_.end() || !delegate_ || !tableView_) {
        return;
    }
    const auto p = static_cast<size_t>(it - images_.begin());
    delegate_->imageGridViewSelectedImage(*tableView_, image, p / imagesPerRow_, p % imagesPerRow_,
                                          p);
}

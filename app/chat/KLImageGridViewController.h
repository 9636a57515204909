#pragma once
// A grid of images over a table: `imagesPerRow` images per row, each row as
// tall as the preferred image size plus 3 points. A touch on an image
// enlarges it 1.75 times at once and lets it shrink back while the delegate
// is told which image it was (row, column and position in the list). Rows
// are not selectable and the table draws no separators or background.
// Main thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/ImageView.h"
#include "platform/ui/TableView.h"

class KLImageGridViewDelegate {
  public:
    virtual ~KLImageGridViewDelegate() = default;
    // `position` is the image's index in the grid's list.
    virtual void imageGridViewSelectedImage(ui::TableView& tableView, const ui::ImagePtr& image,
                                            size_t row, size_t column, size_t position) = 0;
};

class KLImageGridViewCell : public ui::TableViewCell {
  public:
    static constexpr const char* kReuseIdentifier = "KLImageGridViewControllerCell";

    KLImageGridViewCell(const std::string& reuseIdentifier, size_t imagesPerRow);

    const std::vector<std::shared_ptr<ui::ImageView>>& imageViews() const { return imageViews_; }
    void setImages(std::vector<ui::ImagePtr> images);
    void setImageSize(ui::Size size) { imageSize_ = size; }
    // Told of a tapped image.
    void setSelectionAction(std::function<void(const ui::ImagePtr&)> action) {
        selectionAction_ = std::move(action);
    }
    // A touch ended on the image view.
    void imageViewTapped(ui::ImageView& view);

    void layoutSubviews() override;

  private:
    std::vector<std::shared_ptr<ui::ImageView>> imageViews_;
    std::vector<ui::ImagePtr> images_;
    ui::Size imageSize_;
    std::function<void(const ui::ImagePtr&)> selectionAction_;
    bool needsImageLayout_ = false;
};

class KLImageGridViewController : public ui::TableViewDataSource, public ui::TableViewDelegate {
  public:
    KLImageGridViewController() = default;
    ~KLImageGridViewController() override;

    ui::TableView* tableView() const { return tableView_.get(); }
    void setTableView(std::shared_ptr<ui::TableView> table);
    const std::vector<ui::ImagePtr>& images() const { return images_; }
    void setImages(std::vector<ui::ImagePtr> images);
    size_t imagesPerRow() const { return imagesPerRow_; }
    void setImagesPerRow(size_t n) { imagesPerRow_ = n == 0 ? 1 : n; }
    void setPreferredImageSize(ui::Size size);
    void setDelegate(KLImageGridViewDelegate* d) { delegate_ = d; }
    void imageSelected(const ui::ImagePtr& image);

    int tableViewNumberOfRowsInSection(ui::TableView& tableView, int section) override;
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(
        ui::TableView& tableView, const ui::IndexPath& ip) override;

  private:
    std::shared_ptr<ui::TableView> tableView_;
    std::vector<ui::ImagePtr> images_;
    size_t imagesPerRow_ = 5;
    ui::Size preferredImageSize_{44, 44};
    KLImageGridViewDelegate* delegate_ = nullptr;
};

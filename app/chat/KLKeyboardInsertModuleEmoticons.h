#pragma once
// The insert keyboard's emoticons page: the large emoticon images of the
// bundle's emoticon index in a grid (6 per row when the page is wider than
// 300 points, else 5); a tap inserts the emoticon's first shortcut.
// Main thread only.

#include <memory>
#include <string>
#include <vector>

#include "app/chat/KLImageGridViewController.h"
#include "app/chat/KLKeyboardInsertModule.h"

class KLKeyboardInsertModuleEmoticons : public KLKeyboardInsertModule,
                                        public KLImageGridViewDelegate {
  public:
    static std::string classTitle();

    explicit KLKeyboardInsertModuleEmoticons(const ui::Rect& frame);

    std::string title() const override { return classTitle(); }
    std::shared_ptr<ui::View> view() override { return view_; }
    void viewDidAppear() override;
    KLImageGridViewController& imageGridViewController() { return grid_; }
    const std::vector<ui::ImagePtr>& emoticons() const { return emoticons_; }

    void imageGridViewSelectedImage(ui::TableView& tableView, const ui::ImagePtr& image, size_t row,
                                    size_t column, size_t position) override;

  private:
    std::shared_ptr<ui::TableView> view_;
    KLImageGridViewController grid_;
    std::vector<ui::ImagePtr> emoticons_;
    // Each image's place among the emoticons with a large image.
    std::vector<size_t> indexes_;
};

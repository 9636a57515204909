#pragma once
// The insert keyboard's module chooser: one button per module over a
// background picture that shows the chosen segment; the buttons stand side
// by side in portrait and stacked down the left edge in landscape (taller
// than wide at creation). Choosing sends value-changed. Main thread only.

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Button.h"
#include "platform/ui/Control.h"
#include "platform/ui/ImageView.h"

class KLKeyboardInsertSegmentedControl : public ui::Control {
  public:
    explicit KLKeyboardInsertSegmentedControl(const ui::Rect& frame);

    bool isLandscape() const { return isLandscape_; }
    int numberOfSegments() const { return static_cast<int>(buttons_.size()); }
    void insertSegmentWithTitle(const std::string& title, int index, bool animated);
    std::string titleForSegmentAtIndex(int index) const;
    void setTitle(const std::string& title, int index);
    int selectedSegmentIndex() const { return selectedSegmentIndex_; }
    // Shows the segment's picture (0 to 2), stores the index and sends
    // value-changed.
    void setSelectedSegmentIndex(int index);
    ui::Button* buttonAtIndex(int index) const;
    const ui::ImageView& backgroundImageView() const { return *backgroundImageView_; }

    void layoutSubviews() override;

  private:
    std::shared_ptr<ui::ImageView> backgroundImageView_;
    std::vector<std::shared_ptr<ui::Button>> buttons_;
    int selectedSegmentIndex_ = -1;
    bool isLandscape_;
};

#pragma once
// KLChatMediaPlayerViewController: the photo viewer. It grows the photo
// from the point the user tapped to the whole screen over a dimmed picture
// of the conversation, lets the user zoom it (0.5 to 2.5 times) and, for a
// received photo, save it to the saved-photos album once. Done fades it
// out and pops it. Main thread only.

#include <memory>

#include "platform/ui/ActionSheet.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/ViewController.h"

class KLChatMediaPlayerViewController : public ui::ViewController,
                                        public ui::ScrollViewDelegate,
                                        public ui::ActionSheetDelegate {
  public:
    KLChatMediaPlayerViewController();
    ~KLChatMediaPlayerViewController() override;

    const ui::ImagePtr& backgroundImage() const { return backgroundImage_; }
    void setBackgroundImage(ui::ImagePtr image) { backgroundImage_ = std::move(image); }
    const ui::ImagePtr& displayedImage() const { return displayedImage_; }
    void setDisplayedImage(ui::ImagePtr image) { displayedImage_ = std::move(image); }
    ui::Point startPoint() const { return startPoint_; }
    void setStartPoint(ui::Point p) { startPoint_ = p; }
    bool shouldAllowSaving() const { return shouldAllowSaving_; }
    void setShouldAllowSaving(bool on) { shouldAllowSaving_ = on; }
    ui::ScrollView* scrollView() const { return scrollView_.get(); }
    ui::ImageView* imageView() const { return imageView_.get(); }
    ui::View* occlusionView() const { return occlusionView_.get(); }
    // Where the last save went (empty before).
    const std::string& savedPath() const { return savedPath_; }

    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    bool shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation) const override {
        return true;
    }
    ui::View* viewForZoomingInScrollView(ui::ScrollView&) override { return imageView_.get(); }
    void actionSheetClickedButtonAtIndex(ui::ActionSheet& sheet, int index) override;

    // Done.
    void returnToParentViewController();
    // Save: asks first.
    void saveImage();

  private:
    ui::ImagePtr backgroundImage_;
    ui::ImagePtr displayedImage_;
    ui::Point startPoint_;
    bool shouldAllowSaving_ = false;
    bool navigationBarWasHidden_ = false;
    std::shared_ptr<ui::ScrollView> scrollView_;
    std::shared_ptr<ui::ImageView> imageView_;
    std::shared_ptr<ui::View> occlusionView_;
    std::shared_ptr<ui::BarButtonItem> saveButton_;
    std::shared_ptr<ui::ActionSheet> saveSheet_;
    std::string savedPath_;
};

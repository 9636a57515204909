#include "app/chat/KLChatMediaPlayerViewController.h"

#include "app/chat/KLSavedPhotosAlbum.h"
#include "app/contacts/KLViewFrames.h"
#include "platform/os/Bundle.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Window.h"

namespace {

constexpr unsigned kFlexiblePlayerSize =
    ui::ViewAutoresizingFlexibleWidth | ui::ViewAutoresizingFlexibleHeight;

}  // namespace

KLChatMediaPlayerViewController::KLChatMediaPlayerViewController() = default;

KLChatMediaPlayerViewController::~KLChatMediaPlayerViewController() {
    if (saveSheet_) {
        saveSheet_->setDelegate(nullptr);
    }
    if (scrollView_) {
        scrollView_->setDelegate(nullptr);
    }
}

void KLChatMediaPlayerViewController::loadView() {
    auto v = std::make_shared<ui::View>(KLNavBarViewFrame());
    v->setAutoresizingMask(kFlexiblePlayerSize);
    v->layer().setContents(backgroundImage_);
    occlusionView_ = std::make_shared<ui::View>(v->bounds());
    occlusionView_->setBackgroundColor(ui::Color::blackColor());
    occlusionView_->setAlpha(0);
    occlusionView_->setAutoresizingMask(kFlexiblePlayerSize);
    v->addSubview(occlusionView_);
    scrollView_ = std::make_shared<ui::ScrollView>(v->bounds());
    scrollView_->setAutoresizingMask(kFlexiblePlayerSize);
    imageView_ = std::make_shared<ui::ImageView>(v->bounds());
    imageView_->setAutoresizingMask(kFlexiblePlayerSize);
    imageView_->setContentMode(ui::ContentMode::ScaleAspectFit);
    imageView_->setImage(displayedImage_);
    scrollView_->addSubview(imageView_);
    scrollView_->setMinimumZoomScale(0.5);
    scrollView_->setMaximumZoomScale(2.5);
    scrollView_->setDelegate(this);
    scrollView_->setFrame(ui::Rect(startPoint_.x, startPoint_.y, 0, 0));
    v->addSubview(scrollView_);
    setView(v);
}

void KLChatMediaPlayerViewController::viewWillAppear(bool) {
    navigationItem().setRightBarButtonItem(std::make_shared<ui::BarButtonItem>(
        os::localized("Done"), ui::BarButtonItemStyle::Done,
        [this](ui::BarButtonItem&) { returnToParentViewController(); }));
    if (shouldAllowSaving_) {
        saveButton_ = std::make_shared<ui::BarButtonItem>(
            os::localized("Save"), ui::BarButtonItemStyle::Plain,
            [this](ui::BarButtonItem&) { saveImage(); });
        navigationItem().setLeftBarButtonItem(saveButton_);
    }
    navigationItem().setHidesBackButton(true);
    if (auto* nav = navigationController()) {
        navigationBarWasHidden_ = nav->isNavigationBarHidden();
        if (navigationBarWasHidden_) {
            nav->setNavigationBarHidden(false, true);
        }
    }
}

void KLChatMediaPlayerViewController::viewDidAppear(bool) {
    auto scroll = scrollView_;
    auto occlusion = occlusionView_;
    const ui::Rect bounds = view()->bounds();
    ui::View::animate(0.4, [scroll, occlusion, bounds] {
        scroll->setFrame(bounds);
        occlusion->setAlpha(0.9);
    });
}

void KLChatMediaPlayerViewController::returnToParentViewController() {
    auto* nav = navigationController();
    if (nav && navigationBarWasHidden_ && ui::isLandscape(interfaceOrientation())) {
        nav->setNavigationBarHidden(true, true);
    }
    auto scroll = scrollView_;
    auto occlusion = occlusionView_;
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    ui::View::animate(
        0.3,
        [scroll, occlusion] {
            scroll->setAlpha(0);
            occlusion->setAlpha(0);
        },
        [weak](bool) {
            auto self = weak.lock();
            if (self && self->navigationController()) {
                self->navigationController()->popViewControllerAnimated(false);
            }
        });
}

void KLChatMediaPlayerViewController::saveImage() {
    saveSheet_ = std::make_shared<ui::ActionSheet>(
        os::localized("Save this image to your Photos app?"), this, os::localized("Cancel"), "",
        std::vector<std::string>{os::localized("Save Image")});
    saveSheet_->showInView(view()->window());
}

void KLChatMediaPlayerViewController::actionSheetClickedButtonAtIndex(ui::ActionSheet& sheet,
                                                                      int index) {
    if (index != sheet.firstOtherButtonIndex()) {
        return;
    }
    savedPath_ = KLSavedPhotosAlbum::writeImage(imageView_ ? imageView_->image() : nullptr);
    // Saved once; a picture that could not be written may be tried again.
    if (saveButton_ && !savedPath_.empty()) {
        saveButton_->setEnabled(false);
    }
}

#pragma once
// My status: the form in which the user picks the own display image from
// a row of thumbnails (the picture just taken or chosen, the current
// custom image, the previous one, the network avatar, "None") and, when
// opened with its presence section, the own availability (Available, Busy,
// Invisible). Nothing is applied until Done; Cancel drops the choices.
// Done with "None" records that the user has no display image (the
// messenger is told through the display-image preference); no placeholder
// picture is stored as the user's image.
//
// One form at a time: sharedController() gives the form that is shown, or
// a fresh one (with freshly loaded images) once the last one is gone; the
// class does not keep the form alive. Main thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/settings/KLMyDisplayImageSelectionCell.h"
#include "platform/os/NotificationCenter.h"
#include "platform/ui/TableViewController.h"

class KLMyStatusTableViewController : public ui::TableViewController,
                                      public KLMyDisplayImageSelectionViewDelegate {
  public:
    // The selected thumbnail's kind.
    enum : int64_t { kStateCurrent = 0, kStatePrevious = 1, kStateAvatar = 2, kStateNone = 3 };
    // The rows of the display-image section.
    enum : int64_t { kItemThumbnails = 0, kItemTakePhoto = 1, kItemChooseExisting = 2 };

    static std::shared_ptr<KLMyStatusTableViewController> sharedController();

    KLMyStatusTableViewController();
    ~KLMyStatusTableViewController() override;

    bool showPresenceSection() const { return showPresenceSection_; }
    // Also the title: "Edit" with the section, "Edit Image" without.
    void setShowPresenceSection(bool on);
    bool isCameraAvailable() const { return cameraAvailable_; }
    const std::vector<int64_t>& displayImageItems() const { return displayImageItems_; }
    const ui::ImagePtr& newDisplayImage() const { return newDisplayImage_; }
    const std::vector<ui::ImagePtr>& imageSelectorImages() const { return images_; }
    const std::vector<std::string>& imageSelectorTitles() const { return titles_; }
    int64_t displayImageState() const { return displayImageState_; }
    int64_t presenceState() const { return presenceState_; }
    KLMyDisplayImageSelectionCell& displayImageSelectionCell();

    // The picker's picture (scaled to fit 96 x 96) as the new image.
    void imagePickerDidPickImage(const ui::ImagePtr& image);
    // Done and Cancel.
    void saveForm();
    void dismissForm();

    void loadView() override;
    void viewWillAppear(bool animated) override;
    bool shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation o) const override;
    int numberOfSectionsInTableView(ui::TableView&) override;
    int tableViewNumberOfRowsInSection(ui::TableView&, int section) override;
    std::string tableViewTitleForHeaderInSection(ui::TableView&, int section) override;
    double tableViewHeightForRowAtIndexPath(ui::TableView&, const ui::IndexPath& ip) override;
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(
        ui::TableView& table, const ui::IndexPath& ip) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView& table, const ui::IndexPath& ip) override;

    int numberOfImagesInSelectionView(KLMyDisplayImageSelectionView&) override;
    ui::ImagePtr selectionViewImageAtIndex(KLMyDisplayImageSelectionView&, int index) override;
    std::string selectionViewTitleForImageAtIndex(KLMyDisplayImageSelectionView&,
                                                  int index) override;
    void selectionViewDidSelectImageAtIndex(KLMyDisplayImageSelectionView&, int index) override;

  private:
    void configureSelectorArrays();
    void configureSelectedItem();
    void reloadThumbnails(bool animated);
    ui::ImagePtr selectedImage() const;

    bool showPresenceSection_ = true;
    bool cameraAvailable_ = false;
    std::vector<int64_t> displayImageItems_;
    ui::ImagePtr newDisplayImage_;
    ui::ImagePtr currentDisplayImage_;
    ui::ImagePtr previousDisplayImage_;
    ui::ImagePtr avatarDisplayImage_;
    ui::ImagePtr noneImage_;
    std::vector<ui::ImagePtr> images_;
    std::vector<std::string> titles_;
    int64_t displayImageState_ = kStateCurrent;
    int64_t presenceState_ = 0;
    std::shared_ptr<KLMyDisplayImageSelectionCell> selectionCell_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::vector<os::ObserverToken> observers_;
};

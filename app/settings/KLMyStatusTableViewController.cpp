/*
 * Runs the form where the user picks a display image and, if that section is shown, an
 * availability. configureSelectorArrays turns the candidate pictures into the parallel lists
 * images_ and titles_, the selection view reads them through the delegate methods at the end, and
 * configureSelectedItem marks the entry that fits displayImageState_. After a change this order
 * matters, and reloadThumbnails keeps it. Choices stay in the form until saveForm writes them to
 * the backend, the image cache and the preferences; Cancel just dismisses. "None" is recognised by
 * being the last entry.
 */
#include "app/settings/KLMyStatusTableViewController.h"

#include "app/contacts/UIBarButtonItem+ZMAdditions.h"
#include "app/model/KLStatusMessage.h"
#include "app/model/UIImage+KLAdditions.h"
#include "app/model/controllers/KLChatController.h"
#include "app/model/store/KLDataCacheImages.h"
#include "app/settings/KLSettingsPresence.h"
#include "app/settings/KLSettingsScreenLinks.h"
#include "app/shell/KLAppPreferences.h"
#include "app/shell/KLBackendIMZelvo.h"
#include "app/shell/KLConnectorIMZelvo.h"
#include "app/shell/UIColor+KLAdditions.h"
#include "platform/os/Bundle.h"
#include "platform/os/Log.h"
#include "platform/ui/NavigationController.h"

namespace {

constexpr const char* kSelectionCellIdentifier = "DisplayImageSelectionCell";

// Held weakly, so the form lives only as long as someone else holds it, and a later
// sharedController() call starts with a new one.
std::weak_ptr<KLMyStatusTableViewController>& current() {
    static std::weak_ptr<KLMyStatusTableViewController> form;
    return form;
}

bool samePicture(const ui::ImagePtr& a, const ui::ImagePtr& b) {
    // Two nulls do not count as the same picture. The pointers are compared first, which avoids
    // encoding both pictures as PNG when they are one object.
    return a && b && (a == b || a->pngRepresentation() == b->pngRepresentation());
}

// The preference's numbering (0 none, 1 avatar, 2 custom) to the form's.
int64_t formStateForPreference(int64_t preference) {
    switch (preference) {
        case 1:
            return KLMyStatusTableViewController::kStateAvatar;
        case 0:
            return KLMyStatusTableViewController::kStateNone;
        default:
            // Takes in 2 and also unknown values, which are treated as a custom image.
            return KLMyStatusTableViewController::kStateCurrent;
    }
}

}  // namespace

std::shared_ptr<KLMyStatusTableViewController> KLMyStatusTableViewController::sharedController() {
    if (auto form = current().lock()) {
        return form;
    }
    auto form = std::make_shared<KLMyStatusTableViewController>();
    current() = form;
    return form;
}

KLMyStatusTableViewController::KLMyStatusTableViewController()
    : ui::TableViewController(ui::TableViewStyle::Grouped),
      cameraAvailable_(KLSettingsScreenLinks::services()->isCameraAvailable()),
      noneImage_(ui::Image::imageNamed("default_display_image.png")) {
    setShowPresenceSection(true);
    // The thumbnails must be the first item: the row height and cell methods take row 0 of section
    // 0 to be that row.
    displayImageItems_.push_back(kItemThumbnails);
    if (cameraAvailable_) {
        displayImageItems_.push_back(kItemTakePhoto);
    }
    displayImageItems_.push_back(kItemChooseExisting);
    displayImageState_ =
        formStateForPreference(KLAppPreferences::sharedPreferences()->displayImageState());
    auto backend = KLBackendIMZelvo::sharedBackend();
    currentDisplayImage_ = backend->myCustomImage();
    previousDisplayImage_ = backend->myPreviousImage();
    avatarDisplayImage_ = backend->myAvatarImage();
    // The same picture would otherwise appear twice, as "Current" and as "Previous".
    if (samePicture(previousDisplayImage_, currentDisplayImage_)) {
        previousDisplayImage_.reset();
    }
    // The lists come first, because configureSelectedItem creates the cell, and the cell loads its
    // buttons from them.
    configureSelectorArrays();
    configureSelectedItem();
    navigationItem().setLeftBarButtonItem(
        std::make_shared<ui::BarButtonItem>(os::localized("Cancel"), ui::BarButtonItemStyle::Plain,
                                            [this](ui::BarButtonItem&) { dismissForm(); }));
    navigationItem().setRightBarButtonItem(
        std::make_shared<ui::BarButtonItem>(os::localized("Done"), ui::BarButtonItemStyle::Done,
                                            [this](ui::BarButtonItem&) { saveForm(); }));
    auto& center = os::NotificationCenter::defaultCenter();
    observers_.push_back(center.addObserver(
        KLBackendIMZelvoCustomImageNotification, nullptr, [this](const os::Notification&) {
            // The form keeps its own pointers to the backend's pictures, so they have to be
            // fetched again before the thumbnails are rebuilt.
            currentDisplayImage_ = KLBackendIMZelvo::sharedBackend()->myCustomImage();
            reloadThumbnails(true);
        }));
    observers_.push_back(center.addObserver(
        KLBackendIMZelvoAvatarImageNotification, nullptr, [this](const os::Notification&) {
            avatarDisplayImage_ = KLBackendIMZelvo::sharedBackend()->myAvatarImage();
            reloadThumbnails(true);
        }));
}

KLMyStatusTableViewController::~KLMyStatusTableViewController() {
    *alive_ = false;
}

void KLMyStatusTableViewController::configureSelectorArrays() {
    images_.clear();
    titles_.clear();
    const auto add = [this](const ui::ImagePtr& image, const char* title) {
        images_.push_back(image);
        titles_.push_back(os::localized(title));
    };
    // A newly picked picture takes the "Current" caption and the saved one moves to "Previous", as
    // it would after saving. The older previous picture is offered only when there is no saved
    // current one.
    if (newDisplayImage_) {
        add(newDisplayImage_, "Current");
        if (currentDisplayImage_) {
            add(currentDisplayImage_, "Previous");
        } else if (previousDisplayImage_) {
            add(previousDisplayImage_, "Previous");
        }
    } else {
        if (currentDisplayImage_) {
            add(currentDisplayImage_, "Current");
        }
        if (previousDisplayImage_) {
            add(previousDisplayImage_, "Previous");
        }
    }
    if (avatarDisplayImage_) {
        add(avatarDisplayImage_, "Z! Avatar");
    }
    // Added last and without a condition, so images_ has at least one entry. configureSelectedItem
    // and saveForm depend on this position.
    add(noneImage_, "None");
}

void KLMyStatusTableViewController::configureSelectedItem() {
    // Index 0 is the fallback when no entry matches, for example when the state says avatar but no
    // avatar picture exists.
    size_t selected = 0;
    // Mirrors the captions: with a picked picture, that one is the first custom picture and the
    // saved one the second.
    const ui::ImagePtr firstCustom = newDisplayImage_ ? newDisplayImage_ : currentDisplayImage_;
    const ui::ImagePtr secondCustom =
        newDisplayImage_ ? currentDisplayImage_ : previousDisplayImage_;
    for (size_t i = 0; i < images_.size(); ++i) {
        const ui::ImagePtr& image = images_[i];
        // Goes by position, not by pointer, so it also works when the placeholder picture could
        // not be loaded and is null.
        const bool isNone = i + 1 == images_.size();
        switch (displayImageState_) {
            case kStateCurrent:
                selected = image && image == firstCustom && !isNone ? i : selected;
                break;
            case kStatePrevious:
                selected = image && image == secondCustom && !isNone ? i : selected;
                break;
            case kStateAvatar:
                selected = image && image == avatarDisplayImage_ && !isNone ? i : selected;
                break;
            default:
                selected = isNone ? i : selected;
                break;
        }
    }
    if (selectionCell_) {
        selectionCell_->selectionView().setSelectedIndex(selected);
    } else {
        // On the constructor's call there is no cell yet; asking for it creates it and fills its
        // buttons before the index is set.
        displayImageSelectionCell().selectionView().setSelectedIndex(selected);
    }
}

KLMyDisplayImageSelectionCell& KLMyStatusTableViewController::displayImageSelectionCell() {
    if (!selectionCell_) {
        selectionCell_ = std::make_shared<KLMyDisplayImageSelectionCell>(kSelectionCellIdentifier);
        // The delegate has to be set before the reload, which returns at once without one.
        selectionCell_->selectionView().setDelegate(this);
        selectionCell_->selectionView().reloadDataWithAnimation(false);
    }
    return *selectionCell_;
}

void KLMyStatusTableViewController::reloadThumbnails(bool animated) {
    configureSelectorArrays();
    displayImageSelectionCell().selectionView().reloadDataWithAnimation(animated);
    // Comes after the reload because the index refers to the new order of buttons.
    configureSelectedItem();
}

// Gives null without a cell or with an index out of range. For "None" it returns the placeholder
// picture, so a caller has to test for that entry separately.
ui::ImagePtr KLMyStatusTableViewController::selectedImage() const {
    if (!selectionCell_) {
        return nullptr;
    }
    const size_t index = selectionCell_->selectionView().selectedIndex();
    return index < images_.size() ? images_[index] : nullptr;
}

void KLMyStatusTableViewController::setShowPresenceSection(bool on) {
    // The flag also decides the number of sections and whether saveForm writes the availability.
    showPresenceSection_ = on;
    setTitle(os::localized(on ? "Edit" : "Edit Image"));
}

void KLMyStatusTableViewController::loadView() {
    ui::TableViewController::loadView();
    tableView().setBackgroundColor(UIColorKLAdditions::windowBackgroundColor());
}

void KLMyStatusTableViewController::viewWillAppear(bool animated) {
    ui::TableViewController::viewWillAppear(animated);
    const int64_t state = KLChatController::sharedController()->selfAvailabilityState();
    // Maps the state to a row: 3 gives row 1 (Busy), 6 gives row 2 (Invisible), and other values
    // give row 0 (Available). saveForm maps the rows back.
    presenceState_ = state == 3 ? 1 : state == 6 ? 2 : 0;
    tableView().reloadData();
}

bool KLMyStatusTableViewController::shouldAutorotateToInterfaceOrientation(
    ui::InterfaceOrientation o) const {
    return o == ui::InterfaceOrientation::Portrait;
}

int KLMyStatusTableViewController::numberOfSectionsInTableView(ui::TableView&) {
    return showPresenceSection_ ? 2 : 1;
}

int KLMyStatusTableViewController::tableViewNumberOfRowsInSection(ui::TableView&, int section) {
    // Section 0 has three rows with a camera and two without.
    return section == 0 ? static_cast<int>(displayImageItems_.size()) : 3;
}

std::string KLMyStatusTableViewController::tableViewTitleForHeaderInSection(ui::TableView&,
                                                                            int section) {
    return os::localized(section == 0 ? "Display Image" : "Availability");
}

double KLMyStatusTableViewController::tableViewHeightForRowAtIndexPath(ui::TableView&,
                                                                       const ui::IndexPath& ip) {
    // 96 is the fixed height of the selection view; a smaller row would cut the thumbnails off.
    return ip.section() == 0 && ip.row() == 0 ? 96 : 44;
}

std::shared_ptr<ui::TableViewCell> KLMyStatusTableViewController::tableViewCellForRowAtIndexPath(
    ui::TableView& table, const ui::IndexPath& ip) {
    // This cell is kept by the controller instead of being dequeued, since its selection view
    // holds the user's choice.
    if (ip.section() == 0 && ip.row() == 0) {
        displayImageSelectionCell();
        return selectionCell_;
    }
    const bool presence = ip.section() == 1;
    // Separate identifiers keep the two kinds of cell apart in reuse, so the smaller font set
    // below does not turn up in availability rows.
    const char* identifier = presence ? "PresenceStateTextCell" : "ImageOptionsTextCell";
    auto cell = table.dequeueReusableCellWithIdentifier(identifier);
    if (!cell) {
        cell = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Default, identifier);
        if (!presence) {
            // Beside its icon the option's text has less room than a row's
            // title in the default font: it is set smaller, and shrinks
            // further where a translation is longer still.
            cell->textLabel().setFont(ui::Font::boldSystemFontOfSize(17));
            cell->textLabel().setAdjustsFontSizeToFitWidth(true);
            cell->textLabel().setMinimumFontSize(12);
        }
    }
    if (presence) {
        static constexpr std::pair<const char*, const char*> kRows[] = {
            {"Available", "availability_indicator_available.png"},
            {"Busy", "availability_indicator_busy.png"},
            {"Invisible", "availability_indicator_invisible.png"}};
        // The order of kRows has to match the numbering of presenceState_, which is compared with
        // the row number below.
        const auto& [title, icon] = kRows[ip.row() % 3];
        cell->textLabel().setText(os::localized(title));
        KLSettingsPresence::setRowIcon(*cell, icon);
        // Set on both outcomes, because a reused cell may still carry the check mark of another
        // row.
        cell->setAccessoryType(ip.row() == presenceState_
                                   ? ui::TableViewCellAccessoryType::Checkmark
                                   : ui::TableViewCellAccessoryType::None);
        return cell;
    }
    // Looked up in the item list, since row 1 is "Take Photo" with a camera and "Choose Existing
    // Photo" without.
    const bool camera = displayImageItems_[ip.row()] == kItemTakePhoto;
    cell->textLabel().setText(os::localized(camera ? "Take Photo" : "Choose Existing Photo"));
    cell->imageView().setImage(ui::Image::imageNamed(camera ? "options_take_photo_camera.png"
                                                            : "options_choose_photo.png"));
    return cell;
}

void KLMyStatusTableViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& table,
                                                                     const ui::IndexPath& ip) {
    table.deselectRowAtIndexPath(ip, false);
    if (ip.section() == 1) {
        if (ip.row() != presenceState_) {
            // Remembered in the form only; the reload moves the check mark, and saveForm applies
            // the choice.
            presenceState_ = ip.row();
            table.reloadData();
        }
        return;
    }
    const int64_t item = displayImageItems_[ip.row()];
    if (item == kItemThumbnails) {
        return;
    }
    // The picker may answer after the form is gone. The weak pointer expires together with alive_,
    // and the callback tests it before it touches this.
    std::weak_ptr<bool> alive = alive_;
    (void)KLSettingsScreenLinks::services()->presentImagePicker(
        *this, item == kItemTakePhoto, [this, alive](gfx::ImagePtr picked) {
            if (!alive.expired() && picked) {
                imagePickerDidPickImage(picked);
            }
        });
}

void KLMyStatusTableViewController::imagePickerDidPickImage(const ui::ImagePtr& image) {
    if (!image) {
        return;
    }
    // Picking again replaces the earlier pick; currentDisplayImage_ stays as it is, so the form
    // can still be cancelled.
    newDisplayImage_ = UIImageKLAdditions::imageScaledToMaximumSize(*image, ui::Size(96, 96));
    // With newDisplayImage_ set, this state stands for the picked picture, so the reload below
    // selects it.
    displayImageState_ = kStateCurrent;
    reloadThumbnails(false);
    if (isViewLoaded()) {
        tableView().reloadRowsAtIndexPaths({ui::IndexPath(0, 0)}, ui::TableViewRowAnimation::None);
    }
}

void KLMyStatusTableViewController::saveForm() {
    auto backend = KLBackendIMZelvo::sharedBackend();
    auto me = KLConnectorIMZelvo::sharedZelvoIMController()->me();
    auto store = KLDataCacheImages::defaultCache();
    // Selection and index are read before the backend is touched, because the custom image
    // observer rebuilds images_ and could shift the positions.
    const ui::ImagePtr s = selectedImage();
    const size_t index = selectionCell_ ? selectionCell_->selectionView().selectedIndex() : 0;
    // With four entries, index 3 gives 4 >= 4 and means "None"; an index past the end counts as
    // "None" too.
    const bool none = index + 1 >= images_.size();
    int64_t state = 0;
    // Comparing pointers is enough, as images_ holds the same objects as the members. This branch
    // is for a picked or previous picture that is not yet the current one, so it has to be made
    // the custom image.
    if (!none && s && (s == newDisplayImage_ || s == previousDisplayImage_) &&
        !(s == currentDisplayImage_)) {
        backend->setMyCustomImage(s);
        if (currentDisplayImage_) {
            backend->setMyPreviousImage(currentDisplayImage_);
        }
        // Nothing is stored without an own identity. A failed store is logged and does not stop
        // the save.
        if (me && !store->addDisplayImage(s, me, kKLDisplayImageTypeCustom)) {
            os::log("my status: the custom image was not stored");
        }
        state = 2;
    } else if (!none && s && s == currentDisplayImage_) {
        // The current picture is already the custom image, so only the preference may need
        // changing.
        state = 2;
    } else if (!none && s && s == avatarDisplayImage_) {
        state = 1;
    }
    auto preferences = KLAppPreferences::sharedPreferences();
    // Replacing one custom picture by another leaves the state at 2, so the preference update is
    // skipped.
    if (state != preferences->displayImageState()) {
        preferences->setDisplayImageState(state);
        backend->updateDisplayImagePreference();
    }
    // "None" records that the user has no image; no placeholder is stored.
    const ui::ImagePtr shown = none ? nullptr : s;
    if (me) {
        // Runs on each save with an own identity, also when the choice did not change; for "None"
        // it passes null.
        if (!store->addDisplayImage(shown, me)) {
            os::log("my status: the display image was not stored");
        }
        os::Notification n;
        n.name = KLDisplayImageDidChangeNotification;
        n.object = me;
        // Observers get the notification without an image entry when "None" was chosen, and they
        // get it even if storing failed.
        if (shown) {
            n.userInfo.set(kKLBackendIMZelvoImageKey,
                           os::Value(std::make_shared<KLBackendIMZelvoImage>(shown)));
        }
        os::NotificationCenter::defaultCenter().post(n);
    }
    // With the section hidden the user had no way to choose an availability, so the present one is
    // left alone.
    if (showPresenceSection_) {
        KLSettingsPresence::setPresenceState(presenceState_ == 1 ? 3 : presenceState_ == 2 ? 6 : 1);
    }
    dismissForm();
}

void KLMyStatusTableViewController::dismissForm() {
    ui::ViewController* presenter = KLSettingsScreenLinks::services()->visibleViewController();
    // The form is shown modally, so the visible controller that has a modal one is asked to
    // dismiss it.
    if (presenter && presenter->modalViewController()) {
        presenter->dismissModalViewControllerAnimated(true);
        return;
    }
    // Without a tab bar: the controller that presents this form's container.
    ui::ViewController* container = navigationController();
    // The navigation controller is what was presented when the form sits inside one; otherwise it
    // is the form itself. Without a presenter nothing happens.
    ui::ViewController* self = container ? container : this;
    if (self->presentingViewController()) {
        self->presentingViewController()->dismissModalViewControllerAnimated(true);
    }
}

int KLMyStatusTableViewController::numberOfImagesInSelectionView(KLMyDisplayImageSelectionView&) {
    return static_cast<int>(images_.size());
}

ui::ImagePtr KLMyStatusTableViewController::selectionViewImageAtIndex(
    KLMyDisplayImageSelectionView&, int index) {
    // An index out of range gives null, which a button shows as an empty card.
    return index >= 0 && static_cast<size_t>(index) < images_.size() ? images_[index] : nullptr;
}

std::string KLMyStatusTableViewController::selectionViewTitleForImageAtIndex(
    KLMyDisplayImageSelectionView&, int index) {
    // titles_ is filled in step with images_, so one index fits both. Reloading matches buttons by
    // these captions, so they should differ from one another.
    return index >= 0 && static_cast<size_t>(index) < titles_.size() ? titles_[index] : "";
}

// Nothing to do on a tap: the selection view has already stored the index, and saveForm reads it
// from there.
void KLMyStatusTableViewController::selectionViewDidSelectImageAtIndex(
    KLMyDisplayImageSelectionView&, int) {}

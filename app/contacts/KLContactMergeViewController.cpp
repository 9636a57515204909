/*
 * Holds the state of one merge and switches between the two sub-screens that show it. Both
 * contacts have to be set before the view loads, because loadView finds the conflicts and fills
 * the preferences from them. The conflict sub-screen then changes preferred_, the preview reads it
 * each time it is shown, and executeMerge passes a copy to the contact controller.
 */
#include "app/contacts/KLContactMergeViewController.h"

#include "app/contacts/KLContactMergeConflictViewController.h"
#include "app/contacts/KLContactMergePreviewViewController.h"
#include "app/contacts/KLContactsNavigationController.h"
#include "app/contacts/KLFormViews.h"
#include "app/contacts/KLViewFrames.h"
#include "app/model/KLContact.h"
#include "app/model/controllers/KLContactController.h"
#include "platform/os/Bundle.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/NavigationController.h"

namespace {

// An empty side never conflicts, as there is nothing to choose between: "Ann" and "" give false,
// "Ann" and "ann" give true.
bool bothHoldAndDiffer(const std::string& a, const std::string& b) {
    return !a.empty() && !b.empty() && a != b;
}

bool hasNoName(const KLContact& contact) {
    return contact.firstName().empty() && contact.lastName().empty();
}

}  // namespace

KLContactMergeViewController::KLContactMergeViewController() {
    setTitle(os::localized("Details"));
}

KLContactMergeViewController::~KLContactMergeViewController() = default;

void KLContactMergeViewController::setCurrentContact(std::shared_ptr<KLContact> contact) {
    currentContact_ = std::move(contact);
}

void KLContactMergeViewController::setOtherContact(std::shared_ptr<KLContact> contact) {
    otherContact_ = std::move(contact);
}

// Replaces the earlier choice without telling the sub-screens; the caller refreshes what it shows.
void KLContactMergeViewController::setPreferredContact(const std::string& key,
                                                       std::shared_ptr<KLContact> contact) {
    preferred_[key] = std::move(contact);
}

// The display name comes from the contact's own method, while the other keys are looked up as they
// are in its details.
std::string KLContactMergeViewController::valueForKey(const KLContact& contact,
                                                      const std::string& key) {
    if (key == kKLContactInfoDisplayName) {
        return contact.displayName();
    }
    return contact.details().stringFor(key);
}

ui::Rect KLContactMergeViewController::subScreenFrame() {
    ui::Rect frame = KLTabBarViewFrame();
    frame.origin.y += 23;
    frame.size.height += 5;
    return frame;
}

// Starts over each time, so another call discards the choices made by tapping. With either contact
// missing there are no conflicts and no preferences.
void KLContactMergeViewController::checkForConflicts() {
    conflictKeys_.clear();
    preferred_.clear();
    if (!currentContact_ || !otherContact_) {
        return;
    }
    const KLContact& a = *currentContact_;
    const KLContact& b = *otherContact_;
    // The first test catches a contact without any name against one that has one, which
    // bothHoldAndDiffer would pass over. First name "Ann" alone against last name "Lee" alone is
    // no conflict: both have a name and no part is held twice.
    if (hasNoName(a) != hasNoName(b) || bothHoldAndDiffer(a.firstName(), b.firstName()) ||
        bothHoldAndDiffer(a.lastName(), b.lastName())) {
        conflictKeys_.push_back(kKLContactInfoDisplayName);
    }
    if (bothHoldAndDiffer(a.title(), b.title())) {
        conflictKeys_.push_back(kKLContactInfoTitle);
    }
    if (bothHoldAndDiffer(a.organizationName(), b.organizationName())) {
        conflictKeys_.push_back(kKLContactInfoCompany);
    }
    // Every conflict starts with an answer, so "Merge" works without a single tap.
    for (const auto& key : conflictKeys_) {
        preferred_[key] = currentContact_;
    }
}

void KLContactMergeViewController::loadView() {
    auto root = KLFormViews::rootView(KLTabBarViewFrame());
    // Set before showSegment(0) below, which calls view() and needs the root in place.
    setView(root);
    // Has to run before the segments are made, since the first one's title depends on whether
    // conflicts were found.
    checkForConflicts();
    navigationItem().setLeftBarButtonItem(
        std::make_shared<ui::BarButtonItem>(os::localized("Cancel"), ui::BarButtonItemStyle::Plain,
                                            [this](ui::BarButtonItem&) { cancel(); }));
    navigationItem().setRightBarButtonItem(
        std::make_shared<ui::BarButtonItem>(os::localized("Merge"), ui::BarButtonItemStyle::Done,
                                            [this](ui::BarButtonItem&) { executeMerge(); }));
    auto background = ui::Image::imageNamed("segmented_control_bg.png");
    auto bar = std::make_shared<ui::ImageView>(background);
    bar->setFrame(
        ui::Rect(0, 0, root->bounds().size.width, background ? background->size().height : 43));
    root->addSubview(bar);
    segments_ = std::make_shared<ui::SegmentedControl>(std::vector<std::string>{
        os::localized(conflictKeys_.empty() ? "No Conflicts" : "Conflicts"),
        os::localized("Preview")});
    segments_->setFrame(ui::Rect(40, 6, 240, 30));
    segments_->setSegmentedControlStyle(ui::SegmentedControlStyle::Bar);
    segments_->addAction(
        [this](ui::Control&, const ui::Event*) { showSegment(segments_->selectedSegmentIndex()); },
        ui::ControlEventValueChanged);
    root->addSubview(segments_);
    showSegment(0);
}

// Picks the segment each time the screen appears: the conflicts if there are some, otherwise the
// preview, with segment 0 disabled. showSegment is called directly, so the switch doesn't rely on
// the control sending its action.
void KLContactMergeViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    view();
    if (!conflictKeys_.empty()) {
        segments_->setSelectedSegmentIndex(0);
        showSegment(0);
    } else {
        segments_->setSelectedSegmentIndex(1);
        segments_->setEnabled(false, 0);
        showSegment(1);
    }
}

// Makes each sub-screen on first use and keeps it; later calls only reorder the views, which lie
// on top of each other. The preview recomputes its header and lists on every showing, which is how
// it picks up choices made under the conflicts. viewWillAppear is passed on by hand because the
// sub-screens are added as plain subviews.
void KLContactMergeViewController::showSegment(int index) {
    std::shared_ptr<ui::ViewController> shown;
    if (index == 0) {
        if (!conflict_) {
            conflict_ = std::make_shared<KLContactMergeConflictViewController>(this);
            view()->addSubview(conflict_->view());
        }
        shown = conflict_;
    } else {
        if (!preview_) {
            preview_ = std::make_shared<KLContactMergePreviewViewController>(this);
            view()->addSubview(preview_->view());
        }
        preview_->segmentWillAppear();
        shown = preview_;
    }
    shown->viewWillAppear(false);
    view()->bringSubviewToFront(shown->view().get());
}

void KLContactMergeViewController::executeMerge() {
    // Works on a copy, so the two extra name keys don't end up in preferred_, which the
    // sub-screens read.
    Preferences preferences = preferred_;
    // The iterator is still used after the first insertion below; that is valid because inserting
    // into a std::map leaves its iterators intact.
    if (auto it = preferences.find(kKLContactInfoDisplayName); it != preferences.end()) {
        // The name parts follow the chosen name.
        preferences[kKLContactInfoFirstName] = it->second;
        preferences[kKLContactInfoLastName] = it->second;
    }
    auto merged = KLContactController::sharedController()->mergedContact(
        currentContact_, otherContact_, preferences);
    KLContactsNavigationController::sharedController()
        ->hideMergeIntoNavigationControllerWithMergedContact(merged);
}

void KLContactMergeViewController::cancel() {
    // Without a navigation controller there is nothing to go back to and the call does nothing.
    if (auto* nav = navigationController()) {
        nav->popViewControllerAnimated(true);
    }
}

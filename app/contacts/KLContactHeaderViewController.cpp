/*
 * Copies a contact's data into the header view and keeps the image current afterwards. Setting a
 * contact loads the view if needed, fills it and lays it out at once. The image observers are
 * registered at construction, so their handlers check for a well and a matching account before
 * they change anything. Name, status message and availability are read only when a different
 * contact is set.
 */
#include "app/contacts/KLContactHeaderViewController.h"

#include "app/contacts/KLContactsScreenLinks.h"
#include "app/contacts/KLViewFrames.h"
#include "app/model/KLContact.h"
#include "app/model/KLIdentityIM.h"
#include "app/model/controllers/KLChatController.h"
#include "app/model/controllers/KLContactController.h"

KLContactHeaderViewController::KLContactHeaderViewController(bool showContactImage)
    : showsContactImage_(showContactImage) {
    imageObservers_ = KLContactsScreenLinks::observeDisplayImages(
        [this](const os::Notification& n) { displayImageChanged(n); },
        [this](const os::Notification& n) { displayImageUpdate(n); });
}

KLContactHeaderViewController::~KLContactHeaderViewController() = default;

// Tests that the view is loaded before asking for it, so calling this does not itself trigger
// loading.
KLContactHeaderView* KLContactHeaderViewController::headerView() const {
    return isViewLoaded() ? dynamic_cast<KLContactHeaderView*>(
                                const_cast<KLContactHeaderViewController*>(this)->view().get())
                          : nullptr;
}

void KLContactHeaderViewController::loadView() {
    ui::Rect frame = KLTabBarViewFrame();
    frame.size.height = KLContactHeaderView::kHeight;
    auto header = std::make_shared<KLContactHeaderView>(frame, showsContactImage_);
    // Applies a value set before loading, which the setter could only store.
    header->setShowsSeparatorBar(showsSeparatorBar_);
    if (showsContactImage_) {
        contactImageView_ = std::make_shared<KLDisplayImageWell>(ui::Rect(6, 10, 72, 72));
        contactImageView_->setAdjustsImageWhenDisabled(false);
        header->addSubview(contactImageView_);
    }
    setView(header);
}

void KLContactHeaderViewController::setShowsSeparatorBar(bool on) {
    showsSeparatorBar_ = on;
    if (auto* header = headerView()) {
        header->setShowsSeparatorBar(on);
    }
}

void KLContactHeaderViewController::setCurrentContact(const std::shared_ptr<KLContact>& contact) {
    if (contact == currentContact_) {
        return;
    }
    currentContact_ = contact;
    // Clearing leaves the last contact's data in the header, but image notifications then match no
    // account.
    if (!contact) {
        return;
    }
    // Called for its side effect: loading makes the header and the well, and until then the header
    // pointer is null.
    view();
    auto* header = headerView();
    auto controller = KLContactController::sharedController();
    header->setNameText(contact->displayName());
    header->setStatusMessage(controller->statusMessageForContact(*contact));
    if (contactImageView_) {
        contactImageView_->setImage(controller->iconForContact(*contact));
    }
    header->setAvailability(
        KLContactsScreenLinks::isUsersOwnContact(*contact)
            ? static_cast<int32_t>(KLChatController::sharedController()->selfAvailabilityState())
            : controller->availabilityForContact(*contact));
    header->setNeedsLayout();
    // Lays out now, so the header's height already fits the status message on return.
    header->layoutIfNeeded();
}

void KLContactHeaderViewController::setImageShowsEditable(bool editable) {
    if (contactImageView_) {
        contactImageView_->setShowsAsEditable(editable);
        contactImageView_->setEnabled(editable);
    }
}

bool KLContactHeaderViewController::isContactAccount(const KLIdentity* identity) const {
    if (!identity || !currentContact_) {
        return false;
    }
    for (const auto& account : currentContact_->IMAccounts()) {
        // Compares with isEqual, not by pointer, so a separate object equal to the account also
        // matches.
        if (account->isEqual(*identity)) {
            return true;
        }
    }
    return false;
}

void KLContactHeaderViewController::displayImageChanged(const os::Notification& n) {
    if (!contactImageView_ || !isContactAccount(n.objectAs<KLIdentity>())) {
        return;
    }
    // The image comes from the notification itself; without one the well shows the default
    // picture.
    auto image = KLImageObject::imageInUserInfo(n.userInfo, kKLDisplayImageUserInfoImageKey);
    contactImageView_->setImage(image ? image : ui::Image::imageNamed("default_display_image.png"));
}

void KLContactHeaderViewController::displayImageUpdate(const os::Notification& n) {
    if (!contactImageView_ || !isContactAccount(n.objectAs<KLIdentity>())) {
        return;
    }
    // Looks the icon up again for the whole contact and keeps the shown image when there is none.
    if (auto image = KLContactController::sharedController()->iconForContact(*currentContact_)) {
        contactImageView_->setImage(image);
    }
}

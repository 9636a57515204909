#pragma once
// Fills a contact header from a contact: its name, status message, display
// image (in a well at the left, when shown) and availability (the user's
// own, as the chat controller keeps it, for the user's own contact). The
// image follows the display-image notifications of the contact's
// messenger accounts. Setting the contact it holds already refreshes
// nothing. Main thread.

#include <memory>
#include <vector>

#include "app/contacts/KLContactHeaderView.h"
#include "app/contacts/KLDisplayImageWell.h"
#include "platform/os/NotificationCenter.h"
#include "platform/ui/ViewController.h"

class KLContact;
class KLIdentity;

class KLContactHeaderViewController : public ui::ViewController {
  public:
    explicit KLContactHeaderViewController(bool showContactImage = true);
    ~KLContactHeaderViewController() override;

    const std::shared_ptr<KLContact>& currentContact() const { return currentContact_; }
    void setCurrentContact(const std::shared_ptr<KLContact>& contact);
    bool showsContactImage() const { return showsContactImage_; }
    bool showsSeparatorBar() const { return showsSeparatorBar_; }
    void setShowsSeparatorBar(bool on);
    // Null without the image.
    const std::shared_ptr<KLDisplayImageWell>& contactImageView() const {
        return contactImageView_;
    }
    // The well shows "Edit" and takes taps while editable.
    void setImageShowsEditable(bool editable);
    // The header, once loaded.
    KLContactHeaderView* headerView() const;

    void loadView() override;

  private:
    bool isContactAccount(const KLIdentity* identity) const;
    void displayImageChanged(const os::Notification& n);
    void displayImageUpdate(const os::Notification& n);

    std::shared_ptr<KLContact> currentContact_;
    std::shared_ptr<KLDisplayImageWell> contactImageView_;
    bool showsContactImage_;
    bool showsSeparatorBar_ = true;
    std::vector<os::ObserverToken> imageObservers_;
};

#pragma once
// The navigation controller in which a contact is filled in for adding,
// presented modally: its root is a contact details screen in add mode.
// Made with a root only, it stores a new placeholder contact (a new master
// identity with the information "KLDummyPlaceholder") and gives it to the
// screen as the contact it adds and, should the user cancel, removes;
// made with a contact (the chat partner's, from a conversation), it gives
// the screen that contact, which a cancel leaves as it is. Main thread.

#include <memory>

#include "app/contacts/KLContactsNavigationController.h"

class KLContactDetailsViewController;
class KLContact;

// The information key of a placeholder contact (with a null value).
inline constexpr const char* kKLContactInfoDummyPlaceholder = "KLDummyPlaceholder";

class KLAddContactNavigationController : public KLContactsNavigationController {
  public:
    explicit KLAddContactNavigationController(std::shared_ptr<KLContactDetailsViewController> root);
    KLAddContactNavigationController(std::shared_ptr<KLContactDetailsViewController> root,
                                     const std::shared_ptr<KLContact>& newContact);
};

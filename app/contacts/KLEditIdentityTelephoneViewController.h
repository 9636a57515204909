#pragma once
// The editor of a phone number, titled "Edit Phone": the phone pad, a
// 60-point value row with the number in 30-point type, and the labels
// "mobile", "home phone", "work", "main", "home fax", "work fax", "pager"
// and "other". Main thread.

#include "app/contacts/KLEditIdentityViewController.h"

class KLEditIdentityTelephoneViewController : public KLEditIdentityViewController {
  public:
    KLEditIdentityTelephoneViewController();
};

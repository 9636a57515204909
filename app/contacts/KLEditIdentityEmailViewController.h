#pragma once
// The editor of an e-mail address, titled "Email": the e-mail keyboard and
// the labels "home e-mail", "work" and "other". Main thread.

#include "app/contacts/KLEditIdentityViewController.h"

class KLEditIdentityEmailViewController : public KLEditIdentityViewController {
  public:
    KLEditIdentityEmailViewController();
};

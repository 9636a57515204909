#pragma once
// The editor of an instant-messaging account, titled "Edit IM", with the
// e-mail keyboard and the networks "Zelvo!" and "Windows Live (MSN)" as
// its labels: the label chosen decides the class of the saved identity (a
// label that is not offered, such as the "home" an account was stored
// with, keeps the class in effect). While the user types, an ID whose mail
// domain (after its first "@", compared exactly) is one of the MSN
// network's switches the label to that network, and any other ID back to
// the messenger network; that happens only when the detected network
// changes, so a label picked by hand stays until then.
//
// An account already on the messenger buddy list is refused with the
// "Duplicate IM Address" alert, unless it is the very account being
// changed (only its label changes then). Main thread.

#include <string>

#include "app/contacts/KLEditIdentityViewController.h"

class KLEditIdentityIMViewController : public KLEditIdentityViewController {
  public:
    KLEditIdentityIMViewController();

    // The network the detection chose last: 0 the messenger's, 1 MSN.
    unsigned currentLabelIndex() const { return currentLabelIndex_; }
    static bool doesItLookLikeMSNId(const std::string& text);

    void saveIdentity() override;
    bool validateIdentity() override;

  protected:
    void textFieldDidChange() override;

  private:
    // The class of the label's network; null for a label not offered.
    const KLIdentityClass* classForCurrentLabel() const;

    unsigned currentLabelIndex_ = 0;
};

#pragma once
// KLIncomingCallFooterViewController: the in-call screen's band of a
// ringing incoming call, with Decline and Accept. Both buttons stay
// disabled until the call coordinator posts
// kKLMediaControllerDelegateDidStartCalling, and a press disables both
// before it reaches the delegate, so a call is answered or refused once.

#include <memory>

#include "platform/os/NotificationCenter.h"
#include "platform/ui/ViewController.h"

namespace ui {
class Button;
class Control;
}  // namespace ui

class KLIncomingCallFooterViewControllerDelegate {
  public:
    virtual ~KLIncomingCallFooterViewControllerDelegate() = default;
    virtual void pressedDeclineButton(ui::Control* sender) = 0;
    virtual void pressedAcceptButton(ui::Control* sender) = 0;
};

class KLIncomingCallFooterViewController : public ui::ViewController {
  public:
    KLIncomingCallFooterViewController();
    ~KLIncomingCallFooterViewController() override;

    // Not retained.
    void setDelegate(KLIncomingCallFooterViewControllerDelegate* delegate) { delegate_ = delegate; }

    const std::shared_ptr<ui::Button>& acceptButton() const { return acceptButton_; }
    const std::shared_ptr<ui::Button>& declineButton() const { return declineButton_; }

    void pressedAcceptButton(ui::Control* sender);
    void pressedDeclineButton(ui::Control* sender);

    void loadView() override;
    void viewDidLoad() override;
    void viewDidUnload() override;

  private:
    void setButtonsEnabled(bool enabled);

    KLIncomingCallFooterViewControllerDelegate* delegate_ = nullptr;
    std::shared_ptr<ui::Button> acceptButton_;
    std::shared_ptr<ui::Button> declineButton_;
    os::ObserverToken startedCalling_;
};

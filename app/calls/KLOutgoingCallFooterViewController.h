#pragma once
// KLOutgoingCallFooterViewController: the in-call screen's band of a call
// under way, with End Call and, while the keypad is shown, Hide Keypad.
// End Call is disabled until the call coordinator posts
// kKLMediaControllerDelegateDidStartCalling, and again once pressed. The
// footer follows the screen's keypad notifications: when the keypad
// appears End Call shrinks to make room for Hide Keypad ("shrinkEndCall"),
// when it goes End Call stretches over the band again ("stretchEndCall").

#include <cstdint>
#include <memory>

#include "platform/os/NotificationCenter.h"
#include "platform/ui/ViewController.h"

namespace ui {
class Button;
}

enum KLCallFooterAction : int32_t {
    kKLCallFooterActionEndCall = 2,
    kKLCallFooterActionHideKeypad = 3,
};

class KLCallFooterActionsDelegate {
  public:
    virtual ~KLCallFooterActionsDelegate() = default;
    virtual void performAction(int32_t action) = 0;
};

class KLOutgoingCallFooterViewController : public ui::ViewController {
  public:
    // End Call's frame over the whole band.
    static ui::Rect endCallFrame() { return ui::Rect(20, 19, 280, 43); }

    KLOutgoingCallFooterViewController();
    ~KLOutgoingCallFooterViewController() override;

    // Not retained.
    void setDelegate(KLCallFooterActionsDelegate* delegate) { delegate_ = delegate; }

    const std::shared_ptr<ui::Button>& endCallButton() const { return endCallButton_; }
    const std::shared_ptr<ui::Button>& hideKeypadButton() const { return hideKeypadButton_; }

    void pressedEndCallButton();
    void pressedHideKeypad();

    void loadView() override;
    void viewDidLoad() override;
    void viewDidUnload() override;

  private:
    void keypadDidAppear();
    void keypadDidDisappear();

    KLCallFooterActionsDelegate* delegate_ = nullptr;
    std::shared_ptr<ui::Button> endCallButton_;
    std::shared_ptr<ui::Button> hideKeypadButton_;
    os::ObserverToken startedCalling_;
    os::ObserverToken keypadAppeared_;
    os::ObserverToken keypadDisappeared_;
};

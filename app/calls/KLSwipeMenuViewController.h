#pragma once
// KLSwipeMenuViewController: the swipe menu, a strip of picture, voice
// call, text message and video call buttons that the contacts list lays
// over a swiped row and the conversation screen shows for the chat's
// partner. The buttons are enabled by what the identity supports (video
// call, voice call, picture; the text-message button is always left as it
// is), set up whenever the menu view is placed or drawn again. A press
// reaches the delegate on the main loop's next pass, after the press
// handling has returned. Main thread only.
//
// makeSwipeMenu() gives the menu in the form the contact screens hold it
// (KLSwipeMenu of app/contacts/KLContactsScreenLinks.h).

#include <cstdint>
#include <functional>
#include <memory>

#include "app/calls/KLSwipeMenuView.h"
#include "app/contacts/KLContactsScreenLinks.h"
#include "platform/ui/ViewController.h"

namespace ui {
class Button;
}

class KLIdentity;

class KLSwipeMenuViewController : public ui::ViewController, public KLSwipeMenuViewDelegate {
  public:
    KLSwipeMenuViewController();
    ~KLSwipeMenuViewController() override;

    static std::unique_ptr<KLSwipeMenu> makeSwipeMenu();

    const std::shared_ptr<KLIdentity>& identity() const { return identity_; }
    void setIdentity(const std::shared_ptr<KLIdentity>& identity);
    // Not retained.
    void setDelegate(KLSwipeMenuDelegate* delegate) { delegate_ = delegate; }
    int32_t deviceFeatures() const { return deviceFeatures_; }

    const std::shared_ptr<KLSwipeMenuView>& swipeMenuView() const { return swipeMenuView_; }
    const std::shared_ptr<ui::Button>& pictureButton() const { return pictureButton_; }
    const std::shared_ptr<ui::Button>& voiceButton() const { return voiceButton_; }
    const std::shared_ptr<ui::Button>& smsButton() const { return smsButton_; }
    const std::shared_ptr<ui::Button>& videoButton() const { return videoButton_; }

    void updateSwipeViewForDisplay(KLSwipeMenuView& view) override;

    void pressedPictureButton();
    void pressedVoiceButton();
    void pressedSmsButton();
    void pressedVideoButton();

    void loadView() override;
    void viewDidLoad() override;
    void viewDidUnload() override;

  private:
    void setUpButtons();
    // The delegate's method on the next pass, if the menu still lives then.
    void tellDelegateSoon(std::function<void(KLSwipeMenuDelegate&)> tell);
    std::shared_ptr<ui::Button> makeButton(const char* image, const char* label,
                                           void (KLSwipeMenuViewController::*action)());

    std::shared_ptr<KLIdentity> identity_;
    KLSwipeMenuDelegate* delegate_ = nullptr;
    std::shared_ptr<KLSwipeMenuView> swipeMenuView_;
    std::shared_ptr<ui::Button> pictureButton_;
    std::shared_ptr<ui::Button> voiceButton_;
    std::shared_ptr<ui::Button> smsButton_;
    std::shared_ptr<ui::Button> videoButton_;
    int32_t deviceFeatures_ = 0;
};

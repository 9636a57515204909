#pragma once
// KLDialpadViewController: the dial pad of the calls tab, a number field
// over the keypad (local tones on), a clear button, the Farline balance
// and the Call button. The number starts as "+1".
//
// Entry: keys 1 to 9 add "1" to "9", key 10 "*", key 11 "0", key 12 "#";
// holding 0 turns the "0" it added into "+". The clear button deletes one
// character when pressed and one more every 0.1 s while it is held; it
// stops when the finger is lifted, inside the button or off it, or the
// touch is cancelled. Call passes the number to the call coordinator
// (nothing for an empty number or a lone "*", "+" or "#") and the number
// becomes "+1" again, whatever the coordinator makes of it; so it does
// when the messenger session ends. The number is observable as
// "phoneNumber". Main thread only.

#include <memory>
#include <string>

#include "app/calls/KLKeypadViewController.h"
#include "platform/os/NotificationCenter.h"
#include "platform/os/Observable.h"
#include "platform/os/RunLoop.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

namespace ui {
class Button;
class TextField;
}  // namespace ui

// The dial pad's background: a vertical gradient from black to dark grey.
class KLDialpadView : public ui::View {
  public:
    using ui::View::View;
    void drawRect(ui::GraphicsContext& ctx, const ui::Rect& rect) override;
};

class KLDialpadViewController : public ui::ViewController,
                                public os::Observable,
                                public KLKeypadViewControllerDelegate {
  public:
    static constexpr const char* kPhoneNumberKey = "phoneNumber";
    static constexpr int kClearButtonTag = 1013;
    static constexpr os::Duration kClearRepeatInterval = std::chrono::milliseconds(100);

    KLDialpadViewController();
    ~KLDialpadViewController() override;

    static std::string defaultInputDisplay() { return "+1"; }
    const std::string& phoneNumber() const { return phoneNumber_; }
    void setPhoneNumber(std::string number);

    ui::TextField* phoneNumberField() const { return phoneNumberField_.get(); }
    ui::Button* clearButton() const { return clearButton_.get(); }
    ui::Button* balanceButton() const { return balanceButton_.get(); }
    ui::Button* callButton() const { return callButton_.get(); }
    KLKeypadViewController* keypadViewController() const { return keypad_.get(); }
    bool clearButtonPressed() const { return clearButtonPressed_; }

    // The buttons' actions.
    void placeCall();
    void checkBalance();
    void dialpadButtonPressed(const ui::View& sender);

    // ---- KLKeypadViewControllerDelegate ----
    void keyPressed(int32_t key) override;
    void keyPressLong(int32_t key) override;

    void loadView() override;
    void viewDidLoad() override;
    void viewDidUnload() override;

  private:
    void deleteLastCharacter();
    void clearButtonDown();
    void clearButtonUp();
    void balanceChanged();

    std::string phoneNumber_;
    std::shared_ptr<ui::TextField> phoneNumberField_;
    std::shared_ptr<ui::Button> clearButton_;
    std::shared_ptr<ui::Button> balanceButton_;
    std::shared_ptr<ui::Button> callButton_;
    std::shared_ptr<KLKeypadViewController> keypad_;
    bool clearButtonPressed_ = false;
    os::TimerHandle clearTimer_;
    os::ObserverToken numberObserver_;
    os::ObserverToken logout_;
    os::ObserverToken balanceObserver_;
};

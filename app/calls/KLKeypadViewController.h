#pragma once
// KLKeypadViewController: the telephone keypad, twelve keys (1 to 9, *, 0,
// #) with their letter groups. Key numbers are the buttons' tags less
// 1000: 1 to 9 for the digits, 10 for "*", 11 for "0", 12 for "#".
//
// A press tells the delegate keyPressed(key) at once and, while the finger
// stays down for 1.0 s, keyPressLong(key) as well; the long press is given
// up when the finger is let go or moves more than 10 points between two
// moves. With playTones on, the key's two DTMF tones sound from the press
// until 0.1 s after it is let go (the dial pad); the in-call screen turns
// them off and sends the keys through the call. The tone player is set up
// 0.3 s after the view has loaded. Main thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/os/RunLoop.h"
#include "platform/ui/ViewController.h"

namespace ui {
class Button;
class Label;
class Event;
}  // namespace ui

class KLTonePlayer;

class KLKeypadViewControllerDelegate {
  public:
    virtual ~KLKeypadViewControllerDelegate() = default;
    virtual void keyPressed(int32_t key) = 0;
    virtual void keyPressLong(int32_t key) {}
};

class KLKeypadViewController : public ui::ViewController {
  public:
    static constexpr int kKeyTagBase = 1000;
    static constexpr int kKeyCount = 12;
    // The key's row and column tones, in Hz.
    static float rowToneOfKey(int32_t key);
    static float columnToneOfKey(int32_t key);

    // playTones off.
    KLKeypadViewController();
    // With the delegate and playTones on.
    static std::shared_ptr<KLKeypadViewController> initWithDelegate(
        KLKeypadViewControllerDelegate* delegate);
    ~KLKeypadViewController() override;

    // Not retained.
    void setDelegate(KLKeypadViewControllerDelegate* delegate) { delegate_ = delegate; }
    bool playTones() const { return playTones_; }
    void setPlayTones(bool on) { playTones_ = on; }

    // The button of a key number, or null.
    ui::Button* buttonForKey(int32_t key) const;
    // Null until 0.3 s after the view has loaded.
    KLTonePlayer* tonePlayer() const { return tonePlayer_.get(); }

    // The action of every key for its touches' phases.
    void toneButton(ui::Button& sender, const ui::Event* event);

    void loadView() override;
    void viewDidLoad() override;
    void viewDidUnload() override;

  private:
    void keyDown(int32_t key);
    void keyUp(int32_t key);
    void setUpTonePlayer();

    KLKeypadViewControllerDelegate* delegate_ = nullptr;
    bool playTones_ = false;
    std::shared_ptr<ui::Button> buttons_[kKeyCount];
    std::shared_ptr<ui::Label> letterLabels_[8];
    std::unique_ptr<KLTonePlayer> tonePlayer_;
    os::TimerHandle setUpTimer_;
    std::map<int32_t, os::TimerHandle> longPresses_;
    std::map<int32_t, os::TimerHandle> pendingStops_;
};

#pragma once
// The Calls tab: a navigation controller over one screen
// (KLCallViewController) that flips between the dial pad and the call
// history. The dial pad, with the Contacts and flip buttons in the bar, is
// offered only while the network allows phone calls (feature bit 1 of
// KLFeaturesManager); without it the tab shows the history alone, and when
// the bit goes off while the dial pad is shown the history flips in.
//
// The Contacts button presents the address book's people picker; the
// number chosen is called 1.5 s after the picker has gone, normalised
// first (nothing is called for a text that holds no number).
//
//   tabs->setViewControllers({..., KLCallsNavigationController::sharedController(), ...});
//
// Main thread only.

#include <memory>
#include <string>

#include "app/contacts/KLNavigationController.h"
#include "platform/addressbook/PeoplePickerNavigationController.h"
#include "platform/os/NotificationCenter.h"
#include "platform/os/RunLoop.h"
#include "platform/ui/ViewController.h"

namespace ui {
class BarButtonItem;
}
class KLDialpadViewController;
class KLCallHistoryViewController;

class KLCallViewController : public ui::ViewController,
                             public os::PeoplePickerNavigationControllerDelegate {
  public:
    static constexpr os::Duration kCallAfterPickingDelay = std::chrono::milliseconds(1500);

    KLCallViewController();
    ~KLCallViewController() override;

    // Made on first use.
    const std::shared_ptr<KLDialpadViewController>& dialpadViewController();
    const std::shared_ptr<KLCallHistoryViewController>& historyViewController();
    // The child shown; null before the first features report.
    ui::ViewController* currentViewController() const { return current_; }
    const std::shared_ptr<ui::BarButtonItem>& flipButton() const { return flipButton_; }
    bool supportDialPad() const { return supportDialPad_; }

    // The flip button: the history for the dial pad or back.
    void flipView();
    // The Contacts button.
    void showContacts();
    // Normalises the text and calls the number; nothing when it holds none.
    void callPhoneNumber(const std::string& text);

    // ---- os::PeoplePickerNavigationControllerDelegate ----
    void peoplePickerNavigationControllerDidCancel(
        os::PeoplePickerNavigationController& picker) override;
    bool peoplePickerDidSelectPhone(os::PeoplePickerNavigationController& picker,
                                    const os::ABRecord& person, int32_t identifier) override;

    void loadView() override;
    void viewDidLoad() override;
    void viewDidUnload() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    bool shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation o) const override;

  private:
    void configureViewForDialpad();
    void updateFlipButtonTitle();
    // Takes `outgoing`'s view out and puts `incoming`'s in, with their
    // appearance calls.
    void exchange(ui::ViewController* outgoing, ui::ViewController& incoming);

    std::shared_ptr<KLDialpadViewController> dialpad_;
    std::shared_ptr<KLCallHistoryViewController> history_;
    ui::ViewController* current_ = nullptr;
    std::shared_ptr<ui::BarButtonItem> flipButton_;
    std::shared_ptr<ui::BarButtonItem> contactsButton_;
    bool supportDialPad_ = false;
    os::ObserverToken features_;
    os::TimerHandle pendingCall_;
};

class KLCallsNavigationController : public KLNavigationController {
  public:
    static std::shared_ptr<KLCallsNavigationController> sharedController();
    static void dispose();

    explicit KLCallsNavigationController(std::shared_ptr<KLCallViewController> root);
    ~KLCallsNavigationController() override;

    KLCallViewController& callViewController() const { return *root_; }

  private:
    std::shared_ptr<KLCallViewController> root_;
    os::ObserverToken features_;
};

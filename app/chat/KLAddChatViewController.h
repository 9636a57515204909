#pragma once
// The new-message screen: a "To:" field and, while something is typed, the
// matching contacts' chat identities (at most 10) followed by identities
// made from the text itself: a telephone number when the text holds only
// phone-number characters, else the messenger ID and one ID per connected
// interoperating network (MSN, Lotus, LCS, AIM). Picking a row, or Return,
// hands one identity to the delegate on the next pass of the main loop
// (null when Return's text makes no identity); Cancel asks the delegate to
// dismiss the screen. Presented in a navigation controller by the chats
// and contacts lists. Main thread only; the search runs synchronously.

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "app/contacts/KLContactsScreenLinks.h"
#include "platform/os/NotificationCenter.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextField.h"
#include "platform/ui/ViewController.h"

class KLContact;
class KLIdentity;
class KLShadowOverlayView;

class KLAddChatViewController : public ui::ViewController,
                                public ui::TableViewDataSource,
                                public ui::TableViewDelegate,
                                public ui::TextFieldDelegate {
  public:
    // A contact (with its one matching identity) or an identity.
    struct Result {
        std::shared_ptr<KLContact> contact;
        std::shared_ptr<KLIdentity> identity;
    };
    static constexpr size_t kContactLimit = 10;

    KLAddChatViewController();
    ~KLAddChatViewController() override;

    KLAddChatViewControllerDelegate* delegate() const { return delegate_; }
    void setDelegate(KLAddChatViewControllerDelegate* d) { delegate_ = d; }
    const std::shared_ptr<ui::TextField>& textField() const { return textField_; }
    const std::shared_ptr<ui::TableView>& tableView() const { return tableView_; }
    const std::shared_ptr<KLShadowOverlayView>& overlayView() const { return overlayView_; }
    const std::vector<Result>& searchResults() const { return searchResults_; }

    // After every change of the field.
    void textFieldDidChange();
    // The identities made from the text, in order.
    static std::vector<std::shared_ptr<KLIdentity>> adhocResultsForText(const std::string& text);
    // Tells the delegate of the identity on the next pass of the main loop.
    void notifyDelegate(std::shared_ptr<KLIdentity> identity);
    void dismiss();

    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    bool shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation o) const override {
        return o == ui::InterfaceOrientation::Portrait;
    }

    int tableViewNumberOfRowsInSection(ui::TableView& tableView, int section) override;
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(
        ui::TableView& tableView, const ui::IndexPath& ip) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView& tableView,
                                          const ui::IndexPath& ip) override;
    bool textFieldShouldReturn(ui::TextField& field) override;

  private:
    KLAddChatViewControllerDelegate* delegate_ = nullptr;
    std::shared_ptr<ui::TextField> textField_;
    std::shared_ptr<ui::TableView> tableView_;
    std::shared_ptr<KLShadowOverlayView> overlayView_;
    std::vector<Result> searchResults_;
    os::ObserverToken textObserver_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

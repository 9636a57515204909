#pragma once
// The editor of one identity of a contact: a value row (the phone number,
// e-mail address or IM account, typed in a field that takes the keyboard at
// once) and a label row that opens the label picker. The telephone, e-mail
// and IM editors built on it fix the field's keyboard, the placeholder, the
// title and the labels offered; the base itself is never shown.
//
// Save is enabled once the user has changed the value to a non-empty text.
// Saving makes a new identity of `identityClass` from the text; when the
// class makes none (a number with characters a phone number cannot hold)
// nothing changes and the editor stays. Otherwise the identity being
// changed is removed (its favourite flag goes over to the new one), the new
// identity with the stored form of the label becomes `currentIdentity`,
// and the screen below on the navigation stack is told (doneAddingIdentity)
// that it may add it to the contact; that screen pops the editor.
//
// Labels are stored as fixed English keys ("home phone" and "home e-mail"
// are stored as "home") and shown translated; a label that is no key (an IM
// network's name, a label brought in from elsewhere) is stored as shown.
// Main thread.

#include <memory>
#include <string>
#include <vector>

#include "platform/os/NotificationCenter.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextField.h"
#include "platform/ui/ViewController.h"

class KLEditIdentityLabelViewController;
class KLIdentity;
class KLIdentityClass;

// What the screen below an identity editor does with a saved identity.
class KLEditIdentityViewControllerDelegate {
  public:
    virtual ~KLEditIdentityViewControllerDelegate() = default;
    // The editor's currentIdentity is the saved identity.
    virtual void doneAddingIdentity() = 0;
};

class KLEditIdentityViewController : public ui::ViewController,
                                     public ui::TableViewDataSource,
                                     public ui::TableViewDelegate,
                                     public ui::TextFieldDelegate {
  public:
    // A new editor for the class: telephone, e-mail or any IM class (given
    // as KLIdentityIM); null for any other class.
    static std::shared_ptr<KLEditIdentityViewController> viewControllerForIdentityClass(
        const KLIdentityClass* identityClass);
    // The stored key of a displayed label.
    static std::string storedLabelForLabel(const std::string& label);

    ~KLEditIdentityViewController() override;

    const KLIdentityClass* identityClass() const { return identityClass_; }
    void setIdentityClass(const KLIdentityClass* identityClass) { identityClass_ = identityClass; }
    // The identity being changed (null when adding); after Save, the new one.
    const std::shared_ptr<KLIdentity>& currentIdentity() const { return currentIdentity_; }
    void setCurrentIdentity(std::shared_ptr<KLIdentity> identity);
    const std::string& currentRawID() const { return currentRawID_; }
    void setCurrentRawID(std::string rawID) { currentRawID_ = std::move(rawID); }
    // The displayed (translated) label; empty until one is given or chosen.
    const std::string& currentLabel() const { return currentLabel_; }
    void setCurrentLabel(std::string label) { currentLabel_ = std::move(label); }
    const std::vector<std::string>& labels() const { return labels_; }
    const std::string& placeholder() const { return placeholder_; }

    const std::shared_ptr<ui::TextField>& rawIDTextField() const { return rawIDTextField_; }
    const std::shared_ptr<ui::TableView>& tableView() const { return tableView_; }
    const std::shared_ptr<ui::BarButtonItem>& saveButton() const { return saveButton_; }
    const std::shared_ptr<KLEditIdentityLabelViewController>& labelViewController() const {
        return labelViewController_;
    }
    // The alert shown last.
    const std::shared_ptr<ui::AlertView>& alertView() const { return alert_; }

    // The Save button's action.
    virtual void saveIdentity();
    // Whether Save may go on.
    virtual bool validateIdentity() { return true; }
    // Sets the label to a non-empty text and shows it in the label row.
    void populateEditLabelCellWithText(const std::string& text);

    // ---- view controller ----
    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;

    // ---- table ----
    int numberOfSectionsInTableView(ui::TableView&) override { return 2; }
    int tableViewNumberOfRowsInSection(ui::TableView&, int) override { return 1; }
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(
        ui::TableView& tableView, const ui::IndexPath& ip) override;
    double tableViewHeightForRowAtIndexPath(ui::TableView& tableView,
                                            const ui::IndexPath& ip) override;
    // No heights of its own: the grouped table's spacing sets the value row off
    // the bar and the label row off the value row.
    double tableViewHeightForHeaderInSection(ui::TableView&, int) override { return -1; }
    double tableViewHeightForFooterInSection(ui::TableView&, int) override { return -1; }
    std::optional<ui::IndexPath> tableViewWillSelectRowAtIndexPath(
        ui::TableView& tableView, const ui::IndexPath& ip) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView& tableView,
                                          const ui::IndexPath& ip) override;

  protected:
    struct Configuration {
        const KLIdentityClass* identityClass = nullptr;
        ui::KeyboardType keyboardType = ui::KeyboardType::Default;
        std::string placeholder;
        std::string title;
        std::vector<std::string> labels;
        // The value row's height (0: the table's own) and the field's.
        double valueRowHeight = 0;
        double fieldHeight = 20;
        double fontSize = 0;
    };
    explicit KLEditIdentityViewController(Configuration configuration);

    // The value field, configured; subclasses may change it.
    virtual std::shared_ptr<ui::TextField> textFieldForValueCell();
    // Called on every change of the value text.
    virtual void textFieldDidChange();
    void showAlert(const std::string& title, const std::string& message);
    // The text typed in the value field (the caller's raw ID before the view loads).
    std::string valueText() const;

  private:
    void populateEditValueCell(ui::TableViewCell& cell);
    void populateEditLabelCell(ui::TableViewCell& cell);

    Configuration configuration_;
    const KLIdentityClass* identityClass_;
    std::shared_ptr<KLIdentity> currentIdentity_;
    std::string currentRawID_;
    std::string currentLabel_;
    std::vector<std::string> labels_;
    std::string placeholder_;
    std::shared_ptr<ui::TextField> rawIDTextField_;
    std::shared_ptr<ui::TableView> tableView_;
    std::shared_ptr<ui::BarButtonItem> saveButton_;
    std::shared_ptr<KLEditIdentityLabelViewController> labelViewController_;
    std::shared_ptr<ui::AlertView> alert_;
    os::ObserverToken textChange_;
};

#pragma once
// The legal pages: "Terms of Service", "Privacy Policy" and
// "Copyright/License Notice". The toolkit here has no web view, so a row
// opens its page (an https address of the "URLs" table) in the system
// browser. Main thread.

#include <memory>

#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

inline constexpr const char* kKLLegalTermsOfServicePage =
    "https://info.zelvo.com/legal/us/zelvo/mobilemessenger/atos.html";
inline constexpr const char* kKLLegalPrivacyPolicyPage =
    "https://messenger.zelvo.com/iphone/privacypolicy";
inline constexpr const char* kKLLegalCopyrightPage =
    "https://messenger.zelvo.com/iphone/copyrightiphone";

class KLSettingsLegalViewController : public ui::ViewController,
                                      public ui::TableViewDataSource,
                                      public ui::TableViewDelegate {
  public:
    KLSettingsLegalViewController();

    void loadView() override;
    int tableViewNumberOfRowsInSection(ui::TableView&, int) override { return 3; }
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(
        ui::TableView& table, const ui::IndexPath& ip) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView& table, const ui::IndexPath& ip) override;

  private:
    std::shared_ptr<ui::TableView> table_;
};

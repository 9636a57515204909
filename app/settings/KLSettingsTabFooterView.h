#pragma once
// What stands below the settings table: "Sign Out", the red reset button
// and its warning. Signing out forgets the stored credentials and ends the
// messenger session (the application then shows the sign-in screen);
// reset asks first in an action sheet and then erases all data through
// the application. Main thread.

#include <memory>

#include "platform/ui/ActionSheet.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Button.h"
#include "platform/ui/View.h"

class KLSettingsTabFooterView : public ui::View, public ui::ActionSheetDelegate {
  public:
    KLSettingsTabFooterView();
    ~KLSettingsTabFooterView() override;

    ui::Button& signOutButton() { return *signOut_; }
    ui::Button& resetButton() { return *reset_; }
    void performSignOut();
    void performReset();
    // The reset question on screen; null for none.
    std::shared_ptr<ui::ActionSheet> resetSheet() const { return sheet_.lock(); }

    void actionSheetClickedButtonAtIndex(ui::ActionSheet& sheet, int index) override;

  private:
    std::shared_ptr<ui::Button> signOut_;
    std::shared_ptr<ui::Button> reset_;
    std::shared_ptr<ui::ActivityIndicatorView> resetActivityIndicator_;
    std::weak_ptr<ui::ActionSheet> sheet_;
};

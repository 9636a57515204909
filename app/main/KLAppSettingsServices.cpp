#include "app/main/KLAppSettingsServices.h"

#include <memory>

#include "app/calls/ZVoiceAccountTableViewController.h"
#include "app/settings/KLSettingsScreenLinks.h"
#include "app/shell/KLApplicationDelegate.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TabBarController.h"

namespace {

class Services : public KLSettingsScreenServices {
  public:
    void switchToMainUI() override {
        if (auto* app = KLApplicationDelegate::current()) {
            app->switchToMainUI();
        }
    }
    void resetAllDataAndSettings() override {
        if (auto* app = KLApplicationDelegate::current()) {
            app->resetAllDataAndSettings();
        }
    }
    int selectedTabIndex() override {
        auto* tabs = tabBar();
        return tabs != nullptr ? tabs->selectedIndex() : -1;
    }
    ui::ViewController* visibleViewController() override {
        auto* tabs = tabBar();
        if (tabs == nullptr) {
            return nullptr;
        }
        auto* selected = tabs->selectedViewController();
        if (auto* navigation = dynamic_cast<ui::NavigationController*>(selected)) {
            return navigation->visibleViewController();
        }
        return selected;
    }
    std::shared_ptr<ui::ViewController> voiceAccountScreen() override {
        return std::make_shared<ZVoiceAccountTableViewController>(ui::TableViewStyle::Grouped);
    }

  private:
    static ui::TabBarController* tabBar() {
        auto* app = KLApplicationDelegate::current();
        return app != nullptr ? app->tabBarController() : nullptr;
    }
};

std::shared_ptr<Services>& installed() {
    static std::shared_ptr<Services> services;
    return services;
}

}  // namespace

void KLAppSettingsServices::install() {
    if (!installed()) {
        installed() = std::make_shared<Services>();
    }
    KLSettingsScreenLinks::setServices(installed());
}

void KLAppSettingsServices::uninstall() {
    KLSettingsScreenLinks::setServices({});
    installed().reset();
}

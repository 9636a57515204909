/*
 * Wraps the settings table in a navigation controller and labels its tab. The public constructor
 * builds the table first and delegates to the private one, which passes it to the base class and
 * keeps a typed pointer for settingsTable(). Each time the screen is about to appear, the selected
 * tab decides whether the stack is unwound to that table.
 */
#include "app/settings/KLSettingsTabNavigationController.h"

#include "app/settings/KLSettingsScreenLinks.h"
#include "app/settings/KLSettingsTabTableViewController.h"
#include "platform/os/Bundle.h"
#include "platform/os/SharedInstance.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/TabBarController.h"

namespace {

os::SharedInstance<KLSettingsTabNavigationController>& settingsNavigationInstance() {
    static os::SharedInstance<KLSettingsTabNavigationController> instance;
    return instance;
}

std::shared_ptr<KLSettingsTabTableViewController> makeRoot() {
    auto root = std::make_shared<KLSettingsTabTableViewController>();
    root->setTitle(os::localized("Settings"));
    if (auto logo = ui::Image::imageNamed("logo-z!messenger.png")) {
        root->navigationItem().setTitleView(std::make_shared<ui::ImageView>(logo));
    }
    return root;
}

}  // namespace

std::shared_ptr<KLSettingsTabNavigationController>
KLSettingsTabNavigationController::sharedController() {
    return settingsNavigationInstance().get();
}

void KLSettingsTabNavigationController::dispose() {
    settingsNavigationInstance().dispose();
}

KLSettingsTabNavigationController::KLSettingsTabNavigationController()
    : KLSettingsTabNavigationController(makeRoot()) {}

// The base class is initialised before root_, so it copies the pointer before the move empties the
// parameter.
KLSettingsTabNavigationController::KLSettingsTabNavigationController(
    std::shared_ptr<KLSettingsTabTableViewController> root)
    : KLNavigationController(root), root_(std::move(root)) {
    tabBarItem().setTitle(os::localized("Settings"));
    tabBarItem().setImage(ui::Image::imageNamed("options-default.png"));
}

KLSettingsTabNavigationController::~KLSettingsTabNavigationController() = default;

void KLSettingsTabNavigationController::viewWillAppear(bool animated) {
    int selected = KLSettingsScreenLinks::services()->selectedTabIndex();
    // A tab bar that holds this controller overrides the index from the services. Index 3 keeps
    // the stack, 0 pops it, and -1 leaves it alone.
    if (auto* tabs = tabBarController()) {
        selected = tabs->selectedIndex();
    }
    if (selected != kTabIndex && selected >= 0) {
        (void)popToRootViewControllerAnimated(false);
    }
    KLNavigationController::viewWillAppear(animated);
}

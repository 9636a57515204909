#pragma once
// The settings tab: a navigation controller around the settings table
// (titled "Settings", the messenger logo as its title view, the tab image
// "options-default.png"). Coming on screen while another tab is selected
// it first goes back to its root. The application makes one with the
// public constructor and puts it into the tab bar as the fourth tab;
// sharedController() keeps one for the run (dispose() lets tests start
// over). Main thread only.

#include <memory>

#include "app/contacts/KLNavigationController.h"

class KLContact;
class KLSettingsTabTableViewController;

class KLSettingsTabNavigationController : public KLNavigationController {
  public:
    // The index of the settings tab in the tab bar.
    static constexpr int kTabIndex = 3;

    static std::shared_ptr<KLSettingsTabNavigationController> sharedController();
    static void dispose();

    KLSettingsTabNavigationController();
    ~KLSettingsTabNavigationController() override;

    KLSettingsTabTableViewController& settingsTable() { return *root_; }
    const std::shared_ptr<KLContact>& currentContact() const { return currentContact_; }
    void setCurrentContact(std::shared_ptr<KLContact> contact) {
        currentContact_ = std::move(contact);
    }

    void viewWillAppear(bool animated) override;

  private:
    explicit KLSettingsTabNavigationController(
        std::shared_ptr<KLSettingsTabTableViewController> root);

    std::shared_ptr<KLSettingsTabTableViewController> root_;
    std::shared_ptr<KLContact> currentContact_;
};

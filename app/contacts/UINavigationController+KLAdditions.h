#pragma once
// What the screens ask of a navigation stack beyond the platform's.

namespace ui {
class NavigationController;
class ViewController;
}  // namespace ui

class UINavigationControllerKLAdditions {
  public:
    // The controller just below the top; null with fewer than two.
    static ui::ViewController* previousViewController(const ui::NavigationController& nav);
};

#pragma once
// The base of every tab's navigation controller and of the modal
// navigation controllers the screens present: it shows the application's
// bar (KLNavigationBar) in place of any bar it is given. Main thread.

#include <memory>

#include "platform/ui/NavigationController.h"

class KLNavigationController : public ui::NavigationController {
  public:
    explicit KLNavigationController(std::shared_ptr<ui::ViewController> root = nullptr);

    // A bar is replaced by a KLNavigationBar of the same frame; null stays null.
    void setNavigationBar(std::shared_ptr<ui::NavigationBar> bar) override;
};

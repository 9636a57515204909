#include "app/contacts/KLNavigationController.h"

#include "app/contacts/KLNavigationBar.h"

KLNavigationController::KLNavigationController(std::shared_ptr<ui::ViewController> root)
    : ui::NavigationController(std::move(root)) {
    setNavigationBar(std::make_shared<ui::NavigationBar>());
}

void KLNavigationController::setNavigationBar(std::shared_ptr<ui::NavigationBar> bar) {
    if (bar && !dynamic_cast<KLNavigationBar*>(bar.get())) {
        bar = std::make_shared<KLNavigationBar>(bar->frame());
    }
    const bool ours = bar != nullptr;
    ui::NavigationController::setNavigationBar(std::move(bar));
    if (ours) {
        // The platform carries the old bar's tint over; the application's bar keeps its own.
        navigationBar().setTintColor(KLNavigationBar::tint());
    }
}

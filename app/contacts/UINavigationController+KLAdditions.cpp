#include "app/contacts/UINavigationController+KLAdditions.h"

#include "platform/ui/NavigationController.h"

ui::ViewController* UINavigationControllerKLAdditions::previousViewController(
    const ui::NavigationController& nav) {
    const auto& stack = nav.viewControllers();
    return stack.size() < 2 ? nullptr : stack[stack.size() - 2].get();
}

#include "platform/ui/TabBarController.h"

#include <algorithm>

#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"

namespace ui {

namespace {

constexpr double kTabBarHeight = 49;

class TabBarView : public View {
  public:
    TabBarView(const Rect& frame, TabBarController& tabs) : View(frame), tabs_(tabs) {}
    void layoutSubviews() override { tabs_.layoutViews(); }

  private:
    TabBarController& tabs_;
};

}  // namespace

TabBarController::TabBarController() {
    tabBar_ = std::make_shared<TabBar>();
    tabBar_->setDelegate(this);
}

TabBarController::~TabBarController() {
    for (auto& vc : controllers_) {
        releaseChild(*vc);
    }
    tabBar_->setDelegate(nullptr);
}

ViewController* TabBarController::selectedViewController() const {
    return selected_ >= 0 && selected_ < static_cast<int>(controllers_.size())
               ? controllers_[static_cast<size_t>(selected_)].get()
               : nullptr;
}

void TabBarController::setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers,
                                          bool) {
    ViewController* old = selectedViewController();
    const bool onScreen = isAppearing();
    if (old && onScreen) {
        old->beginAppearanceTransition(false, false);
    }
    if (old && old->isViewLoaded()) {
        old->view()->removeFromSuperview();
    }
    if (old && onScreen) {
        old->endAppearanceTransition();
    }
    for (auto& vc : controllers_) {
        releaseChild(*vc);
    }
    controllers_ = std::move(controllers);
    for (auto& vc : controllers_) {
        adoptChild(*vc);
    }
    tabBarItemsChanged();
    selected_ = -1;
    if (!controllers_.empty()) {
        show(0);
    }
}

void TabBarController::tabBarItemsChanged() {
    std::vector<std::shared_ptr<TabBarItem>> items;
    for (auto& vc : controllers_) {
        items.push_back(vc->sharedTabBarItem());
    }
    tabBar_->setItems(items);
    if (auto* sel = selectedViewController()) {
        tabBar_->setSelectedItem(&sel->tabBarItem());
    }
}

void TabBarController::show(int index) {
    if (index < 0 || index >= static_cast<int>(controllers_.size()) || index == selected_) {
        return;
    }
    ViewController* old = selectedViewController();
    ViewController* next = controllers_[static_cast<size_t>(index)].get();
    const bool onScreen = isAppearing();
    if (isViewLoaded()) {
        next->view();  // loaded before it is told anything
    }
    if (onScreen) {
        if (old) {
            old->beginAppearanceTransition(false, false);
        }
        next->beginAppearanceTransition(true, false);
    }
    if (old && old->isViewLoaded()) {
        old->view()->removeFromSuperview();
    }
    selected_ = index;
    tabBar_->setSelectedItem(&next->tabBarItem());
    if (isViewLoaded()) {
        view()->insertSubview(next->view(), 0);
        layoutViews();
    }
    if (onScreen) {
        if (old) {
            old->endAppearanceTransition();
        }
        next->endAppearanceTransition();
    }
    if (delegate_) {
        delegate_->tabBarControllerSelectedIndexDidChange(*this, index);
    }
}

void TabBarController::setSelectedIndex(int index) {
    show(index);
}

void TabBarController::setSelectedViewController(const ViewController* controller) {
    for (size_t i = 0; i < controllers_.size(); ++i) {
        if (controllers_[i].get() == controller) {
            show(static_cast<int>(i));
        }
    }
}

void TabBarController::loadView() {
    auto v = std::make_shared<TabBarView>(Screen::mainScreen().applicationFrame(), *this);
    v->setAutoresizingMask(ViewAutoresizingFlexibleWidth | ViewAutoresizingFlexibleHeight);
    setView(v);
    v->addSubview(tabBar_);
    if (auto* sel = selectedViewController()) {
        v->insertSubview(sel->view(), 0);
    }
}

void TabBarController::layoutViews() {
    if (!isViewLoaded()) {
        return;
    }
    const Rect b = view()->bounds();
    bool hideBar = false;
    if (auto* nav = dynamic_cast<NavigationController*>(selectedViewController())) {
        hideBar = nav->wantsBottomBarHidden();
    }
    tabBar_->setFrame(Rect(0, b.height() - kTabBarHeight, b.width(), kTabBarHeight));
    tabBar_->setHidden(hideBar);
    if (auto* sel = selectedViewController(); sel && sel->isViewLoaded()) {
        sel->view()->setFrame(
            Rect(0, 0, b.width(), hideBar ? b.height() : b.height() - kTabBarHeight));
    }
}

void TabBarController::childBottomBarChanged() {
    if (isViewLoaded()) {
        view()->setNeedsLayout();
        layoutViews();
    }
}

void TabBarController::tabBarDidSelectItem(TabBar&, TabBarItem& item) {
    for (size_t i = 0; i < controllers_.size(); ++i) {
        auto vc = controllers_[i];
        if (&vc->tabBarItem() != &item) {
            continue;
        }
        if (delegate_ && !delegate_->tabBarControllerShouldSelectViewController(*this, *vc)) {
            return;
        }
        if (static_cast<int>(i) == selected_) {
            if (auto* nav = dynamic_cast<NavigationController*>(vc.get())) {
                nav->popToRootViewControllerAnimated(true);
            }
        } else {
            show(static_cast<int>(i));
        }
        if (delegate_) {
            delegate_->tabBarControllerDidSelectViewController(*this, *vc);
        }
        return;
    }
}

}  // namespace ui

#pragma once
// ui::TabBarController: a tab bar along the bottom and the selected tab's
// controller above it. Tabs are the controllers' tab bar items (title,
// image, badge). A tap on a tab asks the delegate, selects it (a second tap
// on a navigation tab pops it to its root) and tells the delegate; any
// change of the selected tab, tapped or set, is told as well. The tab
// bar hides while a navigation tab shows a controller that asks for it
// (hidesBottomBarWhenPushed).

#include <memory>
#include <vector>

#include "platform/ui/TabBar.h"
#include "platform/ui/ViewController.h"

namespace ui {

class TabBarController;

class TabBarControllerDelegate {
  public:
    virtual ~TabBarControllerDelegate() = default;
    virtual bool tabBarControllerShouldSelectViewController(TabBarController& tabs,
                                                            ViewController& vc) {
        return true;
    }
    virtual void tabBarControllerDidSelectViewController(TabBarController& tabs,
                                                         ViewController& vc) {}
    // The selected tab changed, by a tap or by setSelectedIndex.
    virtual void tabBarControllerSelectedIndexDidChange(TabBarController& tabs, int index) {}
};

class TabBarController : public ViewController, public TabBarDelegate {
  public:
    TabBarController();
    ~TabBarController() override;

    const std::vector<std::shared_ptr<ViewController>>& viewControllers() const {
        return controllers_;
    }
    void setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers,
                            bool animated = false);
    // -1 when there are no tabs.
    int selectedIndex() const { return selected_; }
    void setSelectedIndex(int index);
    ViewController* selectedViewController() const;
    void setSelectedViewController(const ViewController* controller);

    TabBar& tabBar() { return *tabBar_; }
    TabBarControllerDelegate* delegate() const { return delegate_; }
    void setDelegate(TabBarControllerDelegate* d) { delegate_ = d; }

    void loadView() override;
    ViewController* visibleChild() const override { return selectedViewController(); }
    void tabBarDidSelectItem(TabBar& bar, TabBarItem& item) override;
    void childBottomBarChanged() override;

    // Lays out the tab bar and the selected controller's view.
    void layoutViews();
    // A controller changed its tab bar item.
    void tabBarItemsChanged();

  private:
    void show(int index);

    std::vector<std::shared_ptr<ViewController>> controllers_;
    int selected_ = -1;
    std::shared_ptr<TabBar> tabBar_;
    TabBarControllerDelegate* delegate_ = nullptr;
};

}  // namespace ui

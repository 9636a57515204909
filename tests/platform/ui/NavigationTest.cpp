#include <gtest/gtest.h>

#include "platform/ui/Button.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TabBarController.h"
#include "tests/platform/ui/UiFixture.h"

namespace {

using namespace ui;
using uitest::LoggingController;
using uitest::UiFixture;

class NavigationTest : public UiFixture {
  protected:
    std::vector<std::string> log;
};

using Log = std::vector<std::string>;

TEST_F(NavigationTest, PushAndPopSendAppearanceCallsInOrder) {
    auto a = std::make_shared<LoggingController>("A", log);
    auto nav = std::make_shared<NavigationController>(a);
    showController(nav);
    EXPECT_EQ(log, (Log{"A.viewDidLoad", "A.viewWillAppear", "A.viewDidAppear"}));
    log.clear();
    auto b = std::make_shared<LoggingController>("B", log);
    nav->pushViewController(b, false);
    EXPECT_EQ(log, (Log{"B.viewDidLoad", "A.viewWillDisappear", "B.viewWillAppear",
                        "A.viewDidDisappear", "B.viewDidAppear"}));
    EXPECT_EQ(nav->topViewController(), b.get());
    EXPECT_EQ(b->navigationController(), nav.get());
    EXPECT_EQ(b->view()->superview(), nav->view().get());
    EXPECT_EQ(a->view()->superview(), nullptr);
    EXPECT_EQ(b->view()->frame(), Rect(0, 44, 320, 416));
    // Animated: the did-calls come when the animation has ended.
    log.clear();
    auto popped = nav->popViewControllerAnimated(true);
    EXPECT_EQ(popped, b);
    EXPECT_EQ(log, (Log{"B.viewWillDisappear", "A.viewWillAppear"}));
    pump();
    EXPECT_EQ(log, (Log{"B.viewWillDisappear", "A.viewWillAppear", "B.viewDidDisappear",
                        "A.viewDidAppear"}));
    EXPECT_EQ(b->navigationController(), nullptr);
    EXPECT_EQ(nav->popViewControllerAnimated(false), nullptr);  // the root stays
}

TEST_F(NavigationTest, TheBackButtonPopsAndPopToRootSkipsTheMiddle) {
    auto a = std::make_shared<LoggingController>("Inbox", log);
    auto nav = std::make_shared<NavigationController>(a);
    showController(nav);
    auto b = std::make_shared<LoggingController>("B", log);
    auto c = std::make_shared<LoggingController>("C", log);
    nav->pushViewController(b, false);
    nav->pushViewController(c, false);
    host->update();
    // The back button is titled after the controller below.
    Button* back = nav->navigationBar().backButton();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->currentTitle(), "B");
    log.clear();
    ASSERT_TRUE(host->tapViewWithAccessibilityLabel("B"));
    pump();
    EXPECT_EQ(nav->topViewController(), b.get());
    EXPECT_EQ(log, (Log{"C.viewWillDisappear", "B.viewWillAppear", "C.viewDidDisappear",
                        "B.viewDidAppear"}));
    nav->pushViewController(c, false);
    log.clear();
    const auto popped = nav->popToRootViewControllerAnimated(false);
    EXPECT_EQ(popped.size(), 2u);
    EXPECT_EQ(log, (Log{"C.viewWillDisappear", "Inbox.viewWillAppear", "C.viewDidDisappear",
                        "Inbox.viewDidAppear"}));
    EXPECT_EQ(nav->navigationBar().items().size(), 1u);
    host->update();
    EXPECT_EQ(nav->navigationBar().backButton(), nullptr);
    // Bar buttons of the top item run their actions.
    int refreshes = 0;
    a->navigationItem().setRightBarButtonItem(std::make_shared<BarButtonItem>(
        "Refresh", BarButtonItemStyle::Bordered, [&](BarButtonItem&) { ++refreshes; }));
    ASSERT_TRUE(host->tapViewWithAccessibilityLabel("Refresh"));
    EXPECT_EQ(refreshes, 1);
}

TEST_F(NavigationTest, ModalPresentationCoversAndUncoversThePresenter) {
    auto a = std::make_shared<LoggingController>("A", log);
    auto nav = std::make_shared<NavigationController>(a);
    auto w = showController(nav);
    auto m = std::make_shared<LoggingController>("M", log);
    log.clear();
    a->presentModalViewController(m, true);
    EXPECT_EQ(nav->modalViewController(), m.get());
    EXPECT_EQ(m->presentingViewController(), nav.get());
    EXPECT_EQ(log, (Log{"M.viewDidLoad", "M.viewWillAppear", "A.viewWillDisappear"}));
    pump();
    EXPECT_EQ(log, (Log{"M.viewDidLoad", "M.viewWillAppear", "A.viewWillDisappear",
                        "A.viewDidDisappear", "M.viewDidAppear"}));
    EXPECT_EQ(m->view()->superview(), w.get());
    EXPECT_EQ(nav->view()->superview(), nullptr);
    log.clear();
    m->dismissModalViewControllerAnimated(false);
    EXPECT_EQ(log, (Log{"M.viewWillDisappear", "A.viewWillAppear", "M.viewDidDisappear",
                        "A.viewDidAppear"}));
    EXPECT_EQ(nav->view()->superview(), w.get());
    EXPECT_EQ(m->view()->superview(), nullptr);
    EXPECT_EQ(nav->modalViewController(), nullptr);
}

TEST_F(NavigationTest, TabsSwitchControllersAndShowBadges) {
    auto one = std::make_shared<LoggingController>("Contacts", log);
    auto twoRoot = std::make_shared<LoggingController>("Chats", log);
    auto two = std::make_shared<NavigationController>(twoRoot);
    auto tabs = std::make_shared<TabBarController>();
    tabs->setViewControllers({one, two});
    struct Delegate : TabBarControllerDelegate {
        std::vector<std::string> calls;
        bool allow = true;
        bool tabBarControllerShouldSelectViewController(TabBarController&,
                                                        ViewController& vc) override {
            calls.push_back("should " + vc.title());
            return allow;
        }
        void tabBarControllerDidSelectViewController(TabBarController&,
                                                     ViewController& vc) override {
            calls.push_back("did " + vc.title());
        }
    } delegate;
    two->setTitle("Chats");
    tabs->setDelegate(&delegate);
    showController(tabs);
    EXPECT_EQ(tabs->selectedIndex(), 0);
    EXPECT_EQ(log,
              (Log{"Contacts.viewDidLoad", "Contacts.viewWillAppear", "Contacts.viewDidAppear"}));
    log.clear();
    const Rect second = tabs->tabBar().rectForItemAtIndex(1);
    const Point p = tabs->tabBar().convertPointToView(second.center(), nullptr);
    host->tap(p);
    EXPECT_EQ(tabs->selectedIndex(), 1);
    EXPECT_EQ(delegate.calls, (std::vector<std::string>{"should Chats", "did Chats"}));
    EXPECT_EQ(log, (Log{"Chats.viewDidLoad", "Contacts.viewWillDisappear", "Chats.viewWillAppear",
                        "Contacts.viewDidDisappear", "Chats.viewDidAppear"}));
    // The delegate may keep the tab from being chosen.
    delegate.allow = false;
    host->tap(
        tabs->tabBar().convertPointToView(tabs->tabBar().rectForItemAtIndex(0).center(), nullptr));
    EXPECT_EQ(tabs->selectedIndex(), 1);
    // Badges are the items' texts.
    two->tabBarItem().setBadgeValue("3");
    EXPECT_EQ(tabs->tabBar().items()[1]->badgeValue(), "3");
    // A pushed controller that asks for it hides the tab bar.
    auto detail = std::make_shared<LoggingController>("Chat", log);
    detail->setHidesBottomBarWhenPushed(true);
    two->pushViewController(detail, false);
    host->update();
    EXPECT_TRUE(tabs->tabBar().isHidden());
    EXPECT_EQ(two->view()->frame().height(), 460);
    two->popViewControllerAnimated(false);
    host->update();
    EXPECT_FALSE(tabs->tabBar().isHidden());
    EXPECT_EQ(two->view()->frame().height(), 460 - 49);
}

TEST_F(NavigationTest, MemoryWarningsReleaseViewsThatAreNotShown) {
    auto a = std::make_shared<LoggingController>("A", log);
    struct Unloading : LoggingController {
        using LoggingController::LoggingController;
        int unloads = 0;
        void viewDidUnload() override { ++unloads; }
    };
    auto b = std::make_shared<Unloading>("B", log);
    auto nav = std::make_shared<NavigationController>(a);
    showController(nav);
    nav->pushViewController(b, false);
    Application::sharedApplication().simulateMemoryWarning();
    EXPECT_FALSE(a->isViewLoaded());  // under B, out of the window
    EXPECT_TRUE(b->isViewLoaded());
    EXPECT_EQ(b->unloads, 0);
    log.clear();
    nav->popViewControllerAnimated(false);
    EXPECT_TRUE(a->isViewLoaded());
    EXPECT_EQ(log.front(), "A.viewDidLoad");  // loaded again when needed
}

// Accepts landscape (not upside down) and logs the rotation calls it gets.
class TurningController : public LoggingController {
  public:
    using LoggingController::LoggingController;
    bool shouldAutorotateToInterfaceOrientation(InterfaceOrientation o) const override {
        return o != InterfaceOrientation::PortraitUpsideDown;
    }
    void willRotateToInterfaceOrientation(InterfaceOrientation, double) override {
        log().push_back(title() + ".willRotate");
    }
    void willAnimateRotationToInterfaceOrientation(InterfaceOrientation, double) override {
        log().push_back(title() + ".willAnimateRotation");
    }
    void didRotateFromInterfaceOrientation(InterfaceOrientation) override {
        log().push_back(title() + ".didRotate");
    }
};

TEST_F(NavigationTest, ContainersAnswerAndForwardRotationAsTheirVisibleChild) {
    auto a = std::make_shared<TurningController>("A", log);
    auto b = std::make_shared<TurningController>("B", log);
    auto c = std::make_shared<TurningController>("C", log);
    auto nav = std::make_shared<NavigationController>(a);
    nav->pushViewController(b, false);  // B on top, A under it
    auto tabs = std::make_shared<TabBarController>();
    tabs->setViewControllers({nav, c});  // the navigation tab is selected
    struct Case {
        const char* name;
        ViewController* container;
    };
    for (const Case& k : {Case{"navigation", nav.get()}, Case{"tab bar", tabs.get()}}) {
        SCOPED_TRACE(k.name);
        log.clear();
        EXPECT_TRUE(k.container->shouldAutorotateToInterfaceOrientation(
            InterfaceOrientation::LandscapeRight));
        EXPECT_FALSE(k.container->shouldAutorotateToInterfaceOrientation(
            InterfaceOrientation::PortraitUpsideDown));
        k.container->willRotateToInterfaceOrientation(InterfaceOrientation::LandscapeRight, 0.3);
        k.container->willAnimateRotationToInterfaceOrientation(InterfaceOrientation::LandscapeRight,
                                                               0.3);
        k.container->didRotateFromInterfaceOrientation(InterfaceOrientation::Portrait);
        EXPECT_EQ(log, (Log{"B.willRotate", "B.willAnimateRotation", "B.didRotate"}));
    }
    // With nothing to show a container is portrait only.
    auto empty = std::make_shared<NavigationController>();
    EXPECT_TRUE(empty->shouldAutorotateToInterfaceOrientation(InterfaceOrientation::Portrait));
    EXPECT_FALSE(
        empty->shouldAutorotateToInterfaceOrientation(InterfaceOrientation::LandscapeRight));
}

// A bar that counts its layout passes.
class CountingBar : public NavigationBar {
  public:
    int passes = 0;
    void layoutSubviews() override {
        ++passes;
        NavigationBar::layoutSubviews();
    }
};

// A button that counts how often it moved to another superview.
class MovingButton : public Button {
  public:
    using Button::Button;
    int moves = 0;
    void didMoveToSuperview() override {
        ++moves;
        Button::didMoveToSuperview();
    }
};

TEST_F(NavigationTest, ACustomRightItemSettlesInOneLayoutPass) {
    auto a = std::make_shared<LoggingController>("Edit", log);
    auto b = std::make_shared<LoggingController>("Detail", log);
    auto done = std::make_shared<MovingButton>(Rect(0, 0, 52, 30), ButtonType::Custom);
    done->setTitle("Done", ControlStateNormal);
    b->navigationItem().setRightBarButtonItem(std::make_shared<BarButtonItem>(done));
    auto nav = std::make_shared<NavigationController>(a);
    auto bar = std::make_shared<CountingBar>();
    nav->setNavigationBar(bar);
    showController(nav);
    nav->pushViewController(b, false);
    pump();
    host->update();
    ASSERT_EQ(done->superview(), bar.get());
    EXPECT_EQ(done->frame(), Rect(320 - 5 - 52, 7, 52, 30));
    Button* back = bar->backButton();
    ASSERT_NE(back, nullptr);
    const int moves = done->moves;
    // Another pass finds everything in place: it moves nothing and leaves
    // nothing for a next pass to do.
    bar->passes = 0;
    bar->setNeedsLayout();
    pump();
    EXPECT_EQ(bar->passes, 1);
    EXPECT_FALSE(bar->needsLayout());
    EXPECT_EQ(pump(), 0u);
    EXPECT_EQ(done->moves, moves);
    EXPECT_EQ(bar->backButton(), back);
    // A changed item is shown anew.
    b->navigationItem().setRightBarButtonItem(
        std::make_shared<BarButtonItem>("Save", BarButtonItemStyle::Done, nullptr));
    pump();
    EXPECT_EQ(done->superview(), nullptr);
    EXPECT_NE(host->findViewWithAccessibilityLabel("Save"), nullptr);
    EXPECT_EQ(pump(), 0u);
}

}  // namespace

#pragma once
// The application delegate: it links the layers at start-up (the
// connectors' backend, the contact controller's data sources, the chat
// controller's backend, connectors and screens, the contact screens'
// services (KLAppContactsServices), the URL router's screens), and then runs the application's
// life: at launch it shows either the sign-in screen or the tab bar with
// its four tabs (restoring the tab and the screen saved at the last exit,
// or the conversation left open; the selected tab is saved as it changes,
// so that a process killed comes back on it too),
// it switches between the two as the messenger session connects and
// ends, routes push and local notifications and URLs, saves the state on
// entering the background and at termination, and erases all data on
// request.
//
// Threads: main thread only. Ownership: the program owns the delegate and
// installs it (ui::Application's delegate, KLApplicationDelegate::current)
// for the life of the window; the delegate owns the window, the tab bar
// controller and the sign-in screen while it exists.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/main/KLAppScreens.h"
#include "app/model/controllers/KLChatControllerLinks.h"
#include "app/shell/KLApplicationDelegate.h"
#include "app/shell/KLZMSGURLHandler.h"
#include "platform/os/Error.h"
#include "platform/os/NotificationCenter.h"
#include "platform/os/Reachability.h"
#include "platform/os/Value.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/Window.h"

// The key of the "URLs" table naming the host whose reachability is watched.
inline constexpr const char* kKLReachabilityHostKey = "ReachabilityHost";

// What the program was launched with.
struct KLLaunchOptions {
    // The user info of the local notification that launched the program.
    std::optional<os::Dictionary> localNotification;
    // The payload of the push notification that launched the program.
    std::optional<os::Dictionary> remoteNotification;
    // The URL another program opened the application with.
    std::optional<std::string> url;
};

class KLAppDelegate : public std::enable_shared_from_this<KLAppDelegate>,
                      public ui::ApplicationDelegate,
                      public KLApplicationDelegate,
                      public KLZMSGURLHandlerScreens,
                      public KLChatScreens,
                      public ui::TabBarControllerDelegate {
  public:
    // The "selectedTab" values that name a tab.
    static constexpr int kTabCount = static_cast<int>(kKLAppTabs.size());

    explicit KLAppDelegate(KLAppScreenFactories screens = KLAppScreenFactories::standard(),
                           KLAppCalling calling = {});
    ~KLAppDelegate() override;
    KLAppDelegate(const KLAppDelegate&) = delete;
    KLAppDelegate& operator=(const KLAppDelegate&) = delete;

    // Links the layers and installs the delegate (the application's, the
    // router's screens, the chat controller's and contact screens' links).
    void install();
    // Undoes install() (the program's end, tests).
    void uninstall();

    // ---- launch and URLs ----
    // Always true; see the class comment.
    bool didFinishLaunchingWithOptions(const KLLaunchOptions& options = {});
    // The router's answer.
    bool handleOpenURL(const std::string& url, KLURLOrigin origin = KLURLOrigin::Outside);
    void didReceiveRemoteNotification(const os::Dictionary& payload);
    void didReceiveLocalNotification(const std::optional<os::Dictionary>& userInfo);
    void didRegisterForRemoteNotificationsWithDeviceToken(const std::string& token);
    void didFailToRegisterForRemoteNotificationsWithError(const os::Error& error);

    // ---- ui::ApplicationDelegate ----
    // The keep-alive handler registered on entering the background (it does nothing).
    static constexpr double kKeepAliveTimeout = 600;
    void applicationDidEnterBackground(ui::Application& app) override;
    void applicationWillEnterForeground(ui::Application& app) override {}
    void applicationWillTerminate(ui::Application& app) override;
    void applicationDidReceiveMemoryWarning(ui::Application& app) override;

    // ---- the two views ----
    // Builds the tab bar once; its view.
    std::shared_ptr<ui::View> createMainUI();
    // Saves the tab the user is on (signed in).
    void tabBarControllerSelectedIndexDidChange(ui::TabBarController& tabs, int index) override;
    // Builds the sign-in screen once; its view.
    std::shared_ptr<ui::View> createLoginUI();
    const std::shared_ptr<os::Reachability>& reachability() const { return reachability_; }

    // ---- KLApplicationDelegate ----
    ui::Window* window() const override { return window_.get(); }
    // The calling front end's hooks it was made with.
    const KLAppCalling& calling() const { return calling_; }
    ui::TabBarController* tabBarController() const override { return tabBarController_.get(); }
    std::shared_ptr<ui::View> mainView() const override { return mainView_; }
    ui::ViewController* loginViewController() const override { return loginViewController_.get(); }
    void switchToMainUI() override;
    void switchToLoginUI() override;
    void replaceMainViewWith(const std::shared_ptr<ui::View>& view) override;
    void restoreMainViewAfter(const std::shared_ptr<ui::View>& view) override;
    void openConversationForUser(const std::string& userID) override;
    void resetAllDataAndSettings() override;
    void saveStateBeforeShutdown() override;

    // ---- session notifications ----
    void connectorIMZelvoConnected();
    void connectorIMZelvoDisconnected(const os::Notification& notification);

    // ---- KLZMSGURLHandlerScreens ----
    void setConversationText(const std::string& text) override;
    int selectedTabIndex() override;
    void selectTab(int index) override;
    void setStatusMessageText(const std::string& text) override;
    void confirm(const std::string& title, const std::string& message,
                 std::function<void(bool agreed)> answer) override;

    // ---- KLChatScreens ----
    ui::NavigationController* selectedNavigationController() override;
    std::shared_ptr<ui::ViewController> conversationScreen(const std::shared_ptr<KLChat>& chat,
                                                           int32_t mode) override;
    ui::TabBar* tabBar() override;

  private:
    class ConfirmationAlert;
    // The conversation left open at the last exit, with its unsent text.
    void reopenConversation(const KLAppReopenedConversation& conversation);
    // Shows `controller` as the window's screen, flipping over when animated.
    void show(const std::shared_ptr<ui::ViewController>& controller, const char* animation,
              ui::ViewAnimationTransition transition);

    KLAppScreenFactories screens_;
    KLAppCalling calling_;
    std::shared_ptr<ui::Window> window_;
    std::shared_ptr<ui::View> mainView_;
    std::shared_ptr<ui::TabBarController> tabBarController_;
    std::shared_ptr<ui::ViewController> loginViewController_;
    std::shared_ptr<os::Reachability> reachability_;
    std::vector<std::unique_ptr<ConfirmationAlert>> confirmations_;
    std::vector<os::ObserverToken> tokens_;
    bool installed_ = false;
};

#include "app/main/KLAppDelegate.h"

#include "app/main/KLAppCallServices.h"
#include "app/main/KLAppChatServices.h"
#include "app/main/KLAppContactsServices.h"
#include "app/main/KLAppSettingsServices.h"
#include "app/model/KLEmoticonsParser.h"
#include "app/model/controllers/KLChatController.h"
#include "app/model/controllers/KLConnectorSMS.h"
#include "app/model/controllers/KLContactController.h"
#include "app/model/controllers/KLDataCacheMessenger.h"
#include "app/model/store/KLCoreDataManager.h"
#include "app/model/store/KLDataCache.h"
#include "app/model/store/KLDataCacheContacts.h"
#include "app/model/store/KLDataCacheImages.h"
#include "app/shell/KLAppPreferences.h"
#include "app/shell/KLBackendIMZelvo.h"
#include "app/shell/KLConnectorController.h"
#include "app/shell/KLConnectorIMZelvo.h"
#include "app/shell/KLCredentialManagerZelvo.h"
#include "loomkit/url/LKURLCache.h"
#include "platform/os/Bundle.h"
#include "platform/os/Files.h"
#include "platform/os/Guarded.h"
#include "platform/os/RunLoop.h"
#include "platform/os/UserDefaults.h"
#include "platform/ui/ApplicationBackground.h"
#include "platform/ui/NavigationController.h"

namespace {

constexpr double kSwitchDuration = 0.75;
constexpr const char* kFullPresenceStateKey = "fullPresenceState";

// The signed-in user's name for the stores, which may ask from their
// workers: a copy kept under its own lock, refreshed on the main thread.
os::Guarded<std::string>& storeUserName() {
    static os::Guarded<std::string> name;
    return name;
}

void refreshStoreUserName() {
    const std::string name = KLCredentialManagerZelvo::defaultManager()->userName();
    storeUserName().withLocked([&](std::string& n) { n = name; });
}

}  // namespace

// An alert with "Cancel" and "OK" that hands the user's choice on once.
class KLAppDelegate::ConfirmationAlert : public ui::AlertViewDelegate {
  public:
    ConfirmationAlert(KLAppDelegate& owner, std::function<void(bool)> answer)
        : owner_(owner), answer_(std::move(answer)) {}
    ~ConfirmationAlert() override {
        if (alert_) {
            alert_->setDelegate(nullptr);
        }
    }
    ConfirmationAlert(const ConfirmationAlert&) = delete;
    ConfirmationAlert& operator=(const ConfirmationAlert&) = delete;

    void show(const std::string& title, const std::string& message) {
        alert_ = std::make_shared<ui::AlertView>(title, message, this, os::localized("Cancel"),
                                                 std::vector<std::string>{os::localized("OK")});
        alert_->show();
    }
    void alertViewClickedButtonAtIndex(ui::AlertView& alert, int index) override {
        if (auto answer = std::move(answer_)) {
            answer_ = nullptr;
            answer(index == alert.firstOtherButtonIndex());
        }
    }
    void alertViewCancel(ui::AlertView& alert) override { alertViewClickedButtonAtIndex(alert, 0); }
    void alertViewDidDismissWithButtonIndex(ui::AlertView&, int) override {
        // Let go on the next turn: the alert is still calling.
        std::weak_ptr<KLAppDelegate> owner = owner_.weak_from_this();
        os::RunLoop::main().performSoon([owner, self = this] {
            if (auto o = owner.lock()) {
                std::erase_if(o->confirmations_, [self](const auto& c) { return c.get() == self; });
            }
        });
    }

  private:
    KLAppDelegate& owner_;
    std::function<void(bool)> answer_;
    std::shared_ptr<ui::AlertView> alert_;
};

KLAppDelegate::KLAppDelegate(KLAppScreenFactories screens, KLAppCalling calling)
    : screens_(std::move(screens)), calling_(std::move(calling)) {}

KLAppDelegate::~KLAppDelegate() {
    uninstall();
}

void KLAppDelegate::install() {
    if (installed_) {
        return;
    }
    installed_ = true;
    refreshStoreUserName();
    KLDataCache::setUserNameProvider(
        [] { return storeUserName().withLocked([](const std::string& n) { return n; }); });

    auto backend = KLBackendIMZelvo::sharedBackend();
    KLConnectorIMZelvo::setBackend(backend);
    KLConnectorSMS::sharedConnector()->setBackend(backend);
    KLContactController::setDataSourceProvider([] {
        auto connectors = KLConnectorController::sharedController();
        connectors->allConnectors();
        return connectors->contactDataSources();
    });
    auto contacts = KLContactController::sharedController();
    contacts->setConnectionState(backend);
    contacts->setMessengerBackend(backend);
    auto chats = KLChatController::sharedController();
    chats->setBackend(backend);
    chats->setConnectors(KLConnectorController::sharedController());
    chats->setScreens(weak_from_this());
    KLAppContactsServices::install();
    KLAppChatServices::install();
    KLAppSettingsServices::install();
    KLAppCallServices::install();
    KLAppCallServices::linkLocalNotifications(*this);
    KLZMSGURLHandler::sharedHandler()->setScreens(weak_from_this());
    ui::Application::sharedApplication().setDelegate(this);
    KLApplicationDelegate::setCurrent(this);

    auto& center = os::NotificationCenter::defaultCenter();
    tokens_.push_back(
        center.addObserver(KLConnectorIMZelvoConnectedNotification, nullptr,
                           [this](const os::Notification&) { connectorIMZelvoConnected(); }));
    tokens_.push_back(
        center.addObserver(KLConnectorIMZelvoDisconnectedNotification, nullptr,
                           [this](const os::Notification& n) { connectorIMZelvoDisconnected(n); }));
    for (const char* name :
         {KLCredentialManagerLoginAttemptStartedNotification, KLCredentialManagerLoginSuccess}) {
        tokens_.push_back(center.addObserver(
            name, nullptr, [](const os::Notification&) { refreshStoreUserName(); }));
    }
}

void KLAppDelegate::uninstall() {
    if (!installed_) {
        return;
    }
    installed_ = false;
    tokens_.clear();
    confirmations_.clear();
    if (KLApplicationDelegate::current() == this) {
        KLApplicationDelegate::setCurrent(nullptr);
    }
    if (ui::Application::sharedApplication().delegate() == this) {
        ui::Application::sharedApplication().setDelegate(nullptr);
    }
    if (auto router = KLZMSGURLHandler::sharedHandler()) {
        router->setScreens({});
    }
    KLAppContactsServices::uninstall();
    KLAppChatServices::uninstall();
    KLAppSettingsServices::uninstall();
    KLAppCallServices::unlinkLocalNotifications();
    KLAppCallServices::uninstall();
    KLChatController::sharedController()->setScreens({});
    KLContactController::setDataSourceProvider(nullptr);
    KLDataCache::setUserNameProvider(nullptr);
}

// ---- launch and URLs ----

bool KLAppDelegate::didFinishLaunchingWithOptions(const KLLaunchOptions& options) {
    if (calling_.startAudioSession) {
        calling_.startAudioSession();
    }
    if (options.localNotification) {
        if (options.localNotification->contains("IncomingCall")) {
            if (calling_.continueIncomingCall) {
                os::RunLoop::main().performSoon(calling_.continueIncomingCall);
            }
            return true;
        }
        if (options.localNotification->contains("ResumeCall")) {
            return true;
        }
    }
    if (calling_.hasActiveCall && calling_.hasActiveCall()) {
        return true;
    }

    window_ = std::make_shared<ui::Window>();
    auto preferences = KLAppPreferences::sharedPreferences();
    std::string host = os::Bundle::main()
                           .tableString(kKLReachabilityHostKey, "URLs")
                           .value_or(preferences->messengerServerAddress());
    host = host.substr(0, host.find(':'));  // a host name, without a port
    reachability_ = os::Reachability::withHostName(host);
    // Its reports (kReachabilityChangedNotification) tell the messenger
    // backend at once when nothing can be reached, and when it can again.
    reachability_->startNotifier([](os::Reachability&, uint32_t) {});

    std::shared_ptr<ui::ViewController> root;
    if (KLCredentialManagerZelvo::defaultManager()->haveCredentials()) {
        createMainUI();
        root = tabBarController_;
        KLConnectorController::sharedController()->startLoading();
        KLAppCallServices::linkAddressBookCalls();
        const std::string user =
            options.remoteNotification ? options.remoteNotification->stringFor("u") : "";
        // Read at every launch with the tabs, so that it is used once only.
        const auto reopened =
            screens_.takeReopenedConversation ? screens_.takeReopenedConversation() : std::nullopt;
        if (!user.empty()) {
            openConversationForUser(user);
        } else if (options.url) {
            handleOpenURL(*options.url, KLURLOrigin::Outside);
        } else if (const std::string saved = preferences->applicationStateURI(); !saved.empty()) {
            // Saved by the application itself, with its arguments escaped.
            handleOpenURL(saved, KLURLOrigin::Application);
        } else if (reopened) {
            reopenConversation(*reopened);
        }
        preferences->setApplicationStateURI("");
    } else {
        createLoginUI();
        root = loginViewController_;
    }
    window_->setRootViewController(root);
    window_->makeKeyAndVisible();
    return true;
}

bool KLAppDelegate::handleOpenURL(const std::string& url, KLURLOrigin origin) {
    return KLZMSGURLHandler::sharedHandler()->handleURL(url, origin);
}

void KLAppDelegate::openConversationForUser(const std::string& userID) {
    handleOpenURL(KLZMSGURLHandler::sendIMURL(userID), KLURLOrigin::Application);
}

void KLAppDelegate::reopenConversation(const KLAppReopenedConversation& conversation) {
    if (!conversation.identity) {
        return;
    }
    KLIdentitySet participants;
    participants.insert(conversation.identity);
    KLChatController::sharedController()->chatAsIdentity(nullptr, participants, true, true, false);
    if (!conversation.text.empty()) {
        setConversationText(conversation.text);
    }
}

void KLAppDelegate::didReceiveRemoteNotification(const os::Dictionary& payload) {
    if (ui::Application::sharedApplication().applicationState() == ui::ApplicationState::Inactive) {
        if (const std::string user = payload.stringFor("u"); !user.empty()) {
            openConversationForUser(user);
        }
        return;
    }
    KLBackendIMZelvo::sharedBackend()->didReceiveRemoteNotification(payload);
}

void KLAppDelegate::didReceiveLocalNotification(const std::optional<os::Dictionary>& userInfo) {
    if (userInfo && userInfo->contains("IncomingCall") && calling_.continueIncomingCall) {
        os::RunLoop::main().performSoon(calling_.continueIncomingCall);
    }
}

void KLAppDelegate::didRegisterForRemoteNotificationsWithDeviceToken(const std::string& token) {
    KLBackendIMZelvo::sharedBackend()->didRegisterForRemoteNotificationsWithDeviceToken(token);
}

void KLAppDelegate::didFailToRegisterForRemoteNotificationsWithError(const os::Error& error) {
    KLBackendIMZelvo::sharedBackend()->didFailToRegisterForRemoteNotificationsWithError(error);
}

// ---- life cycle ----

void KLAppDelegate::applicationDidEnterBackground(ui::Application&) {
    // The messenger session stays up in the background.
    saveStateBeforeShutdown();
    ui::ApplicationBackground::setKeepAliveTimeout(kKeepAliveTimeout, [] {});
}

void KLAppDelegate::applicationWillTerminate(ui::Application&) {
    saveStateBeforeShutdown();
}

void KLAppDelegate::applicationDidReceiveMemoryWarning(ui::Application&) {
    KLEmoticonsParser::sharedParser().clearEmoticonElementCache();
}

void KLAppDelegate::saveStateBeforeShutdown() {
    if (KLCredentialManagerZelvo::defaultManager()->userName().empty()) {
        return;
    }
    auto preferences = KLAppPreferences::sharedPreferences();
    if (tabBarController_) {
        preferences->setSelectedTab(tabBarController_->selectedIndex());
    }
    preferences->setLastRunDate(os::Date::now());
    auto backend = KLBackendIMZelvo::sharedBackend();
    if (backend->isConnected()) {
        backend->saveSessionState();
        KLChatController::sharedController()->saveUnreadMessageCounts();
        auto cache = KLContactController::sharedController()->messengerCache();
        preferences->setContactSyncStatus(!(cache && cache->hasPendingWrites()));
    }
    os::UserDefaults::standard().synchronize();
    KLCoreDataManager::sharedManager().saveChanges();
}

// ---- the two views ----

void KLAppDelegate::tabBarControllerSelectedIndexDidChange(ui::TabBarController&, int index) {
    if (KLCredentialManagerZelvo::defaultManager()->userName().empty()) {
        return;
    }
    auto preferences = KLAppPreferences::sharedPreferences();
    preferences->setSelectedTab(index);
    (void)preferences->synchronize();
}

std::shared_ptr<ui::View> KLAppDelegate::createMainUI() {
    if (!mainView_) {
        tabBarController_ = std::make_shared<ui::TabBarController>();
        std::vector<std::shared_ptr<ui::ViewController>> tabs;
        for (const auto& tab : kKLAppTabs) {
            const auto& factory = screens_.*tab.factory;
            auto controller = factory ? factory() : nullptr;
            tabs.push_back(controller ? controller : KLAppScreenFactories::placeholder(tab.title));
        }
        tabBarController_->setViewControllers(std::move(tabs));
        // Read as unsigned: a negative value leaves the first tab too.
        const auto stored =
            static_cast<uint64_t>(KLAppPreferences::sharedPreferences()->selectedTab());
        tabBarController_->setSelectedIndex(stored < kKLAppTabs.size() ? static_cast<int>(stored)
                                                                       : 0);
        tabBarController_->setDelegate(this);
        mainView_ = tabBarController_->view();
    }
    return mainView_;
}

std::shared_ptr<ui::View> KLAppDelegate::createLoginUI() {
    if (!loginViewController_) {
        loginViewController_ = screens_.signIn ? screens_.signIn() : nullptr;
        if (!loginViewController_) {
            loginViewController_ = KLAppScreenFactories::placeholder("Sign In");
        }
    }
    return loginViewController_->view();
}

void KLAppDelegate::show(const std::shared_ptr<ui::ViewController>& controller,
                         const char* animation, ui::ViewAnimationTransition transition) {
    if (!window_) {
        return;
    }
    ui::View::beginAnimations(animation);
    ui::View::setAnimationDuration(kSwitchDuration);
    ui::View::setAnimationTransition(transition, window_.get(), true);
    window_->setRootViewController(controller);
    ui::View::commitAnimations();
}

void KLAppDelegate::switchToMainUI() {
    createMainUI();
    if (window_ && window_->rootViewController() != tabBarController_.get()) {
        show(tabBarController_, "KLAppDelegate_switchToMainUI",
             ui::ViewAnimationTransition::FlipFromLeft);
        // The sign-in screen asks for the switch from its own sign-in
        // callback: it is let go on the next turn, once that has returned.
        os::RunLoop::main().performSoon([screen = std::move(loginViewController_)] {});
        loginViewController_ = nullptr;
    }
    refreshStoreUserName();
    KLContactController::sharedController()->reset();
    KLConnectorController::sharedController()->startLoading();
    KLAppCallServices::linkAddressBookCalls();
}

void KLAppDelegate::switchToLoginUI() {
    createLoginUI();
    if (!window_ || window_->rootViewController() == loginViewController_.get()) {
        return;
    }
    if (tabBarController_) {
        tabBarController_->setSelectedIndex(0);
    }
    show(loginViewController_, "KLAppDelegate_switchToLoginUI",
         ui::ViewAnimationTransition::FlipFromRight);
}

void KLAppDelegate::replaceMainViewWith(const std::shared_ptr<ui::View>& view) {
    if (view && window_ && view != mainView_) {
        if (mainView_) {
            mainView_->removeFromSuperview();
        }
        window_->addSubview(view);
    }
}

void KLAppDelegate::restoreMainViewAfter(const std::shared_ptr<ui::View>& view) {
    if (view && view->superview() && view != mainView_ && window_) {
        view->removeFromSuperview();
        if (mainView_) {
            window_->addSubview(mainView_);
        }
    }
}

// ---- session notifications ----

void KLAppDelegate::connectorIMZelvoConnected() {
    refreshStoreUserName();
    KLCoreDataManager::sharedManager().setUserName(
        KLCredentialManagerZelvo::defaultManager()->userName());
    // Shaking reaches the chat screen as a jolt while the user wants it.
    ui::Application::sharedApplication().setApplicationSupportsShakeToEdit(
        !KLAppPreferences::sharedPreferences()->shakeToJolt());
    if (calling_.updateFeatures) {
        calling_.updateFeatures();
    }
}

void KLAppDelegate::connectorIMZelvoDisconnected(const os::Notification& notification) {
    KLCoreDataManager::sharedManager().dispose();
    if (notification.userInfo.boolFor(kKLSilentlyRefreshCookiesKey)) {
        os::RunLoop::main().performSoon([] { KLBackendIMZelvo::sharedBackend()->signIn(); });
        return;
    }
    switchToLoginUI();
}

// ---- reset ----

void KLAppDelegate::resetAllDataAndSettings() {
    // The paths first, while every store still knows its file.
    const std::string contactStore = KLDataCacheContacts::defaultCache()->databasePath();
    const std::string imageStore = KLDataCacheImages::defaultCache()->databasePath();
    const std::string featuresName = KLCoreDataManager::sharedManager().databaseFileName();
    const std::string featuresStore =
        featuresName.empty() ? "" : os::joinPath(documentsPath(), featuresName);
    const std::string preferencesFile = os::UserDefaults::standard().path();
    const std::string cookieFile =
        os::joinPath(os::joinPath(os::libraryDirectory(), "Cookies"), "Cookies.plist");

    os::NotificationCenter::defaultCenter().post(KLAppWillResetAllDataNotification,
                                                 os::unowned(this));
    // The preferences in memory go with their file.
    os::UserDefaults::resetStandard();
    os::removeFile(preferencesFile);
    os::removeFile(cookieFile);
    if (auto cache = LKURLCache::sharedURLCache()) {
        cache->removeAllCachedResponses();
    }

    auto backend = KLBackendIMZelvo::sharedBackend();
    // No download of this session lands in the image store made afresh.
    backend->endDisplayImageWrites();
    if (backend->isConnected()) {
        backend->signOutAndReset();
    } else {
        KLCredentialManagerZelvo::defaultManager()->disposeCredentials();
    }
    // A store is closed (its writers stopped) before its file goes.
    KLDataCacheContacts::dispose();
    KLDataCacheImages::dispose();
    os::removeFile(contactStore);
    os::removeFile(imageStore);
    KLCoreDataManager::sharedManager().clearData();
    KLCoreDataManager::sharedManager().dispose();
    if (!featuresStore.empty()) {
        os::removeFile(featuresStore);
    }
    os::UserDefaults::standard().setInteger(kFullPresenceStateKey, 0);
}

// ---- what the router asks ----

void KLAppDelegate::setConversationText(const std::string& text) {
    if (screens_.setConversationText) {
        screens_.setConversationText(text);
    }
}

int KLAppDelegate::selectedTabIndex() {
    return tabBarController_ ? tabBarController_->selectedIndex() : 0;
}

void KLAppDelegate::selectTab(int index) {
    if (tabBarController_) {
        tabBarController_->setSelectedIndex(index);
    }
}

void KLAppDelegate::setStatusMessageText(const std::string& text) {
    if (screens_.setStatusMessageText) {
        screens_.setStatusMessageText(text);
    }
}

void KLAppDelegate::confirm(const std::string& title, const std::string& message,
                            std::function<void(bool agreed)> answer) {
    confirmations_.push_back(std::make_unique<ConfirmationAlert>(*this, std::move(answer)));
    confirmations_.back()->show(title, message);
}

// ---- what the chat controller asks ----

ui::NavigationController* KLAppDelegate::selectedNavigationController() {
    return tabBarController_ ? dynamic_cast<ui::NavigationController*>(
                                   tabBarController_->selectedViewController())
                             : nullptr;
}

std::shared_ptr<ui::ViewController> KLAppDelegate::conversationScreen(
    const std::shared_ptr<KLChat>& chat, int32_t mode) {
    return screens_.conversation ? screens_.conversation(chat, mode) : nullptr;
}

ui::TabBar* KLAppDelegate::tabBar() {
    return tabBarController_ ? &tabBarController_->tabBar() : nullptr;
}

#pragma once
// The one object that holds the messenger session with the Zelvo network.
// It owns the three web-service clients (messenger, display images, file
// transfers), made afresh at each sign-in and released with the next, and
// is the delegate of all three.
//
// Session: signIn() takes the saved-session road (the saved cookies and
// session record, checked with the server) while the saved cookies last
// more than 12 days, and the token road (a token login of the messenger
// credential manager, then a session login) otherwise. The connection
// state goes 0 disconnected, 1 authenticating, 2 logging in, 3 connected;
// every change of session is announced by the notifications below.
// While connected, the backend polls the notification resource (4 s after
// a reply at first, growing by 2 s to 30 s, back to 4 s on the user's
// activity and on push alerts) and sends a keep-alive every hour; when the
// cookies come within 10 days of their expiry, a fresh token login runs.
//
// The saved session's cookies and session record live in the keychain
// (through KLAppPreferences), never in the user defaults or the logs.
//
// Threads: main thread only. The clients deliver every result on the main
// thread, their worker waiting until the delegate method returns; every
// timer is a main run-loop timer, so the manual clock drives them in tests.
// Ownership: one shared instance for the life of the process (dispose()
// lets tests start over); it holds the clients and its timers.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/webservices/ZMDisplayImageService.h"
#include "app/webservices/ZMFileTransferService.h"
#include "app/webservices/ZMService.h"
#include "app/webservices/ZMServiceDelegate.h"
#include "platform/os/Clock.h"
#include "platform/os/Date.h"
#include "platform/os/Error.h"
#include "platform/os/NotificationCenter.h"
#include "platform/os/OperationQueue.h"
#include "platform/os/RunLoop.h"
#include "platform/os/Value.h"

class KLCredentialManagerZelvo;
class ZMPresence;

// Notifications (object none).
inline constexpr const char* KLConnectorIMZelvoConnectingNotification =
    "KLConnectorIMZelvoConnecting";
inline constexpr const char* KLConnectorIMZelvoConnectedNotification =
    "connectorIMZelvoConnectedSuccessfully";
// User info {"silentlyRefreshCookies": true} when the backend signs in
// again by itself; none when the application should show the sign-in screen.
inline constexpr const char* KLConnectorIMZelvoDisconnectedNotification =
    "connectorIMZelvoDisconnected";
inline constexpr const char* kKLSilentlyRefreshCookiesKey = "silentlyRefreshCookies";

enum : int {
    kKLBackendIMZelvoStateDisconnected = 0,
    kKLBackendIMZelvoStateAuthenticating = 1,
    kKLBackendIMZelvoStateLoggingIn = 2,
    kKLBackendIMZelvoStateConnected = 3,
};

// The session's timing, with the network's values as defaults.
struct KLBackendIMZelvoSettings {
    // Saved cookies that last longer than this take the saved-session road.
    static constexpr double kDefaultSavedSessionMinimumLifetime = 1'036'800.0;  // 12 days
    // Cookies that last less than this are replaced by a fresh token login.
    static constexpr double kDefaultNewLoginThreshold = 864'000.0;  // 10 days
    static constexpr uint32_t kDefaultFirstPollInterval = 4;
    static constexpr uint32_t kDefaultPollIntervalGrowth = 2;
    // The interval grows while it is at most this (so it ends at 30 s).
    static constexpr uint32_t kDefaultPollIntervalGrowthLimit = 29;
    static constexpr uint32_t kDefaultMaximumNotificationsPerPoll = 100;
    static constexpr double kDefaultKeepAlivePeriod = 3600.0;

    double savedSessionMinimumLifetime = kDefaultSavedSessionMinimumLifetime;
    double newLoginThreshold = kDefaultNewLoginThreshold;
    uint32_t firstPollInterval = kDefaultFirstPollInterval;
    uint32_t pollIntervalGrowth = kDefaultPollIntervalGrowth;
    uint32_t pollIntervalGrowthLimit = kDefaultPollIntervalGrowthLimit;
    uint32_t maximumNotificationsPerPoll = kDefaultMaximumNotificationsPerPoll;
    double keepAlivePeriod = kDefaultKeepAlivePeriod;
};

class KLBackendIMZelvo : public std::enable_shared_from_this<KLBackendIMZelvo>,
                         public ZMServiceDelegate,
                         public ZMDisplayImageServiceDelegate,
                         public ZMFileTransferServiceDelegate {
  public:
    // Shows an alert (title, message, the one button's title); empty
    // message for none. By default an alert view.
    using AlertPresenter = std::function<void(const std::string& title, const std::string& message,
                                              const std::string& button)>;
    // Asks the platform for push alerts of the types (bit mask: 1 badge,
    // 2 sound, 4 alert). By default nothing is asked.
    using RemoteNotificationRegistrar = std::function<void(int types)>;

    static std::shared_ptr<KLBackendIMZelvo> sharedBackend();
    // Ends the shared instance's session and timers and lets it go.
    static void dispose();

    KLBackendIMZelvo();
    ~KLBackendIMZelvo() override;
    KLBackendIMZelvo(const KLBackendIMZelvo&) = delete;
    KLBackendIMZelvo& operator=(const KLBackendIMZelvo&) = delete;

    const KLBackendIMZelvoSettings& settings() const { return settings_; }
    void setSettings(const KLBackendIMZelvoSettings& settings) { settings_ = settings; }
    static void setAlertPresenter(AlertPresenter presenter);
    static void setRemoteNotificationRegistrar(RemoteNotificationRegistrar registrar);

    // ---- the clients ----
    os::OperationQueue& queue() { return *queue_; }
    const std::shared_ptr<ZMService>& messengerService() const { return messengerService_; }
    const std::shared_ptr<ZMDisplayImageService>& displayImageService() const {
        return displayImageService_;
    }
    const std::shared_ptr<ZMFileTransferService>& fileTransferService() const {
        return fileTransferService_;
    }

    // ---- sign-in and session ----
    void signIn();
    // Ends the session; a silent sign-out logs out at once and posts nothing.
    void signOut(bool silent = false);
    // Ends the session and forgets the stored credentials.
    void signOutAndReset();
    // Drops the session and signs in again silently with the stored token.
    void refreshCookies();
    bool isConnected() const { return connectionState_ == kKLBackendIMZelvoStateConnected; }
    int connectionState() const { return connectionState_; }
    void setConnectionState(int state) { connectionState_ = state; }
    // Saves the messenger client's session record for the next start.
    void saveSessionState();

    void verifyExistingLogin();
    void authenticate();
    void logIntoNetworks();
    void authenticationSuccessZelvo();
    void authenticationFailureZelvo();

    // The presence sent at login from the saved availability and status.
    static std::shared_ptr<ZMPresence> loginPresence();
    // Whether a failed session login refused the account itself (only
    // then is the stored login token removed).
    static bool isAuthenticationError(const os::Error& error);
    // The client capabilities of the session login for the device features.
    static uint32_t clientCapabilitiesForDeviceFeatures(int32_t deviceFeatures);

    // ---- polling and keep-alive ----
    void beginPeriodicals();
    void endPeriodicals();
    void pollForNotifications();
    void scheduleNextPoll();
    void resetPollingScheduleForActivityEvent();
    void resetPollingScheduleForPushNotification();
    void performPeriodicals();
    [[nodiscard]] bool validateSessionCookiesAge();
    void didReceiveRemoteNotification(const os::Dictionary& payload);
    void didRegisterForRemoteNotificationsWithDeviceToken(const std::string& token);
    void didFailToRegisterForRemoteNotificationsWithError(const os::Error& error);
    // Seconds to wait after the current poll.
    uint32_t pollInterval() const { return pollInterval_; }
    void setPollInterval(uint32_t seconds) { pollInterval_ = seconds; }
    // Whether the next poll is armed (none while a poll is under way or
    // polling is stopped), and when it fires.
    bool hasPollTimer() const { return pollTimer_.isValid(); }
    std::optional<os::MonoTime> pollFireTime() const;
    bool hasKeepAliveTimer() const { return keepAliveTimer_.isValid(); }
    // When the last poll started.
    std::optional<os::MonoTime> pollDate() const { return pollDate_; }

    // ---- ZMServiceDelegate: session ----
    void messengerServiceDidBeginLogin(ZMService&, const os::Dictionary& result) override;
    void messengerServiceDidFailBeginLogin(ZMService&, const os::Error&) override;
    void messengerServiceDidReceiveLoginInfo(ZMService&, const os::Dictionary& info) override;
    void messengerServiceDidFailReceiveLoginInfo(ZMService&, const os::Error&) override;
    void messengerServiceDidReceiveCrumb(ZMService&, const std::string& crumb) override;
    void messengerServiceDidFailReceiveContacts(ZMService&, const os::Error&) override;
    // ---- ZMServiceDelegate: polling ----
    void messengerServiceDidReceiveNotifications(ZMService&) override;
    void messengerServiceDidFailReceiveNotifications(ZMService&, const os::Error&) override;

    // ---- messages, presence, buddy list, file transfers and display images ----

  private:
    void post(const char* name, std::optional<os::Dictionary> userInfo = std::nullopt);
    // Makes the three clients with the cookies; the messenger client's
    // server is `server` when given.
    void makeClients(const os::Dictionary& cookies, const std::optional<std::string>& server);
    void clearSavedSession();
    void stopObservingCredentialManager();
    // Leaves the session after a poll error: state 0, no timers, the saved
    // session cleared.
    void dropSession();
    void playSignOnSound();
    // The saved availability to the contact controller for the own
    // identity, and the chat controller's own status brought up to date.
    void announceOwnAvailability();
    void registerForPushNotifications();
    void appendToSessionLog(const std::string& line);
    static void showAlert(const std::string& title, const std::string& message,
                          const std::string& button);
    // The shared messenger credential manager.
    static std::shared_ptr<KLCredentialManagerZelvo> credentialManager();

    KLBackendIMZelvoSettings settings_;
    std::unique_ptr<os::OperationQueue> queue_;
    std::shared_ptr<ZMService> messengerService_;
    std::shared_ptr<ZMDisplayImageService> displayImageService_;
    std::shared_ptr<ZMFileTransferService> fileTransferService_;
    os::TimerHandle keepAliveTimer_;
    os::TimerHandle pollTimer_;
    std::optional<os::MonoTime> pollDate_;
    int connectionState_ = kKLBackendIMZelvoStateDisconnected;
    uint32_t pollInterval_ = KLBackendIMZelvoSettings::kDefaultFirstPollInterval;
    os::ObserverToken loginSuccessObserver_;
    os::ObserverToken loginFailureObserver_;

    // ---- messages, presence, buddy list, file transfers and display images ----
};

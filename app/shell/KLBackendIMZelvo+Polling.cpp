// The messenger backend's polling of the notification resource, the
// keep-alive with its new login before the cookies run out, and the
// registration for push alerts.

#include "app/model/controllers/KLChatController.h"
#include "app/model/controllers/KLContactController.h"
#include "app/shell/KLAppPreferences.h"
#include "app/shell/KLBackendIMZelvo.h"
#include "app/shell/KLCredentialManagerZelvo.h"
#include "app/shell/NSString+KLAdditions.h"
#include "platform/os/Bundle.h"
#include "platform/os/Error.h"
#include "platform/os/Log.h"
#include "platform/os/Reachability.h"
#include "platform/os/URLRequest.h"

namespace {

os::Duration secondsDuration(double seconds) {
    return std::chrono::duration_cast<os::Duration>(std::chrono::duration<double>(seconds));
}

double secondsOf(os::Duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// The load errors that mean no server answered, and whether the request
// may have reached one all the same (a time-out, a connection lost on the
// way).
struct NoNetworkError {
    int code;
    bool mayHaveArrived;
};
constexpr NoNetworkError kNoNetworkErrors[] = {
    {os::kURLErrorTimedOut, true},
    {os::kURLErrorNetworkConnectionLost, true},
    {os::kURLErrorCannotFindHost, false},
    {os::kURLErrorCannotConnectToHost, false},
    {os::kURLErrorNotConnectedToInternet, false},
};

const NoNetworkError* noNetworkError(const os::Error& error) {
    if (error.domain() != os::kURLErrorDomain) {
        return nullptr;
    }
    for (const auto& e : kNoNetworkErrors) {
        if (e.code == error.code()) {
            return &e;
        }
    }
    return nullptr;
}

}  // namespace

bool KLBackendIMZelvo::meansNoNetwork(const os::Error& error) {
    return noNetworkError(error) != nullptr;
}

bool KLBackendIMZelvo::neverReachedTheServer(const os::Error& error) {
    const NoNetworkError* e = noNetworkError(error);
    return e && !e->mayHaveArrived;
}

std::optional<os::MonoTime> KLBackendIMZelvo::pollFireTime() const {
    if (!pollTimer_.isValid()) {
        return std::nullopt;
    }
    return pollTimer_->fireTime();
}

void KLBackendIMZelvo::beginPeriodicals() {
    networkLost_ = false;
    if (!reachabilityObserver_) {
        reachabilityObserver_ = os::NotificationCenter::defaultCenter().addObserver(
            os::kReachabilityChangedNotification, nullptr,
            [this](const os::Notification& n) { reachabilityChanged(n); });
    }
    if (!pollTimer_.isValid()) {
        pollInterval_ = settings_.firstPollInterval;
        pollForNotifications();
    }
    if (!keepAliveTimer_.isValid()) {
        const os::Duration period = secondsDuration(settings_.keepAlivePeriod);
        keepAliveTimer_ =
            os::RunLoop::main().makeTimerAfter(period, period, [this] { performPeriodicals(); });
    }
}

void KLBackendIMZelvo::endPeriodicals() {
    networkLost_ = false;
    pollTimer_.reset();
    pollAnswerTimer_.reset();
    keepAliveTimer_.reset();
    reachabilityObserver_.reset();
}

void KLBackendIMZelvo::pollForNotifications() {
    pollTimer_.reset();
    pollDate_ = os::Clock::shared().now();
    if (!messengerService_) {
        return;
    }
    // A poll still unanswered at the limit finds the network lost; its
    // own end (answered or failed) comes later and is taken as it comes.
    pollAnswerTimer_ =
        os::RunLoop::main().makeTimerAfter(secondsDuration(settings_.pollAnswerLimit), {}, [this] {
            if (connectionState_ == kKLBackendIMZelvoStateConnected) {
                networkWentAway();
            }
        });
    messengerService_->requestNotificationsWithMaxCount(settings_.maximumNotificationsPerPoll);
}

void KLBackendIMZelvo::pollEnded() {
    pollAnswerTimer_.reset();
}

void KLBackendIMZelvo::scheduleNextPoll() {
    pollTimer_.reset();
    pollTimer_ = os::RunLoop::main().makeTimerAfter(secondsDuration(pollInterval_), {},
                                                    [this] { pollForNotifications(); });
    // Without the network the waits stay short, so that its return is
    // seen within seconds.
    if (!networkLost_ && pollInterval_ <= settings_.pollIntervalGrowthLimit) {
        pollInterval_ += settings_.pollIntervalGrowth;
    }
}

void KLBackendIMZelvo::reachabilityChanged(const os::Notification& n) {
    const auto* monitor = n.objectAs<os::Reachability>();
    if (!monitor || connectionState_ != kKLBackendIMZelvoStateConnected) {
        return;
    }
    if (monitor->currentStatus() == os::NetworkStatus::NotReachable) {
        networkWentAway();
        return;
    }
    // Reachable again: ask now rather than at the next poll's time; a poll
    // under way (no poll armed) is answered or fails by itself.
    if (networkLost_ && pollTimer_.isValid()) {
        pollForNotifications();
    }
}

void KLBackendIMZelvo::resetPollingScheduleForActivityEvent() {
    const double first = settings_.firstPollInterval;
    if (pollTimer_.isValid()) {
        const double due = secondsOf(pollTimer_->fireTime() - os::Clock::shared().now());
        if (due > first) {
            pollInterval_ = settings_.firstPollInterval;
            scheduleNextPoll();
        }
        return;
    }
    // A poll is under way: the wait after it becomes the first interval.
    pollInterval_ = settings_.firstPollInterval;
}

void KLBackendIMZelvo::resetPollingScheduleForPushNotification() {
    const double first = settings_.firstPollInterval;
    if (!pollTimer_.isValid()) {
        pollInterval_ = settings_.firstPollInterval;
        return;
    }
    const os::MonoTime now = os::Clock::shared().now();
    const double elapsed = pollDate_ ? secondsOf(now - *pollDate_) : first;
    if (elapsed >= first) {
        pollForNotifications();
        return;
    }
    if (secondsOf(pollTimer_->fireTime() - now) > first) {
        pollInterval_ = static_cast<uint32_t>(first - elapsed);
        scheduleNextPoll();
    }
}

void KLBackendIMZelvo::didReceiveRemoteNotification(const os::Dictionary&) {
    if (connectionState_ == kKLBackendIMZelvoStateConnected) {
        resetPollingScheduleForPushNotification();
    }
}

void KLBackendIMZelvo::performPeriodicals() {
    if (connectionState_ != kKLBackendIMZelvoStateConnected) {
        return;
    }
    if (validateSessionCookiesAge() && messengerService_) {
        messengerService_->sendKeepAlive();
    }
}

bool KLBackendIMZelvo::validateSessionCookiesAge() {
    const auto expiry = KLAppPreferences::sharedPreferences()->ztCookiesExpirationDate();
    if (expiry && os::Date::now().addingTimeInterval(settings_.newLoginThreshold) <= *expiry) {
        return true;
    }
    connectionState_ = kKLBackendIMZelvoStateLoggingIn;
    endPeriodicals();
    KLChatController::sharedController()->updateSelfAvailabilityStateOrMessage();
    // A manager that is still logged in holds the very cookies that run
    // out; a fresh one logs in with the stored token and gets new ones.
    if (credentialManager()->state() == kKLCredentialManagerStateLoggedIn) {
        stopObservingCredentialManager();
        KLCredentialManagerZelvo::dispose();
    }
    authenticate();
    return false;
}

void KLBackendIMZelvo::messengerServiceDidReceiveNotifications(ZMService&) {
    pollEnded();
    if (connectionState_ != kKLBackendIMZelvoStateConnected) {
        os::log("KLBackendIMZelvo: a poll ended after the session; no next poll");
        return;
    }
    // Back first, so that the waits grow again from this poll on (unless
    // those told of it ended the session).
    if (networkLost_) {
        networkCameBack();
    }
    if (connectionState_ == kKLBackendIMZelvoStateConnected) {
        scheduleNextPoll();
    }
}

void KLBackendIMZelvo::networkWentAway() {
    if (networkLost_) {
        return;
    }
    networkLost_ = true;
    pollInterval_ = settings_.firstPollInterval;
    os::log("KLBackendIMZelvo: no network; polling on until a poll is answered");
    // The next poll comes soon, whatever wait was armed.
    resetPollingScheduleForActivityEvent();
    // Own status first (offline), then the connecting look, which stays
    // until the session is back.
    KLChatController::sharedController()->updateSelfAvailabilityStateOrMessage();
    post(KLConnectorIMZelvoConnectingNotification);
    os::NotificationCenter::defaultCenter().post(KLContactPresenceValuesChangedNotification);
}

void KLBackendIMZelvo::networkCameBack() {
    networkLost_ = false;
    os::log("KLBackendIMZelvo: a poll was answered again; the session is back");
    post(KLConnectorIMZelvoConnectedNotification);
    announceOwnAvailability();
    os::NotificationCenter::defaultCenter().post(KLContactPresenceValuesChangedNotification);
    if (messengerService_) {
        // What changed meanwhile: the buddy list with its presence, and
        // the own presence as it stands now.
        messengerService_->requestContacts(std::nullopt, 30);
        messengerService_->setPresence(loginPresence());
    }
    sendPendingMessages();
    resetPollingScheduleForActivityEvent();
}

void KLBackendIMZelvo::dropSession() {
    connectionState_ = kKLBackendIMZelvoStateDisconnected;
    endPeriodicals();
    KLChatController::sharedController()->updateSelfAvailabilityStateOrMessage();
    clearSavedSession();
}

void KLBackendIMZelvo::messengerServiceDidFailReceiveNotifications(ZMService&,
                                                                   const os::Error& error) {
    pollEnded();
    if (connectionState_ != kKLBackendIMZelvoStateConnected) {
        return;
    }
    if (error.domain() == ZMServiceErrorDomain && error.code() == 28) {
        dropSession();
        failPendingMessages();
        showAlert(os::localized("You have been signed out."), "", os::localized("OK"));
        post(KLConnectorIMZelvoDisconnectedNotification);
        return;
    }
    if (error.domain() == ZMServiceErrorDomain && error.code() == 4) {
        dropSession();
        refreshCookies();
        return;
    }
    if (meansNoNetwork(error)) {
        networkWentAway();
    }
    scheduleNextPoll();
}

void KLBackendIMZelvo::appendToSessionLog(const std::string& line) {
    if (!messengerService_) {
        return;
    }
    if (auto handle = messengerService_->logFileHandle()) {
        handle->writeData(line);
    }
}

void KLBackendIMZelvo::didRegisterForRemoteNotificationsWithDeviceToken(const std::string& token) {
    if (token.empty()) {
        didFailToRegisterForRemoteNotificationsWithError(
            os::Error::make(ZMServiceErrorDomain, -1, "Invalid token; zero bytes"));
        return;
    }
    appendToSessionLog("Successfully acquired APNS device token\n");
    if (messengerService_) {
        messengerService_->registerForNotifications(token);
    }
}

void KLBackendIMZelvo::didFailToRegisterForRemoteNotificationsWithError(const os::Error& error) {
    if (error.code() == 3000) {
        return;
    }
    const std::string description = error.localizedDescription();
    if (messengerService_) {
        messengerService_->reportProblem(
            stringWithFormatValue("Failed to acquire APNS device token: %@", description),
            "registerForRemoteNotificationTypes failure");
    }
    appendToSessionLog(
        stringWithFormatValue("Failed to acquire APNS device token: %@\n", description));
}

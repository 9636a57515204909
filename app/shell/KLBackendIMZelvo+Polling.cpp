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
#include "platform/os/URLRequest.h"

namespace {

os::Duration secondsDuration(double seconds) {
    return std::chrono::duration_cast<os::Duration>(std::chrono::duration<double>(seconds));
}

double secondsOf(os::Duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// A load that reached no server: no answer at all, as opposed to the
// network's own errors and replies that could not be read.
bool meansNoNetwork(const os::Error& error) {
    if (error.domain() != os::kURLErrorDomain) {
        return false;
    }
    switch (error.code()) {
        case os::kURLErrorTimedOut:
        case os::kURLErrorCannotFindHost:
        case os::kURLErrorCannotConnectToHost:
        case os::kURLErrorNetworkConnectionLost:
        case os::kURLErrorNotConnectedToInternet:
            return true;
        default:
            return false;
    }
}

}  // namespace

std::optional<os::MonoTime> KLBackendIMZelvo::pollFireTime() const {
    if (!pollTimer_.isValid()) {
        return std::nullopt;
    }
    return pollTimer_->fireTime();
}

void KLBackendIMZelvo::beginPeriodicals() {
    networkLost_ = false;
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
    keepAliveTimer_.reset();
}

void KLBackendIMZelvo::pollForNotifications() {
    pollTimer_.reset();
    pollDate_ = os::Clock::shared().now();
    if (messengerService_) {
        messengerService_->requestNotificationsWithMaxCount(settings_.maximumNotificationsPerPoll);
    }
}

void KLBackendIMZelvo::scheduleNextPoll() {
    pollTimer_.reset();
    pollTimer_ = os::RunLoop::main().makeTimerAfter(secondsDuration(pollInterval_), {},
                                                    [this] { pollForNotifications(); });
    if (pollInterval_ <= settings_.pollIntervalGrowthLimit) {
        pollInterval_ += settings_.pollIntervalGrowth;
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
    if (connectionState_ != kKLBackendIMZelvoStateConnected) {
        os::log("KLBackendIMZelvo: a poll ended after the session; no next poll");
        return;
    }
    scheduleNextPoll();
    if (networkLost_) {
        networkCameBack();
    }
}

void KLBackendIMZelvo::networkWentAway() {
    if (networkLost_) {
        return;
    }
    networkLost_ = true;
    os::log("KLBackendIMZelvo: a poll found no network; polling on until one is answered");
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

// The messenger backend while connected: the poll schedule and its resets
// under the manual clock, the keep-alive and the new login before the
// cookies run out, the failed polls, and the push-alert registration.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>

#include <nlohmann/json.hpp>

#include "app/shell/KLAppPreferences.h"
#include "app/shell/KLBackendIMZelvo.h"
#include "app/shell/KLCredentialManagerZelvo.h"
#include "app/webservices/ZMSessionLogger.h"
#include "app/webservices/ZTokenAuth.h"
#include "platform/os/Files.h"
#include "platform/os/Reachability.h"
#include "tests/app/shell/BackendFixture.h"
#include "tests/support/LoopbackHttpServer.h"

namespace {

using testsupport::MessengerStandIn;
using Reply = MessengerStandIn::Reply;
using Strings = std::vector<std::string>;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr const char* kNotifications = "/v1/notifications";
constexpr long kDayInSeconds = 86400;

class KLBackendIMZelvoPollingTest : public testsupport::BackendFixture {
  protected:
    void SetUp() override {
        BackendFixture::SetUp();
        storeCredentials(alice);
    }
    std::shared_ptr<KLAppPreferences> prefs() { return KLAppPreferences::sharedPreferences(); }
    // Waits for the poll under way to end with the next one armed.
    [[nodiscard]] bool pollEnded() {
        return pumpUntil([&] { return backend()->hasPollTimer(); });
    }
    // Seconds until the armed poll.
    double secondsToNextPoll() {
        const auto fire = backend()->pollFireTime();
        return fire ? std::chrono::duration<double>(*fire - clock->now()).count() : -1;
    }
    // Moves the clock to the armed poll, which then starts.
    void runToNextPoll() {
        advance(std::chrono::duration_cast<os::Duration>(
            std::chrono::duration<double>(secondsToNextPoll())));
    }
    // Signs in and waits for the end of the first poll.
    void connect() {
        ASSERT_TRUE(signInAndWait());
        ASSERT_TRUE(pollEnded());
        events.clear();
    }
};

TEST_F(KLBackendIMZelvoPollingTest, WaitsGrowFromFourByTwoToThirty) {
    ASSERT_TRUE(signInAndWait());
    EXPECT_EQ(requestCount(kNotifications), 1u);  // the first poll at once
    std::vector<double> waits;
    for (int poll = 0; poll < 16; ++poll) {
        ASSERT_TRUE(pollEnded());
        waits.push_back(secondsToNextPoll());
        const size_t before = requestCount(kNotifications);
        advance(
            std::chrono::duration_cast<os::Duration>(std::chrono::duration<double>(waits.back())) -
            milliseconds(1));
        EXPECT_TRUE(backend()->hasPollTimer());
        advance(milliseconds(1));
        EXPECT_FALSE(backend()->hasPollTimer());  // a poll under way
        settle();
        EXPECT_EQ(requestCount(kNotifications), before + 1);
    }
    EXPECT_EQ(waits,
              (std::vector<double>{4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 30, 30}));
}

TEST_F(KLBackendIMZelvoPollingTest, ActivityBringsTheNextPollToFourSeconds) {
    connect();
    // Due within 4 s already: left alone.
    EXPECT_DOUBLE_EQ(secondsToNextPoll(), 4);
    backend()->resetPollingScheduleForActivityEvent();
    EXPECT_DOUBLE_EQ(secondsToNextPoll(), 4);
    EXPECT_EQ(backend()->pollInterval(), 6u);

    // Due later: 4 s from now, growing again from there.
    backend()->setPollInterval(20);
    backend()->scheduleNextPoll();
    advance(seconds(1));
    backend()->resetPollingScheduleForActivityEvent();
    EXPECT_DOUBLE_EQ(secondsToNextPoll(), 4);
    EXPECT_EQ(backend()->pollInterval(), 6u);

    // During a poll: no poll is started, the wait after it is 4 s.
    backend()->setPollInterval(20);
    const size_t polls = requestCount(kNotifications) + 1;
    runToNextPoll();
    ASSERT_FALSE(backend()->hasPollTimer());
    backend()->resetPollingScheduleForActivityEvent();
    EXPECT_EQ(backend()->pollInterval(), 4u);
    ASSERT_TRUE(pollEnded());
    EXPECT_EQ(requestCount(kNotifications), polls);
    EXPECT_DOUBLE_EQ(secondsToNextPoll(), 4);
}

TEST_F(KLBackendIMZelvoPollingTest, PushAlertPollsAboutFourSecondsAfterTheLastStart) {
    connect();
    // The last poll started now; the next is 20 s away.
    backend()->setPollInterval(20);
    backend()->scheduleNextPoll();
    advance(milliseconds(1500));
    backend()->didReceiveRemoteNotification({});
    EXPECT_DOUBLE_EQ(secondsToNextPoll(), 2);  // 4 - 1.5, truncated
    EXPECT_EQ(backend()->pollInterval(), 4u);

    // 5 s after the start: a poll at once.
    backend()->setPollInterval(20);
    backend()->scheduleNextPoll();
    advance(milliseconds(3500));
    const size_t polls = requestCount(kNotifications);
    backend()->didReceiveRemoteNotification({});
    EXPECT_FALSE(backend()->hasPollTimer());
    ASSERT_TRUE(pollEnded());
    EXPECT_EQ(requestCount(kNotifications), polls + 1);
    // That poll came early; the interval goes on growing.
    EXPECT_DOUBLE_EQ(secondsToNextPoll(), 22);

    // Within 4 s of the last start, with the next poll due within 4 s: left alone.
    backend()->setPollInterval(4);
    backend()->scheduleNextPoll();
    advance(milliseconds(500));
    backend()->didReceiveRemoteNotification({});
    EXPECT_DOUBLE_EQ(secondsToNextPoll(), 3.5);
    EXPECT_EQ(backend()->pollInterval(), 6u);

    // While disconnected, ignored.
    backend()->signOut(true);
    backend()->didReceiveRemoteNotification({});
    EXPECT_FALSE(backend()->hasPollTimer());
}

TEST_F(KLBackendIMZelvoPollingTest, KeepAliveEveryHourWhileTheCookiesLast) {
    connect();
    const std::string sid = backend()->messengerService()->sessionId();
    advance(seconds(3600));
    settle();
    EXPECT_EQ(requestCount("/v1/session/keepalive"), 1u);
    EXPECT_TRUE(backend()->isConnected());
    EXPECT_EQ(backend()->messengerService()->sessionId(), sid);
    advance(seconds(3600));
    settle();
    EXPECT_EQ(requestCount("/v1/session/keepalive"), 2u);
    EXPECT_EQ(requestCount("/config/pwtoken_login"), 1u);
}

TEST_F(KLBackendIMZelvoPollingTest, CookiesNearExpiryGetAFreshTokenLogin) {
    // Cookies that last 9 days: the first keep-alive finds them too old.
    alice.expiration = 9 * kDayInSeconds;
    standIn->updateAccount(alice);
    connect();
    // The network hands out new cookies at the next token login.
    auto renewed = alice;
    renewed.z = "Z-renewed";
    renewed.t = "T-renewed";
    renewed.expiration = 14 * kDayInSeconds;
    standIn->updateAccount(renewed);

    advance(seconds(3600));
    EXPECT_FALSE(backend()->isConnected());
    ASSERT_TRUE(waitForState(kKLBackendIMZelvoStateConnected));
    settle();
    EXPECT_EQ(requestCount("/v1/session/keepalive"), 0u);
    EXPECT_EQ(requestCount("/config/pwtoken_login"), 2u);  // not the held cookies again
    EXPECT_EQ(prefs()->ztCookies(), (os::Dictionary{{"Z", "Z-renewed"}, {"T", "T-renewed"}}));
    EXPECT_EQ(prefs()->ztCookiesExpirationDate(),
              os::Date::now().addingTimeInterval(14 * kDayInSeconds));
    EXPECT_EQ(backend()->messengerService()->cookies(),
              (os::Dictionary{{"Z", "Z-renewed"}, {"T", "T-renewed"}}));

    // The next hour keeps the session alive as usual.
    advance(seconds(3600));
    settle();
    EXPECT_EQ(requestCount("/v1/session/keepalive"), 1u);
    EXPECT_EQ(requestCount("/config/pwtoken_login"), 2u);
}

TEST_F(KLBackendIMZelvoPollingTest, ExpiredSessionSignsOutWithAnAlert) {
    connect();
    standIn->script(kNotifications, {Reply::error(28)});
    runToNextPoll();
    ASSERT_TRUE(waitForState(kKLBackendIMZelvoStateDisconnected));
    settle();
    EXPECT_EQ(alerts, (Strings{"You have been signed out.||OK"}));
    EXPECT_EQ(events, (Strings{KLConnectorIMZelvoDisconnectedNotification}));
    EXPECT_FALSE(backend()->hasPollTimer());
    EXPECT_FALSE(backend()->hasKeepAliveTimer());
    EXPECT_FALSE(prefs()->ztCookies());
    EXPECT_FALSE(prefs()->sessionInfo());
    EXPECT_TRUE(KLCredentialManagerZelvo::defaultManager()->haveCredentials());
}

TEST_F(KLBackendIMZelvoPollingTest, RefusedCookiesRefreshSilentlyAndTheSessionComesBack) {
    connect();
    standIn->script(kNotifications, {Reply::error(4)});
    runToNextPoll();
    ASSERT_TRUE(waitForState(kKLBackendIMZelvoStateDisconnected));
    settle();
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(events,
              (Strings{KLConnectorIMZelvoDisconnectedNotification + std::string("+refresh")}));
    EXPECT_FALSE(prefs()->ztCookies());
    EXPECT_EQ(KLCredentialManagerZelvo::defaultManager()->state(), kKLCredentialManagerStateIdle);

    // The application signs in again on the next turn: a new token login.
    events.clear();
    ASSERT_TRUE(signInAndWait());
    EXPECT_EQ(requestCount("/config/pwtoken_login"), 2u);
    EXPECT_EQ(events, (Strings{KLConnectorIMZelvoConnectingNotification,
                               KLConnectorIMZelvoConnectedNotification}));
    EXPECT_TRUE(alerts.empty());
}

TEST_F(KLBackendIMZelvoPollingTest, OtherPollFailuresKeepPolling) {
    connect();
    const Reply bad[] = {
        Reply::error(1, 503),                                     // a run of server failures
        Reply{200, "{\"notifications\": [", "application/json"},  // unreadable
        Reply{200, "<html>", "text/html"},
        Reply::error(15),
    };
    for (const Reply& reply : bad) {
        SCOPED_TRACE(reply.body);
        standIn->script(kNotifications, {reply, reply, reply});
        const double wait = secondsToNextPoll();
        runToNextPoll();
        ASSERT_TRUE(pollEnded());
        EXPECT_TRUE(backend()->isConnected());
        EXPECT_DOUBLE_EQ(secondsToNextPoll(), wait + 2);
        standIn->script(kNotifications, {});
    }
    EXPECT_TRUE(alerts.empty());
    EXPECT_TRUE(events.empty());
}

// A poll the server holds until the test lets it go; every poll after
// that is answered at once, with nothing new. The route outlives this
// object (it stays with the stand-in), so what it shares is held by both.
class HeldPolls {
  public:
    explicit HeldPolls(MessengerStandIn& standIn) : state_(std::make_shared<State>()) {
        state_->released = state_->release.get_future().share();
        standIn.handle("GET", "/notifications", MessengerStandIn::Check::None,
                       [state = state_](const MessengerStandIn::ApiRequest&) {
                           ++state->arrived;
                           state->released.wait();
                           return Reply::json({{"responses", nlohmann::ordered_json::array()}});
                       });
    }
    ~HeldPolls() { release(); }
    HeldPolls(const HeldPolls&) = delete;
    HeldPolls& operator=(const HeldPolls&) = delete;

    int arrived() const { return state_->arrived; }
    void release() {
        if (!state_->done) {
            state_->done = true;
            state_->release.set_value();
        }
    }

  private:
    struct State {
        std::promise<void> release;
        std::shared_future<void> released;
        std::atomic<int> arrived{0};
        bool done = false;  // the test's thread only
    };
    std::shared_ptr<State> state_;
};

TEST_F(KLBackendIMZelvoPollingTest, APollUnansweredPastItsLimitLosesTheNetworkUntilOneIsAnswered) {
    connect();
    HeldPolls held(*standIn);
    runToNextPoll();
    ASSERT_TRUE(pumpUntil([&] { return held.arrived() == 1; }));
    const auto limit = std::chrono::duration_cast<os::Duration>(
        std::chrono::duration<double>(KLBackendIMZelvoSettings::kDefaultPollAnswerLimit));
    advance(limit - milliseconds(1));
    EXPECT_TRUE(backend()->isConnected());
    EXPECT_TRUE(events.empty());
    advance(milliseconds(1));
    EXPECT_TRUE(backend()->hasLostTheNetwork());
    EXPECT_FALSE(backend()->isConnected());
    EXPECT_EQ(backend()->connectionState(), kKLBackendIMZelvoStateConnected) << "the session lasts";
    EXPECT_EQ(events, Strings{KLConnectorIMZelvoConnectingNotification});

    // Answered at last: the session is back at once.
    held.release();
    ASSERT_TRUE(pollEnded());
    EXPECT_TRUE(backend()->isConnected());
    EXPECT_EQ(events, (Strings{KLConnectorIMZelvoConnectingNotification,
                               KLConnectorIMZelvoConnectedNotification}));
    // A poll answered in time loses nothing.
    runToNextPoll();
    ASSERT_TRUE(pollEnded());
    advance(limit);
    EXPECT_TRUE(backend()->isConnected());
    EXPECT_EQ(events.size(), 2u);
}

TEST_F(KLBackendIMZelvoPollingTest, WithoutTheNetworkPollsComeEveryFourSeconds) {
    connect();
    // The waits have grown.
    for (int poll = 0; poll < 4; ++poll) {
        runToNextPoll();
        ASSERT_TRUE(pollEnded());
    }
    ASSERT_EQ(secondsToNextPoll(), 12);
    const std::string server = backend()->messengerService()->server();
    backend()->messengerService()->setServer("127.0.0.1:" +
                                             std::to_string(testsupport::unusedLoopbackPort()));
    std::vector<double> waits;
    for (int poll = 0; poll < 4; ++poll) {
        runToNextPoll();
        ASSERT_TRUE(pollEnded());
        EXPECT_TRUE(backend()->hasLostTheNetwork());
        waits.push_back(secondsToNextPoll());
    }
    EXPECT_EQ(waits, (std::vector<double>{4, 4, 4, 4}));
    // Back: the first poll answered connects, and the waits grow again from four.
    backend()->messengerService()->setServer(server);
    waits.clear();
    for (int poll = 0; poll < 3; ++poll) {
        runToNextPoll();
        ASSERT_TRUE(pollEnded());
        EXPECT_TRUE(backend()->isConnected());
        waits.push_back(secondsToNextPoll());
    }
    EXPECT_EQ(waits, (std::vector<double>{4, 6, 8}));
}

TEST_F(KLBackendIMZelvoPollingTest, AReachabilityMonitorLosesAndFindsTheNetwork) {
    static std::atomic<uint32_t> flags{os::kReachabilityFlagsReachable};
    os::Reachability::setProbe([](const std::string&) { return flags.load(); });
    auto monitor = os::Reachability::withHostName("127.0.0.1");
    ASSERT_TRUE(monitor->startNotifier([](os::Reachability&, uint32_t) {}));
    connect();
    // The next poll is far away, as after a quiet while.
    for (int poll = 0; poll < 4; ++poll) {
        runToNextPoll();
        ASSERT_TRUE(pollEnded());
    }
    ASSERT_EQ(secondsToNextPoll(), 12);
    events.clear();

    flags = 0;
    os::Reachability::networkChanged();
    ASSERT_TRUE(pumpUntil([&] { return backend()->hasLostTheNetwork(); }));
    EXPECT_EQ(events, Strings{KLConnectorIMZelvoConnectingNotification});
    EXPECT_LE(secondsToNextPoll(), 4) << "the next poll comes soon";

    // Reachable again: a poll at once, which brings the session back.
    const size_t polls = requestCount(kNotifications);
    flags = os::kReachabilityFlagsReachable;
    os::Reachability::networkChanged();
    ASSERT_TRUE(pumpUntil([&] { return backend()->isConnected(); }));
    EXPECT_EQ(requestCount(kNotifications), polls + 1);
    EXPECT_EQ(events, (Strings{KLConnectorIMZelvoConnectingNotification,
                               KLConnectorIMZelvoConnectedNotification}));
    monitor->stopNotifier();
    os::Reachability::setProbe(nullptr);
}

TEST_F(KLBackendIMZelvoPollingTest, PollEndingAfterTheSessionSchedulesNothing) {
    connect();
    runToNextPoll();
    backend()->signOut(true);  // while the poll is under way
    settle();
    EXPECT_FALSE(backend()->hasPollTimer());
    // A failure then is ignored too.
    backend()->messengerServiceDidFailReceiveNotifications(*backend()->messengerService(),
                                                           ZMService::errorWithCode(28));
    EXPECT_TRUE(alerts.empty());
    EXPECT_FALSE(backend()->hasPollTimer());
}

TEST_F(KLBackendIMZelvoPollingTest, PushRegistration) {
    writeTable("URLs",
               {{ZTokenAuth::defaultLoginServer(), standIn->host()},
                {"rest.messenger.zelvo.com", standIn->host()},
                {"img.msg.zelvo.com", standIn->host()},
                {"https://reports.zelvo.com/upload", "https://" + standIn->host() + "/upload"}});
    connect();
    const std::string log = ZMSessionLogger::sharedLogger()->sessionLogFileName();

    backend()->didRegisterForRemoteNotificationsWithDeviceToken(std::string("\x01\xab", 2));
    settle();
    ASSERT_EQ(requestCount("/v1/alertchannel/apns"), 1u);
    EXPECT_NE(standIn->requestsTo("/v1/alertchannel/apns")[0].body.find("01ab"), std::string::npos);
    EXPECT_NE(os::readFile(log).value_or("").find("Successfully acquired APNS device token\n"),
              std::string::npos);

    backend()->didRegisterForRemoteNotificationsWithDeviceToken("");
    settle();
    ASSERT_EQ(requestCount("/upload"), 1u);
    EXPECT_NE(standIn->requestsTo("/upload")[0].body.find(
                  "Failed to acquire APNS device token: Invalid token; zero bytes"),
              std::string::npos);
    EXPECT_NE(os::readFile(log).value_or("").find(
                  "Failed to acquire APNS device token: Invalid token; zero bytes\n"),
              std::string::npos);

    // The platform's "not available here" is no failure to report.
    backend()->didFailToRegisterForRemoteNotificationsWithError(
        os::Error::make("NSCocoaErrorDomain", 3000, "no push here"));
    settle();
    EXPECT_EQ(requestCount("/upload"), 1u);
    EXPECT_TRUE(backend()->isConnected());
}

}  // namespace

// The account-information service through its function interface, over a
// protocol service (driven by the test) and a scripted SIP server on
// 127.0.0.1 that holds the "billing" subscription.

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/include/st_acctinfo/st_acctinfo.h"
#include "sdk/include/st_protocol/st_protocol.h"
#include "sdk/st_acctinfo/service.h"
#include "sdk/st_acctinfo/system.h"
#include "sdk/zcl/strings.h"
#include "sdk/zcl/sys/settings.h"
#include "tests/sdk/st_protocol/ProtocolTestSupport.h"

namespace {

using prototest::answer;

// What the client was told.
struct Report {
    // The defaults of -1 tell a field that was not filled from a reported 0; `reason` keeps it in
    // notifications.
    int code = -1;
    int reason = -1;                                   // st_acctinfo_cb_subscription_ended
    std::multimap<std::string, std::string> contents;  // st_acctinfo_cb_notification
    std::multimap<std::string, std::string> headers;   // st_acctinfo_cb_notification
};

// Collects reports from the service's callbacks, which may arrive on another thread while the test
// reads, hence the mutex and the copy that reports() returns.
class ReportLog {
  public:
    static void callback(int code, void* data, void* context) {
        auto* log = static_cast<ReportLog*>(context);
        Report r;
        r.code = code;
        // The code decides what `data` points to, so the cast must follow it. A code that is
        // neither of the two is stored with its number alone.
        if (code == st_acctinfo_cb_notification) {
            const auto* custom = static_cast<const tag_zelvo_custom_data*>(data);
            for (int32_t i = 0; i < custom->contents.count; ++i) {
                // Keys and values are copied into the report, which is read long after the
                // callback has returned.
                r.contents.emplace(zcl::pod::copy(custom->contents.data[i].key),
                                   zcl::pod::copy(custom->contents.data[i].value));
            }
            for (int32_t i = 0; i < custom->headers.count; ++i) {
                r.headers.emplace(zcl::pod::copy(custom->headers.data[i].key),
                                  zcl::pod::copy(custom->headers.data[i].value));
            }
        } else if (code == st_acctinfo_cb_subscription_ended) {
            const auto* end = static_cast<const tag_st_acctinfo_end_info*>(data);
            r.reason = end->reason;
            EXPECT_EQ(end->reserved, 0);
        }
        // Locked just for the append; the report is complete by then, so a reader cannot see half
        // of one.
        std::lock_guard<std::mutex> lock(log->mutex_);
        log->reports_.push_back(std::move(r));
    }
    std::vector<Report> reports() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return reports_;
    }
    size_t size() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return reports_.size();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Report> reports_;
};

// A NOTIFY of the billing server within the subscription of `subscribe`.
std::string notify(const sip::Message& subscribe, uint32_t cseq, const std::string& type,
                   const std::string& body) {
    // The subscriber's From, with its tag, becomes the To, and the Call-ID is taken over, which
    // places the request in the subscription's dialog. `cseq` also goes into the branch and
    // Z-Billing-Seq, so successive notifications of one subscription need rising numbers.
    // Content-Length is the body's size in bytes.
    return "NOTIFY sip:alice@127.0.0.1;transport=tcp SIP/2.0\r\n"
           "Via: SIP/2.0/TCP 127.0.0.1:5060;branch=z9hG4bKbilling" +
           std::to_string(cseq) +
           "\r\nFrom: <sip:billing@zelvo.test>;tag=srv\r\nTo: " + subscribe.from()->toString() +
           "\r\nCall-ID: " + subscribe.callId() + "\r\nCSeq: " + std::to_string(cseq) +
           " NOTIFY\r\nEvent: billing\r\nSubscription-State: active\r\nZ-Billing-Seq: " +
           std::to_string(cseq) + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Gives each test a registered protocol service and a server that answers SUBSCRIBE with a status
// the test can set. Account services made with create() are tracked in `accounts_`, and those a
// test has not released itself are released in TearDown.
class AcctInfoTest : public prototest::InterfaceFixture {
  protected:
    void SetUp() override {
        prototest::InterfaceFixture::SetUp();
        make_service();
        // Set before connecting, so the first request already finds the handler.
        server->set_answer([this](const sip::Message& r) -> std::string {
            if (r.method() == sip::Method::Subscribe) {
                std::lock_guard<std::mutex> lock(status_mutex_);
                // The requested Expires is echoed, so 600 asked is 600 granted, and an unsubscribe
                // with 0 gets 0 back.
                return answer(r, subscribe_status_,
                              "Expires: " + std::to_string(r.expires().value_or(0)) + "\r\n");
            }
            // Other requests are accepted with 200. The client's own responses, such as those to a
            // NOTIFY, get an empty string instead of an answer.
            return r.isRequest() ? answer(r, 200) : std::string();
        });
        auto l = login();
        ASSERT_TRUE(st_protocol_register(handle, &l, nullptr));
        ASSERT_TRUE(connect());
        // The tests start once the first notice has come in after registering and connecting.
        ASSERT_TRUE(pump_until_notices(1));
    }

    void TearDown() override {
        // Account services go before the protocol service they were created on, which the base
        // class takes down afterwards. The table check sits between the two because g_Subscribes
        // is global and a leftover record would reach the next test.
        for (tag_service_handle* a : accounts_) {
            EXPECT_EQ(st_acctinfo_release(a), 1);
        }
        EXPECT_EQ(g_Subscribes.size(), 0u) << "every record goes with its service";
        prototest::InterfaceFixture::TearDown();
    }

    void answer_subscribe_with(int status) {
        // The handler reads the status for each SUBSCRIBE, so it has to be set before the request
        // that should meet it.
        std::lock_guard<std::mutex> lock(status_mutex_);
        subscribe_status_ = status;
    }

    // An account service on the protocol service, its callback registered.
    tag_service_handle* create(ReportLog& reports) {
        // The second and third values are the major and minor version; CreationRefusals varies
        // both.
        const tag_st_acctinfo_create_info info{1, 1, 0, handle};
        tag_service_handle* account = st_acctinfo_create(&info);
        EXPECT_NE(account, nullptr);
        if (account != nullptr) {
            // Tracked before the callback is registered, so the service is released even if
            // registering fails.
            accounts_.push_back(account);
            EXPECT_NE(st_acctinfo_register_callback(account, &ReportLog::callback, &reports),
                      nullptr);
        }
        return account;
    }

    // Stops the account service while the protocol service is pumped.
    void stop(tag_service_handle* account) {
        // Stop can wait for the server's answer to the unsubscribe, which reaches the service only
        // while this thread pumps. Calling it here directly would block that pumping, so it runs
        // on a thread of its own.
        auto stopped = std::async(std::launch::async, [account] { st_acctinfo_stop(account); });
        EXPECT_TRUE(pump_until([&] {
            return stopped.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        }));
        // Joins the call and passes on an exception thrown by it.
        stopped.get();
    }

    void release(tag_service_handle* account) {
        EXPECT_EQ(st_acctinfo_release(account), 1);
        // Taken off the list so that TearDown does not release it a second time. The account must
        // come from create(), since erasing a handle that is not found is undefined.
        accounts_.erase(std::find(accounts_.begin(), accounts_.end(), account));
    }

    // Pumps until that many machines have taken the server's acceptance.
    bool accepted(int n) {
        // Counts log lines since the start of the test, so `n` is a running total: two services
        // need accepted(2).
        return pump_until(
            [&] { return count("state_notification_pending: ev_subscribe_ok") >= n; });
    }

    bool pump_until_reports(const ReportLog& reports, size_t n) {
        return pump_until([&] { return reports.size() >= n; });
    }

    // The SIP messages the server received, from `from` on, of one method.
    std::vector<sip::Message> requests(const std::string& method, size_t from = 0) {
        std::vector<sip::Message> out;
        // The size is read once; messages that arrive during the loop are seen by the next call.
        const size_t n = server->messages().size();
        for (size_t i = from; i < n; ++i) {
            sip::Message m = received(i);
            if (m.isRequest() && m.methodName() == method) {
                out.push_back(std::move(m));
            }
        }
        return out;
    }

    // Kept until the services are released in TearDown: a service may still
    // report from its thread after a test body has ended.
    std::deque<ReportLog> logs_;

  private:
    std::mutex status_mutex_;
    int subscribe_status_ = 200;
    std::vector<tag_service_handle*> accounts_;
};

// Follows one subscription through its whole life: request, notifications, refresh and
// unsubscribe, with the SUBSCRIBE count checked at each stage so that a stray extra request would
// show.
TEST_F(AcctInfoTest, SubscribesReportsNotificationsRefreshesAndUnsubscribes) {
    // Set before the service is created; without it the expiry would be 3600.
    zcl::sys::settings("CallService").SetIntValue("LoginKeepAlive", 600);
    ReportLog& reports = logs_.emplace_back();
    tag_service_handle* account = create(reports);
    ASSERT_NE(account, nullptr);
    EXPECT_TRUE(requests("SUBSCRIBE").empty()) << "creating sends nothing";

    st_acctinfo_start(account);
    ASSERT_TRUE(pump_until([&] { return requests("SUBSCRIBE").size() == 1; }));
    // Kept as a copy, because every later notification is built from this request's From and
    // Call-ID.
    const sip::Message subscribe = requests("SUBSCRIBE")[0];
    EXPECT_EQ(subscribe.event(), "billing");
    EXPECT_EQ(subscribe.expires(), 600u);
    ASSERT_TRUE(accepted(1));

    // Balances and an error, each reported with its own lists.
    const std::vector<std::string> bodies = {
        "<billing>\n  <balance currency=\"EUR\">12.50</balance>\n</billing>",
        "<billing>\n  <balance currency=\"EUR\">11.75</balance>\n</billing>",
        "<billing>\n  <error code=\"503\">balance unavailable</error>\n</billing>"};
    for (uint32_t i = 0; i < bodies.size(); ++i) {
        ASSERT_TRUE(
            server->send_raw(notify(subscribe, i + 1, "application/billing+xml", bodies[i])));
        // Waiting for each report before sending the next keeps report i matched to body i, with
        // the sequence number i + 1.
        ASSERT_TRUE(pump_until_reports(reports, i + 1));
    }
    const std::vector<Report> got = reports.reports();
    ASSERT_EQ(got.size(), 3u);
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].code, st_acctinfo_cb_notification);
        // The key is the subtype alone: application/billing+xml arrives as billing+xml. The error
        // body is reported the same way and does not end the subscription.
        EXPECT_EQ(got[i].contents,
                  (std::multimap<std::string, std::string>{{"billing+xml", bodies[i]}}));
        EXPECT_EQ(got[i].headers.count("Z-Billing-Seq"), 1u);
        EXPECT_EQ(got[i].headers.find("Z-Billing-Seq")->second, std::to_string(i + 1));
    }

    // The subscription is renewed before the 600 s run out.
    advance(std::chrono::seconds(539));
    EXPECT_EQ(requests("SUBSCRIBE").size(), 1u);
    advance(std::chrono::seconds(1));
    ASSERT_TRUE(pump_until([&] { return requests("SUBSCRIBE").size() == 2; }));
    const sip::Message refresh = requests("SUBSCRIBE")[1];
    // The same Call-ID with the next CSeq shows a refresh inside the dialog rather than a new
    // subscription.
    EXPECT_EQ(refresh.callId(), subscribe.callId());
    EXPECT_EQ(refresh.cseq(), subscribe.cseq() + 1);
    EXPECT_EQ(refresh.expires(), 600u);
    ASSERT_TRUE(server->send_raw(notify(subscribe, 4, "application/billing+xml", bodies[0])));
    ASSERT_TRUE(pump_until_reports(reports, 4)) << "notifications go on after the refresh";

    // Stopping ends the subscription at the server too.
    stop(account);
    ASSERT_TRUE(pump_until([&] { return requests("SUBSCRIBE").size() == 3; }));
    // An Expires of 0 is how SIP ends a subscription.
    EXPECT_EQ(requests("SUBSCRIBE")[2].expires(), 0u);
    // Still the four notifications: an end the client asked for is not reported back to it.
    EXPECT_EQ(reports.size(), 4u);
    release(account);
    EXPECT_EQ(count("state_unsubscribed: ev_unsubscribe_ok"), 1);
}

TEST_F(AcctInfoTest, RefusedSubscriptionIsReportedOnce) {
    // Has to come before the start, which sends the SUBSCRIBE that is to be refused.
    answer_subscribe_with(403);
    ReportLog& reports = logs_.emplace_back();
    tag_service_handle* account = create(reports);
    st_acctinfo_start(account);
    ASSERT_TRUE(pump_until_reports(reports, 1));
    EXPECT_EQ(reports.reports()[0].code, st_acctinfo_cb_subscription_ended);
    EXPECT_EQ(reports.reports()[0].reason, st_acctinfo_end_subscription_failed);

    // A later start sends nothing; stop is final at once.
    const size_t sent = requests("SUBSCRIBE").size();
    st_acctinfo_start(account);
    stop(account);
    EXPECT_EQ(requests("SUBSCRIBE").size(), sent);
    EXPECT_EQ(reports.size(), 1u);
    // The stop was handled in the unsubscribed state, so there was no unsubscribe to send or wait
    // for.
    EXPECT_EQ(count("state_unsubscribed: stop"), 1);
}

TEST_F(AcctInfoTest, StopBeforeStartAndReleaseLeaveNothingBehind) {
    ReportLog& reports = logs_.emplace_back();
    tag_service_handle* account = create(reports);
    auto* acct = dynamic_cast<st_acctinfo::service*>(zcl::sf::service::from_handle(account));
    ASSERT_NE(acct, nullptr);
    EXPECT_EQ(acct->expires(), 3600) << "LoginKeepAlive absent";
    // The subscription exists from creation on: both the protocol service and the global table
    // know it before anything is sent. The pointer is kept to look it up after the release.
    void* subscription = acct->get_system().subscription();
    ASSERT_NE(service->sub_utl().message_of(subscription), nullptr);
    EXPECT_EQ(g_Subscribes.size(), 1u);

    stop(account);  // final at once
    stop(account);  // and again
    EXPECT_TRUE(requests("SUBSCRIBE").empty());

    // A subscription that never started goes with its service, from the
    // table and from the protocol service alike.
    release(account);
    EXPECT_EQ(g_Subscribes.size(), 0u);
    // The table entry is gone as soon as release returns, but the protocol service drops its side
    // only while pumped, hence the wait.
    EXPECT_TRUE(pump_until([&] { return service->sub_utl().message_of(subscription) == nullptr; }));
    EXPECT_EQ(reports.size(), 0u);
    EXPECT_EQ(st_acctinfo_release(nullptr), 1);
    EXPECT_EQ(count("releasing service"), 2);
    EXPECT_EQ(count("service released"), 2);
}

TEST_F(AcctInfoTest, CreationRefusals) {
    struct Case {
        const char* name;
        tag_st_acctinfo_create_info info;
        const char* logged;
    };
    const std::vector<Case> cases = {
        {"a later major version",
         {1, 2, 0, handle},
         "the required service version is not supported"},
        {"no protocol service", {1, 1, 0, nullptr}, "system::attach_protocol INVALID Parameters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(st_acctinfo_create(&c.info), nullptr);
        EXPECT_GE(count(c.logged), 1);
    }
    // A null record is refused as well and makes the third failure counted below, after the two
    // cases.
    EXPECT_EQ(st_acctinfo_create(nullptr), nullptr);
    EXPECT_EQ(count("service create failed"), 3);
    // A refused creation must not leave a record behind.
    EXPECT_EQ(g_Subscribes.size(), 0u);

    // A minor version of 7 is accepted although the service reports 1.0; the major version
    // decides.
    const tag_st_acctinfo_create_info any_minor{1, 1, 7, handle};
    tag_service_handle* account = st_acctinfo_create(&any_minor);
    EXPECT_NE(account, nullptr);
    // Released directly, since this handle did not come from create() and is not on the fixture's
    // list.
    EXPECT_EQ(st_acctinfo_release(account), 1);

    tag_st_acctinfo_version version{};
    EXPECT_EQ(st_acctinfo_get_version(&version), 1);
    EXPECT_EQ(version.major, 1);
    EXPECT_EQ(version.minor, 0);
}

TEST_F(AcctInfoTest, TwoServicesOnOneProtocolSeeOnlyTheirOwnSubscription) {
    // Both references stay valid while the second log is added, because a deque does not move its
    // elements when it grows at the end. The callbacks hold pointers to these logs.
    ReportLog& first_reports = logs_.emplace_back();
    ReportLog& second_reports = logs_.emplace_back();
    tag_service_handle* first = create(first_reports);
    tag_service_handle* second = create(second_reports);
    EXPECT_EQ(g_Subscribes.size(), 2u);
    st_acctinfo_start(first);
    st_acctinfo_start(second);
    ASSERT_TRUE(pump_until([&] { return requests("SUBSCRIBE").size() == 2; }));
    const std::vector<sip::Message> subscribes = requests("SUBSCRIBE");
    // Different Call-IDs are what lets a notification be matched to one of the two services.
    EXPECT_NE(subscribes[0].callId(), subscribes[1].callId());
    ASSERT_TRUE(accepted(2));

    // Which SUBSCRIBE belongs to which service: the first to report.
    ASSERT_TRUE(server->send_raw(notify(subscribes[0], 1, "application/billing+xml", "<a/>")));
    ASSERT_TRUE(pump_until([&] { return first_reports.size() + second_reports.size() == 1; }));
    // The services may send in either order, so the first SUBSCRIBE need not belong to `first`.
    // Whichever log holds the single report so far is taken as its owner.
    ReportLog& one = first_reports.size() == 1 ? first_reports : second_reports;
    ReportLog& other = first_reports.size() == 1 ? second_reports : first_reports;
    ASSERT_TRUE(server->send_raw(notify(subscribes[1], 1, "application/billing+xml", "<b/>")));
    ASSERT_TRUE(pump_until_reports(other, 1));
    EXPECT_EQ(one.reports()[0].contents.begin()->second, "<a/>");
    EXPECT_EQ(other.reports()[0].contents.begin()->second, "<b/>");
    // The second notification must not have reached the first owner too.
    EXPECT_EQ(one.size(), 1u);

    stop(first);
    stop(second);
    // Two in total means that neither stop added a report to either log.
    EXPECT_EQ(first_reports.size() + second_reports.size(), 2u);
}

}  // namespace

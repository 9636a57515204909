// The SDK manager's measurements of the network, its machine pumped by the
// test over its real services: after a real sign-in to the network
// stand-in, the NAT test against a STUN server on 127.0.0.1 (stored,
// written to the statistics, carried by the next call's creation record),
// what a test that fails or cannot be set up leaves, and the outcome that a
// test replaced by a later sign-in had already queued; the bandwidth
// test against the stand-in's bandwidth-test server at a known rate (code
// 18, the preferences and the statistics), its faults, and a second
// request that replaces the first.
//
// Time: the manual clock. The NAT test's passes are timer steps of its
// network manager, each taken in before the next; the bandwidth server
// lets its time pass at its rate on the same clock.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/os/UserDefaults.h"
#include "sdk/include/zcl/callstat.h"
#include "sdk/p2p/P2PCEStunClient.h"
#include "sdk/zcl/smx/state_machine.h"
#include "sdk/zcl/sys/settings.h"
#include "sdk/zmsdk/out/service.h"
#include "sdk/zmsdk/session_objects/outgoing_session.h"
#include "sdk/zmsdk/system/detectors.h"
#include "sdk/zmsdk/system/fsm.h"
#include "sdk/zmsdk/system/system.h"
#include "tests/sdk/p2p/P2PTestSupport.h"
#include "tests/sdk/p2p/StunServers.h"
#include "tests/tools/network/sip/RegistrationFixture.h"
#include "tools/network/relay/RelayService.h"

namespace {

namespace api = zmsdk::fsm::event::api;
namespace ev = zmsdk::fsm::event;
using machine_type =
    zcl::smx::state_machine<zmsdk::system, zmsdk::fsm::start, zcl::smx::propagate_exception_proc,
                            zcl::smx::ignore_unexpected_events>;

constexpr unsigned int kRate = 8192;  // kilobits per second, both ways

tag_pod_string pod(const std::string& s) {
    return tag_pod_string{static_cast<uint32_t>(s.size()), s.data()};
}

// The client: each report's code and first values.
struct DetectionClient {
    std::string challenge;
    std::vector<std::pair<int, std::vector<uint32_t>>> reports;
    static void callback(void*, int32_t code, void* data, void* context) {
        auto* self = static_cast<DetectionClient*>(context);
        std::vector<uint32_t> values;
        if (code == zmsdk_cb_login_challenge) {
            const auto* text = static_cast<const tag_pod_string*>(data);
            self->challenge =
                text->data != nullptr ? std::string(text->data, text->length) : std::string();
        } else if (code == zmsdk_cb_bandwidth) {
            const auto* r = static_cast<const tag_zmsdk_bandwidth_info*>(data);
            values = {r->success, r->upload, r->download};
        }
        self->reports.emplace_back(code, values);
    }
    std::vector<std::vector<uint32_t>> of(int code) const {
        std::vector<std::vector<uint32_t>> out;
        for (const auto& [c, values] : reports) {
            if (c == code) {
                out.push_back(values);
            }
        }
        return out;
    }
};

std::string key(zmsdk::system& s, int k) {
    std::string text = "<none>";
    callstat_getstats_by_name(s.callstat_handle(), k, text);
    return text;
}

int preference(const char* name) {
    int value = -1;
    zcl::sys::settings(zmsdk::CS_KEY).GetIntValue(name, &value, -1);
    return value;
}

class SystemDetectionTest : public regnet::RegistrationFixture {
  protected:
    void SetUp() override {
        RegistrationFixture::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        pointSdkAtServer();
        network::RelaySettings relay;
        relay.bandwidthRateKbps = kRate;
        relay.pace = [this](os::Duration d) { clock->advance(d); };
        relay_ = std::make_unique<network::RelayService>(nullptr, relay);
        std::string error;
        ASSERT_TRUE(relay_->start(&error)) << error;
    }
    void TearDown() override {
        end();
        if (relay_) {
            relay_->stop();
        }
        RegistrationFixture::TearDown();
    }

    // A manager for alice and its machine, started.
    void make() {
        end();
        zmsdk::create_info_ex info;
        info.settings_user = "alice";
        info.user.login_name = "alice";
        info.user.login_alias = "alice";
        info.work_folder = info.sound_folder = info.cache_folder = root;
        info.client_version = "rIredoRevureviz-2.0.1";
        info.connection_type = zmsdk_connection_lan;
        info.thread_priority = 1;
        info.version_major = 1;
        client_ = DetectionClient();
        system_ = std::make_unique<zmsdk::system>(info, queue_);
        system_->clients().add(&DetectionClient::callback, &client_);
        system_->set_outgoing_factory([this](std::shared_ptr<zmsdk::out::service_create_info> i)
                                          -> std::shared_ptr<zmsdk::out::service> {
            created_.push_back(std::move(i));
            throw std::runtime_error("the call goes no further here");
        });
        machine_ = std::make_unique<machine_type>(queue_);
        machine_->set_system(system_.get());
        machine_->transit();
    }
    void end() {
        machine_.reset();
        if (system_) {
            system_->stop();
            system_.reset();
        }
        queue_.clear();
    }

    // Pumps the services and the machine until `done` (real time bounded).
    bool run(const std::function<bool()>& done) {
        return settle([&] {
            machine_->transit();
            return done();
        });
    }
    // The sign-in through the machine: the challenge answered with the
    // user's cookies, the machine idle.
    void sign_in() {
        queue_.post(api::start());
        ASSERT_TRUE(run([&] { return !client_.challenge.empty(); })) << "no challenge";
        const auto credentials = routes->credentials("alice");
        ASSERT_TRUE(credentials);
        const std::string hash = siptest::crumbHash(credentials->crumb, client_.challenge);
        queue_.post(api::challenge_reply(credentials->z, credentials->t, hash, "", 2));
        ASSERT_TRUE(run([&] { return system_->state_name() == "idle"; })) << "not signed in";
    }
    // Moves the clock in steps of 10 ms, each taken in by the NAT test's
    // network manager, until the test is over (30 s of real time at most).
    bool finish_nat_test() {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (const zmsdk::nat_detector* test = system_->nat_test()) {
            if (std::chrono::steady_clock::now() > limit) {
                return false;
            }
            advance(std::chrono::milliseconds(10));
            if (!p2ptest::syncCycle(*test->client().networkManager())) {
                return false;
            }
            machine_->transit();
        }
        return true;
    }
    // Moves the clock as finish_nat_test does, without pumping the
    // machine, until the log holds `line` (the test's outcome queued).
    bool run_nat_test_unheard(const std::string& line) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        const zmsdk::nat_detector* test = system_->nat_test();
        while (count(line) == 0) {
            if (std::chrono::steady_clock::now() > limit) {
                return false;
            }
            advance(std::chrono::milliseconds(10));
            if (!p2ptest::syncCycle(*test->client().networkManager())) {
                return false;
            }
        }
        // The line is written in the manager's turn that then posts the
        // outcome, which may be a turn after the last one waited for: one
        // more turn of the manager, and the post is done.
        return p2ptest::syncCycle(*test->client().networkManager());
    }
    // The NAT type that the next call's creation record carries.
    P2PCENatType_ next_call_nat_type() {
        tag_zmsdk_call_create_info record{};
        record.call_type = 1;
        const std::string bob = "bob";
        record.remote_identity = pod(bob);
        const size_t before = created_.size();
        queue_.post(
            api::create_outgoing_session(std::make_shared<zmsdk::outgoing_session>(), record));
        machine_->transit();
        EXPECT_EQ(created_.size(), before + 1);
        return created_.empty() ? PNT_Error : created_.back()->nat_type;
    }
    // Posts api::detect_bw and moves the clock until zmsdk_cb_bandwidth (real
    // time bounded): the first step starts the test, later ones (of `step`) are
    // for a server that never answers.
    bool measure(int step_ms) {
        const size_t before = client_.of(zmsdk_cb_bandwidth).size();
        queue_.post(api::detect_bw());
        machine_->transit();
        advance(std::chrono::milliseconds(10));
        return zcltest::eventually([&] {
            machine_->transit();
            if (client_.of(zmsdk_cb_bandwidth).size() > before) {
                return true;
            }
            if (step_ms > 0) {
                advance(std::chrono::milliseconds(step_ms));
            }
            return false;
        });
    }
    void aim_at_the_bandwidth_server() {
        system_->get_settings().CsBwServer = "127.0.0.1";
        system_->get_settings().CsBwPort = static_cast<uint16_t>(relay_->bandwidthPort());
    }

    p2ptest::StundServer stun_;
    std::unique_ptr<network::RelayService> relay_;
    zcl::smx::event_queue queue_;
    std::unique_ptr<zmsdk::system> system_;
    std::unique_ptr<machine_type> machine_;
    DetectionClient client_;
    std::vector<std::shared_ptr<zmsdk::out::service_create_info>> created_;
};

TEST_F(SystemDetectionTest, TheNatTestAfterTheSignInIsStoredWrittenAndCarriedByTheNextCall) {
    ASSERT_TRUE(stun_.ready());
    const std::string answering = "127.0.0.1:" + std::to_string(stun_.port());
    const std::string silent = "127.0.0.1:" + std::to_string(p2ptest::freePort());
    struct Case {
        const char* name;
        std::string server;
        const char* address;  // of the sign-in that starts the test; "" the server's
        P2PCENatType_ type;
        bool over;  // whether the test ends
    };
    const Case cases[] = {
        {"a STUN server that answers", answering, "", PNT_None, true},
        {"no STUN server", silent, "", PNT_Blocked, true},
        // An address not of this device: the test cannot be set up. The
        // sign-in's own test, which it replaces, asks a server that never
        // answers, so that no outcome of it can come first.
        {"a test that cannot be set up", silent, "192.0.2.1", PNT_Blocked, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make();
        system_->get_settings().CsStunServer = c.server;
        ASSERT_NO_FATAL_FAILURE(sign_in());
        EXPECT_EQ(system_->get_settings().CsBwPort, serverPort())
            << "the bandwidth test's port is the SIP server's";
        if (*c.address != '\0') {
            system_->login_success(c.address, serverPort(), 58, 598);
        }
        ASSERT_NE(system_->nat_test(), nullptr);
        if (c.over) {
            ASSERT_TRUE(finish_nat_test());
        } else {
            EXPECT_FALSE(system_->nat_test()->started());
        }
        EXPECT_EQ(system_->nat_type(), c.type);
        EXPECT_EQ(next_call_nat_type(), c.type);
        if (c.type == PNT_Blocked) {
            EXPECT_EQ(system_->nat_address(), "");
            EXPECT_EQ(key(*system_, 7), "<none>");
            EXPECT_EQ(key(*system_, 9), "<none>");
        } else {
            EXPECT_NE(system_->nat_address().find(':'), std::string::npos)
                << "address and port: " << system_->nat_address();
            EXPECT_EQ(key(*system_, 7), std::to_string(c.type));
            EXPECT_EQ(key(*system_, 9), system_->nat_address());
            EXPECT_EQ(count("type=[" + std::to_string(c.type) + "], addr=[" +
                            system_->nat_address() + "]"),
                      1);
        }
        // A sign-out ends a test that is still under way.
        system_->logout();
        EXPECT_EQ(system_->nat_test(), nullptr);
    }
}

TEST_F(SystemDetectionTest, AnOutcomeQueuedByAReplacedNatTestIsDropped) {
    ASSERT_TRUE(stun_.ready());
    struct Case {
        const char* name;
        // Queues the first test's outcome (the machine not pumped meanwhile).
        std::function<bool(uint64_t first)> queue_outcome;
    };
    const Case cases[] = {
        {"its result, found against a STUN server that answers",
         [this](uint64_t first) {
             return run_nat_test_unheard("NAT test " + std::to_string(first) + " over");
         }},
        {"its failure",
         [this](uint64_t first) {
             queue_.post(ev::nat_type_detection_error(first));
             return true;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case needs the first test under way once signed in. The STUN
        // server on loopback answers within microseconds, so the test can
        // end, and its outcome be handled, in the very turn of the machine
        // that finished the sign-in: such a sign-in is made again.
        for (int attempt = 0; attempt < 20; ++attempt) {
            make();
            system_->get_settings().CsStunServer = "127.0.0.1:" + std::to_string(stun_.port());
            ASSERT_NO_FATAL_FAILURE(sign_in());
            if (system_->nat_test() != nullptr) {
                break;
            }
        }
        ASSERT_NE(system_->nat_test(), nullptr);
        const uint64_t first = system_->nat_test()->test();
        ASSERT_TRUE(c.queue_outcome(first)) << "the first test did not end";
        ASSERT_FALSE(queue_.is_empty());
        // A sign-in from another address replaces the test; the one it
        // starts cannot be set up there, so it stays without an outcome.
        system_->login_success("192.0.2.1", serverPort(), 58, 598);
        ASSERT_NE(system_->nat_test(), nullptr);
        const uint64_t second = system_->nat_test()->test();
        EXPECT_NE(second, first);
        const std::string dropped =
            "the result of NAT test " + std::to_string(first) + " is dropped";
        const int dropped_before = count(dropped);
        machine_->transit();
        ASSERT_NE(system_->nat_test(), nullptr) << "the test under way was ended";
        EXPECT_EQ(system_->nat_test()->test(), second);
        EXPECT_EQ(system_->nat_type(), PNT_Blocked);
        EXPECT_EQ(system_->nat_address(), "");
        EXPECT_EQ(key(*system_, 7), "<none>");
        // The first test itself may have ended meanwhile: its own outcome
        // is dropped as well.
        EXPECT_GE(count(dropped), dropped_before + 1);
        system_->logout();
    }
}

TEST_F(SystemDetectionTest, TheBandwidthAtAKnownRateGoesToTheClientThePreferencesAndTheStatistics) {
    make();
    aim_at_the_bandwidth_server();
    ASSERT_TRUE(measure(0));
    EXPECT_EQ(client_.of(zmsdk_cb_bandwidth),
              (std::vector<std::vector<uint32_t>>{{1, kRate, kRate}}));
    EXPECT_EQ(system_->bandwidth_test(), nullptr);
    EXPECT_EQ(preference("UploadBW"), int(kRate));
    EXPECT_EQ(preference("DownloadBW"), int(kRate));
    EXPECT_EQ(key(*system_, 4), std::to_string(kRate));
    EXPECT_EQ(key(*system_, 3), std::to_string(kRate));
    EXPECT_EQ(count("UploadBW=" + std::to_string(kRate) + ", DownloadBW=" + std::to_string(kRate)),
              1);
}

TEST_F(SystemDetectionTest, AServerThatFailsTheTestChangesNothingButTheClientHears) {
    for (const network::RelayFault fault :
         {network::RelayFault::Silent, network::RelayFault::Truncated}) {
        SCOPED_TRACE(fault == network::RelayFault::Silent ? "silent" : "truncated");
        make();
        aim_at_the_bandwidth_server();
        const std::string upload = key(*system_, 4);
        const std::string download = key(*system_, 3);
        relay_->setFault(fault);
        ASSERT_TRUE(measure(500));
        EXPECT_EQ(client_.of(zmsdk_cb_bandwidth), (std::vector<std::vector<uint32_t>>{{0, 0, 0}}));
        EXPECT_EQ(preference("UploadBW"), -1) << "nothing written";
        EXPECT_EQ(preference("DownloadBW"), -1);
        EXPECT_EQ(key(*system_, 4), upload);
        EXPECT_EQ(key(*system_, 3), download);
        EXPECT_EQ(system_->bandwidth_test(), nullptr);
    }
}

TEST_F(SystemDetectionTest, ASecondRequestEndsTheFirstTestWhichReportsNothing) {
    make();
    aim_at_the_bandwidth_server();
    relay_->setFault(network::RelayFault::Silent);
    queue_.post(api::detect_bw());
    machine_->transit();
    advance(std::chrono::milliseconds(10));
    ASSERT_TRUE(zcltest::eventually([&] { return relay_->uploads() == 1; }))
        << "the first test is waiting for its answer";
    relay_->setFault(network::RelayFault::None);
    ASSERT_TRUE(measure(0));
    machine_->transit();
    EXPECT_EQ(client_.of(zmsdk_cb_bandwidth),
              (std::vector<std::vector<uint32_t>>{{1, kRate, kRate}}));
    EXPECT_EQ(relay_->uploads(), 2);
}

}  // namespace

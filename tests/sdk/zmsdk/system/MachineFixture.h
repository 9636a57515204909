#pragma once
// The SDK manager's machine over doubles of its components
// (FakeSignalling), pumped on the test's thread under the manual clock:
// its manager's other parts recorded (RecordingOps), its client recorded
// (Client), and the way to drive it from its start to any state (go()).
//
//   TEST_F(MachineTest, ...) {
//       go("idle");
//       post(ev::streg::network_error(1));   // handled at once
//       wait(10ms);                          // the timers' events too
//       EXPECT_EQ(state(), "login");
//   }

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "sdk/include/zcl/pod.h"
#include "sdk/zcl/smx/state_machine.h"
#include "sdk/zcl/strings.h"
#include "sdk/zmsdk/system/client_records.h"
#include "sdk/zmsdk/system/fsm.h"
#include "sdk/zmsdk/system/system.h"
#include "sdk/zmsdk/system/system_operations.h"
#include "tests/sdk/zcl/ZclTestSupport.h"
#include "tests/sdk/zmsdk/system/FakeSignalling.h"

namespace machinetest {

namespace ev = zmsdk::fsm::event;
namespace api = zmsdk::fsm::event::api;

using machine_type =
    zcl::smx::state_machine<zmsdk::system, zmsdk::fsm::start, zcl::smx::propagate_exception_proc,
                            zcl::smx::ignore_unexpected_events>;

// A call whose stop is only recorded; what is posted to it stays queued.
class FakeSession final : public zmsdk::session_base {
  public:
    explicit FakeSession(int kind = outgoing) : kind(kind) {}
    int get_type() const override { return kind; }
    zcl::smx::event_queue* get_service_queue() override { return &queue; }
    void* get_system_pointer() const override { return nullptr; }
    bool is_pstn_session() const override { return false; }
    void start_session() override { queue.post(api::start()); }
    void stop_session() override { stops++; }
    bool is_stopped() const override { return stops > 0; }
    bool recorded_release(int& reason) const override {
        reason = recorded;
        return recorded >= 0;
    }
    std::string get_conference_id() const override { return conference; }

    // The ids of what was posted to the call, taken off its queue.
    std::vector<int> received() {
        std::vector<int> ids;
        while (auto* holder = queue.pop()) {
            ids.push_back(holder->id);
            delete holder;
        }
        return ids;
    }

    int kind;
    int recorded = -1;       // the release reason its machine recorded; -1 none
    std::string conference;  // a conference's id
    zcl::smx::event_queue queue;
    int stops = 0;
};

// The manager's other parts, recorded; sessions stop when told to unless
// `sessions_hang`.
struct RecordingOps : zmsdk::system_operations {
    std::vector<std::string> calls;
    bool sessions_hang = false;
    zmsdk::local_from_end_point from;
    bool signed_in = false;
    std::string conference_id;
    zmsdk::session_ptr next_incoming;
    std::vector<zmsdk::in::pending_call_ptr> services;

    void setup_outgoing_session(zmsdk::system&, const api::create_outgoing_session&,
                                const zmsdk::local_from_end_point& f, bool in) override {
        calls.push_back("setup_outgoing_session");
        from = f;
        signed_in = in;
    }
    void setup_conference_session(zmsdk::system&, const api::create_conf_session& e,
                                  const zmsdk::local_from_end_point& f, bool in) override {
        calls.push_back("setup_conference_session");
        from = f;
        signed_in = in;
        conference_id = e.conference_id;
    }
    zmsdk::session_ptr make_incoming_session(zmsdk::system&,
                                             const zmsdk::in::pending_call_ptr& service) override {
        calls.push_back("make_incoming_session");
        services.push_back(service);  // as the call's session would hold it
        return next_incoming;
    }
    void setup_incoming_session(zmsdk::system& s, const zmsdk::session_ptr& session) override {
        calls.push_back("setup_incoming_session");
        s.sessions().emplace(session.get(), session);
    }
    void destroy_session(zmsdk::system& s, zmsdk::session_base* session, bool verify) override {
        calls.push_back(verify ? "destroy_session verified" : "destroy_session");
        if (!sessions_hang) {
            zmsdk::system_operations::destroy_session(s, session, verify);
        }
    }
    void save_snapshot(zmsdk::system&, const ev::rmch::video_snapshot&) override {
        calls.push_back("save_snapshot");
    }
};

// What the client was told, in order.
struct Client {
    struct Report {
        void* session;
        int code;
        std::vector<int32_t> values;  // the record's 32-bit values
        std::string text;             // code 2, 20, 21: the record's text
        bool operator==(const Report&) const = default;
        friend void PrintTo(const Report& r, std::ostream* out) {
            *out << "{" << r.session << ", code " << r.code << ", {";
            for (int32_t v : r.values) {
                *out << v << ",";
            }
            *out << "}, \"" << r.text << "\"}";
        }
    };
    std::vector<std::pair<int, int32_t>> codes;  // code, first value (0 for records)
    std::vector<Report> reports;
    const void* snapshot_data = nullptr;  // code 23's pixels
    // Called inside each callback, while its record is valid.
    std::function<void(int code, void* data)> on_report;

    static void callback(void* session, int32_t code, void* data, void* context) {
        auto* self = static_cast<Client*>(context);
        const auto* v = static_cast<const int32_t*>(data);
        const bool value = code == 1 || code == 3;
        self->codes.emplace_back(code, value ? v[0] : 0);
        Report r{session, code, {}, {}};
        switch (code) {
            case 1:
            case 3:
                r.values.assign(v, v + 1);
                break;
            case 5: {
                const auto* st = static_cast<const tag_zmsdk_call_status_info*>(data);
                r.values = {st->status, st->media != nullptr, st->release != nullptr};
                break;
            }
            case 13:
            case 14:
            case 15:
                r.values = {*static_cast<const uint8_t*>(data)};
                break;
            case 4:
                r.values.assign(v, v + 2);
                break;
            case 12:
                r.values.assign(v, v + 4);
                break;
            case 16:
            case 17:
                r.values.assign(v, v + 1);
                break;
            case 6:
                r.values.assign(v, v + 3);
                break;
            case 19:
                r.values.assign(v, v + 2);
                break;
            case 22:
                r.values.assign(v, v + 4);
                break;
            case 2:
            case 8:
            case 10:
            case 11:
            case 20:
            case 21:
                r.text = zcl::pod::copy(*static_cast<const tag_pod_string*>(data));
                break;
            case 23: {
                const auto* s = static_cast<const tag_zmsdk_snapshot_info*>(data);
                r.values = {s->pixel_format, s->first, s->second, s->length};
                self->snapshot_data = s->data;
                break;
            }
            default:
                break;
        }
        self->reports.push_back(r);
        if (self->on_report) {
            self->on_report(code, data);
        }
    }
};

class MachineFixture : public zcltest::ZclFixture {
  public:
    void SetUp() override {
        ZclFixture::SetUp();
        configureLog(0, 2, 8 * 1024 * 1024);
        make();
    }
    void TearDown() override {
        machine.reset();
        system.reset();
        ZclFixture::TearDown();
    }

    void make(int proxy_type = 0) {
        machine.reset();
        system.reset();
        zmsdk::create_info_ex info;
        info.user.login_name = "alice";
        info.connection_type = zmsdk_connection_lan;
        info.proxy.proxy_type = proxy_type;
        system = std::make_unique<zmsdk::system>(info, queue, fake.functions());
        auto recording = std::make_unique<RecordingOps>();
        ops = recording.get();
        system->set_operations(std::move(recording));
        client = Client();
        system->clients().add(&Client::callback, &client);
        system->get_settings().set_relogin_random([this] { return random; });
        machine = std::make_unique<machine_type>(queue);
        machine->set_system(system.get());
        machine->transit();
    }

    template <class E>
    void post(const E& e, zcl::smx::priority p = zcl::smx::priority::normal) {
        queue.post(e, p);
        machine->transit();
    }
    // Moves the clock on; what the timers post is handled.
    void wait(os::Duration d) {
        advance(d);
        machine->transit();
    }
    const std::string& state() const { return system->state_name(); }

    // A call the manager tracks.
    std::shared_ptr<FakeSession> track(int kind = zmsdk::session_base::outgoing) {
        auto session = std::make_shared<FakeSession>(kind);
        system->sessions().emplace(session.get(), session);
        return session;
    }

    // Drives the machine from start to `target`.
    void go(const std::string& target) {
        const std::function<void()> steps[] = {
            [&] { post(api::start()); },
            [&] { post(ev::streg::authenticating("\"n1\"")); },
            [&] { post(api::challenge_reply("z", "t", "crumb", "", 2)); },
            [&] { post(ev::streg::login_ok("192.0.2.10", 5061, 58, 598)); },
        };
        if (target == "start") {
            return;
        }
        if (target == "shutdown" || target == "final") {
            ops->sessions_hang = true;
            (void)track();
            post(api::stop());
            if (target == "final") {
                post(api::stop());
            }
            return;
        }
        if (target == "fatal_error") {
            post(api::start());
            post(ev::fatal_error("a test's failure"));
            return;
        }
        const auto upto = [&](int n) {
            for (int i = 0; i < n; ++i) {
                steps[i]();
            }
        };
        if (target == "login") {
            upto(1);
        } else if (target == "challenge_reply") {
            upto(2);
        } else if (target == "authenticate") {
            upto(3);
        } else if (target == "idle") {
            upto(4);
        } else {
            upto(1);
            post(ev::streg::login_failed(7));
            if (target == "relogin_timeout") {
                post(ev::streg::logout_ok());
            }
        }
        ASSERT_EQ(state(), target);
    }

    systemtest::FakeSignalling fake;
    zcl::smx::event_queue queue;
    std::unique_ptr<zmsdk::system> system;
    std::unique_ptr<machine_type> machine;
    RecordingOps* ops = nullptr;
    Client client;
    double random = 1.0;
};

inline const char* const kStates[] = {"start", "login",      "challenge_reply", "authenticate",
                                      "idle",  "relogin",    "relogin_timeout", "shutdown",
                                      "final", "fatal_error"};

// A call-create record for the texts given.
inline tag_zmsdk_call_create_info call_record(int call_type, const char* identity,
                                              const char* caller_id, const char* callee) {
    tag_zmsdk_call_create_info record{};
    record.call_type = call_type;
    record.local_identity = {static_cast<uint32_t>(std::strlen(identity)), identity};
    record.caller_id_number = {static_cast<uint32_t>(std::strlen(caller_id)), caller_id};
    record.remote_identity = {static_cast<uint32_t>(std::strlen(callee)), callee};
    return record;
}

}  // namespace machinetest

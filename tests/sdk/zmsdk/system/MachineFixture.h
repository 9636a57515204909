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
                                const zmsdk::local_from_end_point& f, bool in) override;
    void setup_conference_session(zmsdk::system&, const api::create_conf_session& e,
                                  const zmsdk::local_from_end_point& f, bool in) override;
    zmsdk::session_ptr make_incoming_session(zmsdk::system&,
                                             const zmsdk::in::pending_call_ptr& service) override;
    void setup_incoming_session(zmsdk::system& s, const zmsdk::session_ptr& session) override;
    void destroy_session(zmsdk::system& s, zmsdk::session_base* session, bool verify) override;
    void save_snapshot(zmsdk::system&, const ev::rmch::video_snapshot&) override;
};

// What the client was told, in order.
struct Client {
    struct Report {
        void* session;
        int code;
        std::vector<int32_t> values;  // the record's 32-bit values
        // zmsdk_cb_login_challenge, zmsdk_cb_remote_message,
        // zmsdk_cb_call_forward: the record's text.
        std::string text;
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
    const void* snapshot_data = nullptr;  // zmsdk_cb_video_snapshot's pixels
    // Called inside each callback, while its record is valid.
    std::function<void(int code, void* data)> on_report;

    static void callback(void* session, int32_t code, void* data, void* context);
};

// The machine's type is named only in MachineFixture.cpp: its states'
// handlers are instantiated there once, not in every test file that uses
// the fixture; the tests drive it through the base's transit().
class MachineFixture : public zcltest::ZclFixture {
  public:
    MachineFixture();
    ~MachineFixture() override;

    void SetUp() override;
    void TearDown() override;

    void make(int proxy_type = 0);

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
    void go(const std::string& target);

    systemtest::FakeSignalling fake;
    zcl::smx::event_queue queue;
    std::unique_ptr<zmsdk::system> system;
    std::unique_ptr<zcl::smx::state_machine_base> machine;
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

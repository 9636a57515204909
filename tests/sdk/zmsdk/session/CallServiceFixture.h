#pragma once
// What the tests of a call's service (the incoming and the outgoing call's)
// share: calltest::CallServiceFixture<Service, Info> holds one call's
// service with its machine pumped by the test (thread priority 0), its SIP
// session the scripted session-service double, its streams scripted, its
// signals recorded, the log written (the wiring is read from it) and the
// process clock the manual clock. A call's own fixture makes the create
// record and hands it to open():
//
//   class InCallFixture : public calltest::CallServiceFixture<
//                             zmsdk::in::service, const zmsdk::in::service_create_info> {
//       void make() { open(std::make_shared<...>(...)); }
//   };
//
// calltest::CallUpdateFixture<Fixture> puts such a fixture into the terms
// of the update scenarios every call machine runs (tests/support/
// UpdateScenarios.h). One thread only.

#include <chrono>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/include/zcl/extension_data.h"
#include "sdk/zmsdk/common/api_events.h"
#include "sdk/zmsdk/common/events.h"
#include "sdk/zmsdk/common/media_records.h"
#include "sdk/zmsdk/common/session_update_info.h"
#include "sdk/zmsdk/common/sts_events.h"
#include "tests/sdk/zcl/ZclTestSupport.h"
#include "tests/support/ScriptedSessionService.h"
#include "tests/support/ScriptedStreams.h"
#include "tests/support/SignalRecorder.h"
#include "tests/support/UpdateScenarios.h"

namespace calltest {

namespace ev = zmsdk::fsm::event;
namespace api = zmsdk::fsm::event::api;
namespace sts = zmsdk::fsm::event::sts;
namespace streg = zmsdk::fsm::event::streg;
namespace rmnet = zmsdk::fsm::event::rmnet;

zmsdk::media_info_ptr audio();
zmsdk::media_info_ptr video();
zmsdk::media_info_list list(std::initializer_list<zmsdk::media_info_ptr> media);
// A media connection entry of the peer.
zmsdk::media_connection_info entry(tag_st_media_type type,
                                   tag_st_media_sendrecv_type mode = st_media_sendrecv);
// A reply of the peer with these media and custom headers ("name: text" pairs).
zmsdk::session_event_mid_session reply(
    std::initializer_list<tag_st_media_type> media,
    std::initializer_list<std::pair<const char*, const char*>> headers = {});
// The allocation's answer with one token.
sts::allocation_info allocation(const std::string& server = "");

template <class Service, class Info>
class CallServiceFixture : public zcltest::ZclFixture {
  protected:
    void SetUp() override {
        zcltest::ZclFixture::SetUp();
        configureLog(0, 2, 64 << 20);
    }
    void TearDown() override {
        call.reset();
        zcltest::ZclFixture::TearDown();
    }

    // The call's service for `record`, its signals recorded; not yet pumped.
    void open(std::shared_ptr<Info> record) {
        info = std::move(record);
        call = std::make_unique<Service>(info, service.functions(), &maker);
        ASSERT_NE(call->register_callback(&testsupport::SignalRecorder::callback, &seen), nullptr);
    }

    template <class E>
    void post(const E& e) {
        call->get_queue().post(e);
    }
    template <class E>
    void run(const E& e) {
        post(e);
        pumpCall();
    }
    void pumpCall() { call->pump_messages(); }
    // Moves the manual clock on and lets the call handle what fell due.
    void advanceMs(int ms) {
        advance(std::chrono::milliseconds(ms));
        pumpCall();
    }
    // The client's media for the call, committed.
    void setMedia(std::initializer_list<zmsdk::media_info_ptr> media) {
        for (const auto& m : media) {
            run(api::set_media(nullptr, true, m));
        }
        run(api::update_media(nullptr, api::update_media::kind_change));
    }
    // Both components of every stream made so far report a candidate (or none).
    void reportAll(bool found = true) {
        for (const auto& s : maker.made()) {
            testsupport::reportCandidates(call->get_queue(), *s, found);
        }
        pumpCall();
    }

    auto& sys() { return call->get_system(); }
    std::string state() { return sys().state_name(); }
    // The SIP session's requests, in order (names).
    std::vector<std::string> sip() const {
        std::vector<std::string> out;
        for (const auto& r : requests()) {
            out.push_back(r.function);
        }
        return out;
    }
    std::vector<testsupport::SessionRequest> requests() const {
        return service.requests(service.last());
    }
    // From a connected call with one audio stream, the road into an update
    // state of its machine: the peer's update with video presented,
    // accepted and allocated, or the client's own video update allocated
    // and the peer ringing or in progress.
    void driveUpdate(const std::string& target) {
        if (target == "presenting_remote_update" || target == "wait_remote_update_allocation" ||
            target == "accepting_remote_update") {
            run(sts::remote_update(reply({st_media_audio, st_media_video})));
            if (target == "presenting_remote_update") {
                return;
            }
            run(api::accept_update(list({audio(), video()})));
            if (target == "wait_remote_update_allocation") {
                return;
            }
            run(allocation());
            return;
        }
        run(api::set_media(nullptr, true, video()));
        run(api::update_media(nullptr, api::update_media::kind_change));
        if (target == "wait_update_allocation") {
            return;
        }
        run(allocation());
        if (target == "updating_ringing") {
            run(sts::update_ringing());
        } else if (target == "updating_progress") {
            run(sts::update_progress());
        }
    }
    std::vector<int> statuses() const { return seen.values(0); }
    std::vector<int> infos() const { return seen.values(1); }
    testsupport::ScriptedStream& stream(size_t i = 0) { return *maker.made().at(i); }

    testsupport::ScriptedSessionService service;
    testsupport::ScriptedStreamMaker maker;
    testsupport::SignalRecorder seen;
    std::shared_ptr<Info> info;
    std::unique_ptr<Service> call;
};

// A call's fixture in the terms of the update scenarios: an established
// call with one running audio stream, holds and the peer's answers, and
// the SIP requests since the call was established.
template <class Fixture>
class CallUpdateFixture : public Fixture {
  public:
    // An established call with one running audio stream, nothing recorded.
    void establish() {
        this->driveTo("connect_ack");
        this->stream().set_connected(true);
        run(api::connect_ack(nullptr));
        ASSERT_EQ(state(), "connected");
        mark_ = this->requests().size();
        this->seen.clear();
    }
    template <class E>
    void run(const E& e) {
        Fixture::run(e);
    }
    void run() { this->pumpCall(); }
    using Fixture::infos;
    using Fixture::state;
    using Fixture::stream;
    using Fixture::sys;
    std::vector<int> values(int code) const { return this->seen.values(code); }
    void advance_ms(int ms) { this->advance(std::chrono::milliseconds(ms)); }
    bool update_open() { return this->sys().current_update() != nullptr; }
    void refuse_allocations() { this->service.refuseRequests("get_allocation_info", true); }
    void connection_up() {
        run(rmnet::connection_status(&stream(), false, zmsdk::remote_status{0, "", 0}));
    }
    void hold() {
        run(api::hold());
        run(sts::update_ok(peer(st_media_recvonly)));
        this->seen.clear();
    }
    static zmsdk::session_update_info peer(tag_st_media_sendrecv_type mode,
                                           const char* invite = nullptr, bool withVideo = false) {
        zmsdk::session_update_info e;
        e.media.add(entry(st_media_audio, mode));
        if (withVideo) {
            e.media.add(entry(st_media_video, st_media_sendrecv));
        }
        if (invite != nullptr) {
            EXPECT_TRUE(e.headers.set(std::string(invite), ZEXT_CALL_INVITE));
        }
        return e;
    }
    // The SIP requests since the call was established, allocations left out.
    std::vector<std::string> scenario_sip() const {
        std::vector<std::string> out;
        const auto all = this->requests();
        for (size_t i = mark_; i < all.size(); ++i) {
            if (all[i].function != "get_allocation_info") {
                out.push_back(all[i].function);
            }
        }
        return out;
    }

  private:
    size_t mark_ = 0;
};

// Runs the scenario on an established call and checks where it ends: the
// machine's state, the signals, the SIP requests, the holds, the update
// ended and the media committed.
template <class Fixture>
void runScenario(Fixture& f, const testsupport::UpdateScenario<Fixture>& s) {
    ASSERT_NO_FATAL_FAILURE(f.establish());
    s.drive(f);
    EXPECT_EQ(f.state(), s.state);
    EXPECT_EQ(f.infos(), s.infos);
    EXPECT_EQ(f.values(zmsdk::signal_session_state), s.states);
    EXPECT_EQ(f.scenario_sip(), s.sip);
    EXPECT_EQ(f.sys().local_hold, s.local_hold);
    EXPECT_EQ(f.sys().remote_hold, s.remote_hold);
    EXPECT_EQ(f.sys().current_update(), nullptr) << "the update was not ended";
    EXPECT_TRUE(f.sys().media_committed());
}

}  // namespace calltest

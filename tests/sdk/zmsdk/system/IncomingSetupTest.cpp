// The manager's incoming calls: the first events a new incoming call finds in
// its queue, the relay server an INVITE may name, the dispatch to a connected
// conference, the conference ids, and an incoming call taken in idle over its
// real service (the SIP session a scripted double): the client's
// zmsdk_cb_incoming_call with the call's handle, the session's registration,
// the SIP session told to ring once the client lets it.

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sdk/zmsdk/in/incoming_record.h"
#include "sdk/zmsdk/in/service.h"
#include "sdk/zmsdk/session_objects/incoming_session.h"
#include "tests/sdk/zmsdk/in/InviteRecord.h"
#include "tests/sdk/zmsdk/system/MachineFixture.h"
#include "tests/support/ScriptedSessionService.h"
#include "tests/support/ScriptedStreams.h"

namespace {

using namespace machinetest;
using ids = std::vector<int>;

// The record of an INVITE offering `media`, naming `relay` and `conference`.
std::shared_ptr<zmsdk::in::service_create_info> incoming_record(
    std::initializer_list<tag_st_media_type> media, const std::string& relay = "",
    const std::string& conference = "", tag_pod_thread_priority priority = 1) {
    static int sip_session = 0;
    zmsdk::remote_from_point from;
    from.kind = 1;
    from.number = "bob";
    zmsdk::remote_to_point to;
    to.kind = 1;
    to.number = "alice";
    zmsdk::media_connection_list offer;
    for (const tag_st_media_type type : media) {
        zmsdk::media_connection_info entry(type);
        entry.mode = st_media_sendrecv;
        entry.address = "127.0.0.1";
        entry.port = 5000;
        offer.add(entry);
    }
    rmp::custom_params custom;
    if (!conference.empty()) {
        EXPECT_TRUE(custom.headers.set(conference, "Z-Conf-Info", "conf-id"));
    }
    return std::make_shared<zmsdk::in::service_create_info>(nullptr, priority, from, to,
                                                            &sip_session, offer, custom, "", relay,
                                                            "Zelvo Voice, 2.0", false, false, 0);
}

class IncomingSetupTest : public MachineFixture {
  protected:
    void SetUp() override {
        MachineFixture::SetUp();
        system->set_incoming_factory([this](std::shared_ptr<zmsdk::in::service_create_info> info) {
            made.push_back(info);
            return std::make_shared<zmsdk::in::service>(std::move(info), sip.functions(), &maker);
        });
    }
    void TearDown() override {
        system->sessions().clear();
        MachineFixture::TearDown();
    }
    std::shared_ptr<FakeSession> conference(const std::string& id, int status) {
        auto session = track(zmsdk::session_base::conference);
        session->conference = id;
        session->last_status = status;
        return session;
    }
    zmsdk::in::pending_call_ptr pending(std::shared_ptr<zmsdk::in::service_create_info> record) {
        return std::make_shared<zmsdk::in::pending_call>(std::move(record),
                                                         [](tag_service_handle*, void*, short) {});
    }

    testsupport::ScriptedSessionService sip;
    testsupport::ScriptedStreamMaker maker;
    std::vector<std::shared_ptr<zmsdk::in::service_create_info>> made;
};

TEST_F(IncomingSetupTest, ANewIncomingCallFindsItsFirstEventsInOrder) {
    const int devices = api::set_default_devices::id;
    const int settings = ev::update_settings::id;
    struct Case {
        const char* name;
        std::initializer_list<tag_st_media_type> offer;
        ids expected;
    };
    const Case cases[] = {
        {"audio and video offered",
         {st_media_audio, st_media_video},
         {api::start::id, settings, devices, devices, api::set_media::id, api::set_media::id,
          api::update_media::id, api::set_ringing_info::id}},
        {"no medium the SDK carries",
         {},
         {api::start::id, settings, devices, devices, api::set_ringing_info::id}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = std::make_shared<FakeSession>(zmsdk::session_base::incoming);
        system->start_incoming_session(session, *incoming_record(c.offer));
        EXPECT_EQ(system->sessions().count(session.get()), 1u);
        EXPECT_EQ(session->received(), c.expected);
    }
    EXPECT_EQ(count("** setup_incoming_session: empty media info list"), 1);
}

// The relay server an INVITE names is outside input: it replaces the
// call's only when it is the configured one or a host of its domain.
TEST_F(IncomingSetupTest, TheInvitesRelayServerIsTakenOnlyWithinTheConfiguredDomain) {
    system->get_settings().CsTurnServer = "relay.zelvo.example";
    struct Case {
        const char* named;
        const char* used;
    };
    const Case cases[] = {
        {"", "relay.zelvo.example"},
        {"relay.zelvo.example", "relay.zelvo.example"},
        {"relay7.zelvo.example", "relay7.zelvo.example"},
        {"relay.attacker.example", "relay.zelvo.example"},
        {"zelvo.example.attacker.example", "relay.zelvo.example"},
        {"198.51.100.7", "relay.zelvo.example"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        const auto record = incoming_record({st_media_audio}, c.named);
        EXPECT_EQ(system->incoming_settings(*record).CsTurnServer, c.used);
    }
    EXPECT_EQ(system->get_settings().CsTurnServer, "relay.zelvo.example");
    EXPECT_EQ(count("the call's relay server is not the configured one's: ignored"), 3);
}

TEST_F(IncomingSetupTest, ACallGoesOnlyToTheConnectedConferenceItNames) {
    const auto first = conference("c1", zmsdk_call_established);
    const auto second = conference("c2", zmsdk_call_held);
    const auto ringing = conference("c3", zmsdk_call_calling);
    struct Case {
        const char* id;
        bool taken;
        FakeSession* by;
    };
    const Case cases[] = {
        {"c2", true, second.get()}, {"c1", true, first.get()}, {"c4", false, nullptr},
        {"", false, nullptr},       {"c3", false, nullptr},  // not connected: an ordinary incoming
                                                             // call
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        made.clear();
        const auto call = pending(incoming_record({st_media_audio}, "", c.id));
        const auto record = call->get_create_info();
        EXPECT_EQ(system->dispatch_incoming(call), c.taken);
        EXPECT_EQ(record->local_address, system->local_address());
        EXPECT_NE(record->nat_type, PNT_Error);  // the manager's, not the record's default
        for (FakeSession* conf : {first.get(), second.get(), ringing.get()}) {
            EXPECT_EQ(conf->received(), conf == c.by ? ids{ev::conf::add_incoming::id} : ids{});
        }
        EXPECT_EQ(made.size(), c.taken ? 1u : 0u);
        EXPECT_EQ(call->get_create_info() == nullptr, c.taken);  // the service has it
    }
}

TEST_F(IncomingSetupTest, ACallWithoutCustomDataHasNoneToGive) {
    const zmsdk::session_ptr session =
        system->make_incoming_session(pending(incoming_record({st_media_audio})));
    ASSERT_NE(session, nullptr);
    auto& call = static_cast<zmsdk::incoming_session&>(*session);
    EXPECT_EQ(call.callback_handle(), nullptr);  // attached: nothing registered yet
    std::string custom = "unchanged";
    EXPECT_FALSE(call.get_custom(custom));
    EXPECT_EQ(custom, "unchanged");
}

TEST_F(IncomingSetupTest, ConferenceIdsAreFreshAndUnguessable) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const std::string id = zmsdk::system::new_conference_id();
        EXPECT_EQ(id.size(), 32u);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
        EXPECT_TRUE(seen.insert(id).second) << id;
    }
}

// The whole handler in idle: the call's service made, its session set up
// and started (the registration done on the call's own thread), the
// client told with the call's handle; then the client destroys it.
TEST_F(IncomingSetupTest, AnIncomingCallInIdleRunsOverItsServiceAndIsReportedWithItsHandle) {
    system->set_operations(std::make_unique<zmsdk::system_operations>());
    go("idle");
    client.reports.clear();
    // The client hears of the call before the call's machine is started
    // and the session entered: its set-up runs while the client reacts.
    std::vector<std::pair<bool, size_t>> at_offer;  // machine started, sessions
    client.on_report = [&](int code, void* data) {
        if (code != zmsdk_cb_incoming_call) {
            return;
        }
        const auto* offer = static_cast<const tag_zmsdk_incoming_call_info*>(data);
        auto* offered = static_cast<zmsdk::incoming_session*>(
            static_cast<zmsdk::session_base*>(offer->session));
        at_offer.emplace_back(offered->get_service()->machine_started(), system->sessions().size());
    };
    int sip_session = 0;
    invitetest::InviteRecord invite;
    invite.session(&sip_session).from("bob", "Bob").content("z-custom-data", "hello");
    post(ev::streg::new_incoming_session(std::make_shared<zmsdk::in::pending_call>(
        zmsdk::in::make_incoming_record(nullptr, invite.record()),
        [](tag_service_handle*, void*, short) { ADD_FAILURE() << "the INVITE was refused"; })));

    client.on_report = nullptr;
    EXPECT_EQ(at_offer, (std::vector<std::pair<bool, size_t>>{{false, 0}}));
    ASSERT_EQ(system->sessions().size(), 1u);
    const zmsdk::session_ptr session = system->sessions().begin()->second;
    ASSERT_EQ(session->get_type(), zmsdk::session_base::incoming);
    auto* call = static_cast<zmsdk::incoming_session*>(session.get());
    EXPECT_TRUE(call->wait_registered());  // on the call's own thread
    EXPECT_NE(call->callback_handle(), nullptr);
    EXPECT_EQ(call->manager_queue(), &queue);
    std::string custom;
    EXPECT_TRUE(call->get_custom(custom));
    EXPECT_EQ(custom, "hello");
    ASSERT_FALSE(client.reports.empty());
    EXPECT_EQ(client.reports.front().code, 7);
    EXPECT_EQ(client.reports.front().session, session.get());
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made.front()->local_address, system->local_address());

    // The client rings the call: the SIP session is told.
    session->post(api::incoming_ack());
    ASSERT_TRUE(sip.waitFor(sip.last(), "ring_incoming"));

    system->destroy_session(session.get(), true);
    EXPECT_TRUE(session->is_stopped());
    machine->transit();
    EXPECT_TRUE(system->sessions().empty());
}

}  // namespace

// The call functions of the function interface against the real system
// manager, pumped here (thread priority 0): each request reaches the call
// it names as its one event with its fields, the requests for the call's
// own machine wrapped on the way (a session API call the manager hands on);
// a handle the manager does not track, or no longer tracks after
// zmsdk_destroy_call, is refused and nothing reaches any call.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sdk/include/zmsdk/zmsdk.h"
#include "sdk/zcl/sf/service.h"
#include "sdk/zmsdk/common/api_events.h"
#include "sdk/zmsdk/common/api_requests.h"
#include "sdk/zmsdk/conf/conference_session.h"
#include "sdk/zmsdk/service.h"
#include "sdk/zmsdk/session_objects/outgoing_session.h"
#include "sdk/zmsdk/session_objects/session_base.h"
#include "sdk/zmsdk/system/system.h"
#include "sdk/znet/dns/dns_lookup.h"
#include "tests/sdk/zcl/ZclTestSupport.h"

namespace {

namespace api = zmsdk::fsm::event::api;

// A call whose queue the test reads.
class QueueSession final : public zmsdk::session_base {
  public:
    int get_type() const override { return outgoing; }
    // The manager delivers the call's events into this queue. Nothing here runs them, so they stay
    // until the test pops them.
    zcl::smx::event_queue* get_service_queue() override { return &queue; }
    void* get_system_pointer() const override { return nullptr; }
    bool is_pstn_session() const override { return false; }
    void start_session() override {}
    // Just notes the stop, so a test can see that the manager stopped the call when it was
    // destroyed.
    void stop_session() override { stopped = true; }
    bool is_stopped() const override { return stopped; }

    zcl::smx::event_queue queue;
    bool stopped = false;
};

// What reached the call: the id and the fields the table checks.
struct Received {
    int id = 0;
    std::vector<int> fields;
    // Compares the id and the fields, which lets a whole vector of received events be checked with
    // one EXPECT_EQ.
    bool operator==(const Received&) const = default;
};

// Flattens an event into integers for the table. The holder keeps the event as an untyped pointer,
// so the id alone decides the cast, and each case must cast to the type whose id it names. Events
// without a case give an empty list and are compared by id only.
std::vector<int> fields_of(const zcl::smx::detail::event_holder_base& h) {
    const void* e = h.event;
    switch (h.id) {
        case api::decline_incoming::id:
            return {static_cast<const api::decline_incoming*>(e)->value};
        case api::audio_cmd::id: {
            const auto* c = static_cast<const api::audio_cmd*>(e);
            return {c->command, c->device, c->volume};
        }
        case api::send_dtmf::id:
            return {static_cast<const api::send_dtmf*>(e)->key};
        case api::hangup::id:
            return {static_cast<const api::hangup*>(e)->value};
        case api::connect_ack::id:
            return {static_cast<const api::connect_ack*>(e)->flag ? 1 : 0};
        case api::update_media::id:
            return {static_cast<const api::update_media*>(e)->kind};
        case api::accept_update::id: {
            // Takes the media types in list order, so the expected value also fixes the order of
            // the entries.
            const auto& media = static_cast<const api::accept_update*>(e)->media;
            std::vector<int> types;
            for (const auto& m : media) {
                types.push_back(m->media_type);
            }
            return types;
        }
        default:
            return {};
    }
}

class CallFunctionsTest : public zcltest::ZclFixture {
  protected:
    void SetUp() override {
        ZclFixture::SetUp();
        configureLog(0, 2, 8 * 1024 * 1024);
        // No server is reached: every name the sign-in looks up is unknown.
        znet::dns::set_lookup_function([](const std::string&) {
            return znet::dns::lookup_result{-2, {}, {}};
        });
        zmsdk_create_info info{};
        info.thread_priority = 0;
        info.version_major = 1;
        sdk = zmsdk_create(&info);
        ASSERT_NE(sdk, nullptr);
        pump();  // the start state
        call = std::make_shared<QueueSession>();
        // Enters the call straight into the manager's table, keyed by its raw pointer, which is
        // also the handle the interface functions take. The table and the fixture share ownership.
        manager().sessions()[call.get()] = call;
    }
    void TearDown() override {
        // The service goes first, while the lookup stub is still in place; the stub is taken out
        // only afterwards.
        zmsdk_destroy(sdk);
        znet::dns::set_lookup_function({});
        ZclFixture::TearDown();
    }

    zmsdk::service& service() {
        // Goes from the C handle back to the object. The cast to a reference throws if the handle
        // belongs to another kind of service.
        return dynamic_cast<zmsdk::service&>(*zcl::sf::service::from_handle(sdk));
    }
    zmsdk::system& manager() { return dynamic_cast<zmsdk::system&>(service().get_system()); }
    // Runs the manager's queued work on the test's thread. Until it is called, a request has only
    // been queued.
    void pump() { (void)service().pump_messages(); }

    // Empties the call's queue. A popped holder belongs to the caller, so its fields are read
    // first and then it is deleted. Draining also leaves the queue empty for the next case.
    std::vector<Received> received() {
        std::vector<Received> all;
        while (auto* h = call->queue.pop()) {
            all.push_back(Received{h->id, fields_of(*h)});
            delete h;
        }
        return all;
    }

    tag_service_handle* sdk = nullptr;
    std::shared_ptr<QueueSession> call;
};

// Each row makes one request and names the event expected for it. Rows marked as wrapped must also
// leave one session_api_call line in the log; the others must leave none. Mute and unmute share an
// event and differ in its command, 0 and 1.
TEST_F(CallFunctionsTest, EachFunctionReachesTheCallAsItsEventDirectOrWrapped) {
    tag_zmsdk_audio_media_info audio{};
    audio.media_mode = zmsdk_media_sendrecv;
    tag_zmsdk_media_info_list update{};
    update.audio = &audio;
    // One audio entry and one custom entry, so the accept-update row expects exactly these two
    // types, audio first. The length in the string record leaves out the terminator.
    update.custom_count = 1;
    update.custom[0].name = tag_pod_string{4, "chat"};

    struct Case {
        const char* name;
        std::function<void(void*)> call;
        Received expected;
        bool wrapped;
    };
    const std::vector<Case> cases = {
        {"make",
         [&](void* h) { zmsdk_make_call(sdk, h); },
         {api::initiate_outgoing_session::id, {}},
         false},
        {"process incoming",
         [&](void* h) { zmsdk_process_incoming_call(sdk, h); },
         {api::incoming_ack::id, {}},
         true},
        {"accept",
         [&](void* h) { zmsdk_accept_in_call(sdk, h); },
         {api::accept_incoming::id, {}},
         true},
        {"decline",
         [&](void* h) { zmsdk_decline_in_call(sdk, h); },
         {api::decline_incoming::id, {5}},
         true},
        {"hold", [&](void* h) { zmsdk_hold_call(sdk, h); }, {api::hold::id, {}}, true},
        {"resume", [&](void* h) { zmsdk_resume_call(sdk, h); }, {api::resume::id, {}}, true},
        {"mute", [&](void* h) { zmsdk_mute_mic(sdk, h); }, {api::audio_cmd::id, {0, 0, 0}}, true},
        {"unmute",
         [&](void* h) { zmsdk_unmute_mic(sdk, h); },
         {api::audio_cmd::id, {1, 0, 0}},
         true},
        {"dtmf",
         [&](void* h) { zmsdk_send_dtmf(sdk, h, zmsdk_dtmf_pound); },
         {api::send_dtmf::id, {11}},
         true},
        {"release", [&](void* h) { zmsdk_release_call(sdk, h); }, {api::hangup::id, {0}}, false},
        {"connect ack",
         [&](void* h) { zmsdk_connect_ack(sdk, h, 1); },
         {api::connect_ack::id, {1}},
         false},
        {"connect ack now",
         [&](void* h) { zmsdk_connect_ack(sdk, h, 0); },
         {api::connect_ack::id, {0}},
         false},
        {"accept update",
         [&](void* h) { zmsdk_accept_media_update(sdk, h, &update); },
         {api::accept_update::id, {zmsdk_media_audio, zmsdk_media_custom}},
         true},
        {"update media",
         [&](void* h) { zmsdk_update_media(sdk, h); },
         {api::update_media::id, {2}},
         false},
    };
    // A made-up address with no object behind it. The manager may only compare it with its table;
    // following it would be an invalid access.
    void* stranger = reinterpret_cast<void*>(0x5e55);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Log counts grow through the whole loop, so each case compares the count before and after
        // its own request.
        const int wrapped = count("firing event: session_api_call");
        c.call(call.get());
        pump();
        // Comparing the whole list also catches a request that arrives twice.
        EXPECT_EQ(received(), std::vector<Received>{c.expected});
        EXPECT_EQ(count("firing event: session_api_call") - wrapped, c.wrapped ? 1 : 0);
        // The same request for a call the manager does not track goes nowhere.
        const int dropped = count("unknown session");
        c.call(stranger);
        pump();
        EXPECT_TRUE(received().empty());
        EXPECT_EQ(count("unknown session") - dropped, 1);
    }
    EXPECT_EQ(count("no media list"), 0);
    // A missing list is dropped with its own log line, although the manager knows the call. The
    // count of zero just before shows that the rows above never took this path.
    zmsdk_accept_media_update(sdk, call.get(), nullptr);
    pump();
    EXPECT_EQ(count("no media list"), 1);
    EXPECT_TRUE(received().empty());
}

// The handle is kept as a bare value after the call is gone, then used for one wrapped request and
// three direct ones. All four must be refused by looking the pointer up in the table, since
// nothing is left to read through it.
TEST_F(CallFunctionsTest, AHandleUsedAfterItsCallWasDestroyedIsRefused) {
    zmsdk_start(sdk);  // calls are destroyed from the sign-in on
    pump();
    zmsdk::session_base* handle = call.get();
    zmsdk_destroy_call(sdk, handle);
    pump();
    // Readable because the fixture still holds its own reference, though the manager has dropped
    // the call.
    EXPECT_TRUE(call->stopped);
    EXPECT_EQ(manager().sessions().count(handle), 0u);
    call.reset();  // the manager let go: the handle names nothing now

    const int dropped = count("unknown session");
    zmsdk_hold_call(sdk, handle);
    zmsdk_release_call(sdk, handle);
    zmsdk_connect_ack(sdk, handle, 1);
    zmsdk_make_call(sdk, handle);
    pump();
    EXPECT_EQ(count("unknown session") - dropped, 4);
    // Destroying an unknown call is answered with a different log line than other requests, so it
    // is counted separately.
    const int invalid = count("**invalid call");
    zmsdk_destroy_call(sdk, handle);
    pump();
    EXPECT_EQ(count("**invalid call") - invalid, 1);
}

// The manager's set-up, recorded: what a created call brings it.
struct SetupRecorder : zmsdk::system_operations {
    struct Setup {
        void* session;
        int call_kind;
        std::string remote;
        std::string alias;
    };
    std::vector<Setup> setups;
    void setup_outgoing_session(zmsdk::system&, const api::create_outgoing_session& e,
                                const zmsdk::local_from_end_point&, bool) override {
        // The session is cast to session_base before it is stored as a void pointer. The handle
        // from zmsdk_create_call is compared with it, and a pointer to another base of the same
        // object could hold a different address.
        setups.push_back({static_cast<zmsdk::session_base*>(e.session.get()), e.call_kind,
                          e.remote_identity, e.remote_alias});
    }
    void setup_conference_session(zmsdk::system&, const api::create_conf_session& e,
                                  const zmsdk::local_from_end_point&, bool) override {
        setups.push_back({static_cast<zmsdk::session_base*>(e.session.get()), e.call_kind,
                          e.remote_identity, e.remote_alias});
        // Kept in a list of its own because the test clears `setups` for each case but needs the
        // ids of both conferences at the end.
        conference_ids.push_back(e.conference_id);
    }
    std::vector<std::string> conference_ids;
};

TEST_F(CallFunctionsTest, ACreatedCallReachesTheManagerWithItsKindAndEachConferenceItsOwnId) {
    auto recorder = std::make_unique<SetupRecorder>();
    // The manager takes ownership in the next line, so this pointer is good only while the manager
    // keeps these operations.
    SetupRecorder* seen = recorder.get();
    manager().set_operations(std::move(recorder));
    // An empty alias is replaced by the remote identity, so "" arrives as "bob", while "bobby" is
    // passed on. The call type becomes the manager's own kind: telephone 0, computer 1 and
    // conference 2. An unknown type such as 77 is still created and treated as a computer call.
    struct Case {
        int call_type;
        const char* alias;
        bool created;
        int kind;
        const char* seen_alias;
    };
    const std::vector<Case> cases = {
        {zmsdk_call_type_computer, "", true, 1, "bob"},
        {zmsdk_call_type_telephone, "bobby", true, 0, "bobby"},
        {zmsdk_call_type_conference, "", true, 2, "bob"},
        {zmsdk_call_type_conference, "bobby", true, 2, "bobby"},
        {77, "", true, 1, "bob"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call_type);
        tag_zmsdk_call_create_info record{};
        record.call_type = c.call_type;
        record.remote_identity = tag_pod_string{3, "bob"};
        // The record carries a length without the terminator, so it is measured for each alias: 0
        // for "" and 5 for "bobby".
        record.remote_alias =
            tag_pod_string{static_cast<uint32_t>(std::char_traits<char>::length(c.alias)), c.alias};
        seen->setups.clear();
        void* handle = zmsdk_create_call(sdk, &record);
        pump();
        EXPECT_EQ(handle != nullptr, c.created);
        if (!c.created) {
            EXPECT_TRUE(seen->setups.empty());
            continue;
        }
        ASSERT_EQ(seen->setups.size(), 1u);
        // The handle given to the caller must be the very session that the manager set up.
        EXPECT_EQ(seen->setups[0].session, handle);
        EXPECT_EQ(seen->setups[0].call_kind, c.kind);
        EXPECT_EQ(seen->setups[0].remote, "bob");
        EXPECT_EQ(seen->setups[0].alias, c.seen_alias);
    }
    // Each conference is named afresh: 128 random bits in hexadecimal.
    ASSERT_EQ(seen->conference_ids.size(), 2u);
    EXPECT_NE(seen->conference_ids[0], seen->conference_ids[1]);
    for (const std::string& id : seen->conference_ids) {
        // One hexadecimal digit holds four bits, so 128 bits take 32 digits, with leading zeros
        // kept.
        EXPECT_EQ(id.size(), 32u);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    }
    // A null record yields a null handle, whether the service handle is real or made up.
    EXPECT_EQ(zmsdk_create_call(sdk, nullptr), nullptr);
    EXPECT_EQ(zmsdk_create_call(reinterpret_cast<tag_service_handle*>(0x77), nullptr), nullptr);
}

}  // namespace

namespace {

// The manager's work for a created call, standing in for the real one and
// written down in order: the set-up enters the call as the manager's own,
// its acknowledgements are recorded.
struct OrderedSetup : zmsdk::system_operations {
    void setup_outgoing_session(zmsdk::system& s, const api::create_outgoing_session& e,
                                const zmsdk::local_from_end_point&, bool) override {
        // Without this entry the acknowledgements that follow would be refused as an unknown
        // session and would never reach connect_ack below.
        s.sessions()[e.session.get()] = e.session;
        seen.push_back("set up");
    }
    // Called for a call the manager tracks. The flag goes into the text, so two acknowledgements
    // that swapped places would show in `seen`.
    void connect_ack(zmsdk::system&, const api::connect_ack& e) override {
        seen.push_back(std::string("connect ack ") + (e.flag ? "1" : "0"));
    }
    std::vector<std::string> seen;
};

// zmsdk_create_call gives its handle back before the manager has run (here
// nobody runs it until the test pumps), and the requests made with that
// handle at once reach the manager after the call's set-up, in order.
TEST_F(CallFunctionsTest, ACallUsedAtOnceIsSetUpFirstAndItsRequestsFollowInOrder) {
    auto setup = std::make_unique<OrderedSetup>();
    OrderedSetup* order = setup.get();
    manager().set_operations(std::move(setup));
    tag_zmsdk_call_create_info record{};
    record.call_type = zmsdk_call_type_computer;
    record.remote_identity = tag_pod_string{3, "bob"};

    void* handle = zmsdk_create_call(sdk, &record);
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(order->seen.empty()) << "the set-up waits on the manager's queue";
    // The two requests differ in their flag so that their order can be told apart. Both are queued
    // behind the creation, before the manager has entered the call in its table.
    zmsdk_connect_ack(sdk, handle, 1);
    zmsdk_connect_ack(sdk, handle, 0);
    const int unknown = count("unknown session");
    pump();

    EXPECT_EQ(order->seen, (std::vector<std::string>{"set up", "connect ack 1", "connect ack 0"}));
    // An unchanged count shows that neither request was looked up before the set-up had run.
    EXPECT_EQ(count("unknown session"), unknown);
    // Removes the entry OrderedSetup made and with it the table's reference, before TearDown
    // destroys the service.
    manager().sessions().erase(static_cast<zmsdk::session_base*>(handle));
}

}  // namespace

// A request for a call on its way through the manager: the wrapper logs
// after its request, travels with id 17, and the manager forwards only the
// request, in order, to the queue of a session it tracks; a handle it does
// not track is never followed.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sdk/zcl/smx/event_queue.h"
#include "sdk/zmsdk/common/api_requests.h"
#include "sdk/zmsdk/common/forward_to_session.h"
#include "tests/sdk/zcl/ZclTestSupport.h"

namespace {

namespace ev = zmsdk::fsm::event;
namespace api = ev::api;
using zmsdk::session_base;

// Takes every holder out of `queue`: its id, and what `read` says of it.
std::vector<int> drain_ids(
    zcl::smx::event_queue& queue,
    const std::function<void(const zcl::smx::detail::event_holder_base&)>& read = nullptr) {
    std::vector<int> ids;
    while (auto* holder = queue.pop()) {
        ids.push_back(holder->id);
        if (read) {
            // read runs before the holder is deleted, so it may look at the event but must not
            // keep a pointer to it.
            read(*holder);
        }
        // A popped holder belongs to the caller, so without this delete each drained event would
        // leak.
        delete holder;
    }
    return ids;
}

class SessionApiCallTest : public zcltest::ZclFixture {
  protected:
    void SetUp() override {
        ZclFixture::SetUp();
        configureLog();
    }

    // The system's side: the envelopes on its queue forwarded through a
    // table of the sessions it tracks.
    int forwardAll(zcl::smx::event_queue& system_queue) {
        int forwarded = 0;
        drain_ids(system_queue, [&](const zcl::smx::detail::event_holder_base& holder) {
            EXPECT_EQ(holder.id, ev::session_api_call::id);
            // The cast is unchecked and relies on the id compared above, so system_queue must hold
            // nothing but session_api_call envelopes.
            const auto& call = *static_cast<const ev::session_api_call*>(holder.event);
            // Each call adds 1 for a request put on a session's queue and 0 for a dropped one, so
            // the sum is the number delivered.
            forwarded += ev::forward_session_api_call(call, this, [&](const session_base* s) {
                // The session pointer serves as a map key and is not dereferenced here. That is
                // why the tests can use made-up addresses such as 0x1000. A null result tells the
                // forwarding code that the session is unknown.
                const auto it = tracked.find(s);
                return it != tracked.end() ? it->second : nullptr;
            });
        });
        return forwarded;
    }

    // The queues are not owned. They are locals of the tests and must live for as long as
    // forwardAll may look them up.
    std::map<const session_base*, zcl::smx::event_queue*> tracked;
};

// The request keeps its own type E, from which the envelope takes the request's id. Callers pass
// temporaries that are gone when the statement ends, so the envelope has to carry its own copy
// until it is forwarded.
template <class E>
void wrap(zcl::smx::event_queue& queue, session_base* session, const E& request) {
    queue.post(ev::session_api_call(session, request));
}

TEST_F(SessionApiCallTest, EachRequestReachesItsSessionAloneWithItsOwnIdAndFields) {
    auto* session = reinterpret_cast<session_base*>(0x1000);
    zcl::smx::event_queue system_queue;
    zcl::smx::event_queue session_queue;
    tracked[session] = &session_queue;

    // Two entries, of which the first has a path: the session must see both the size and the text,
    // checked below as "2 ring.wav".
    zmsdk::ringing_info_list ringing(2);
    ringing[0].path = "ring.wav";
    wrap(system_queue, session, api::incoming_ack());
    wrap(system_queue, session, api::accept_incoming());
    wrap(system_queue, session, api::decline_incoming(5));
    wrap(system_queue, session, api::set_ringing_info(ringing));
    wrap(system_queue, session, api::accept_update(zmsdk::media_info_list()));
    wrap(system_queue, session, api::hold());
    wrap(system_queue, session, api::resume());
    wrap(system_queue, session, api::audio_cmd(api::audio_cmd::unmute, api::audio_cmd::microphone));
    wrap(system_queue, session, api::send_dtmf(zmsdk_dtmf_star));
    EXPECT_EQ(count("firing event: session_api_call"), 9);

    EXPECT_EQ(forwardAll(system_queue), 9);
    EXPECT_EQ(count("on_event: session_api_call, zmsdk::system=["), 9);
    std::vector<std::string> fields;
    // The ids are collected for all nine requests, but fields gets an entry just for the four that
    // carry a value checked here. The holder's id tells which type its event may be cast to.
    const std::vector<int> ids =
        drain_ids(session_queue, [&](const zcl::smx::detail::event_holder_base& holder) {
            if (holder.id == api::decline_incoming::id) {
                fields.push_back(
                    std::to_string(static_cast<const api::decline_incoming*>(holder.event)->value));
            } else if (holder.id == api::set_ringing_info::id) {
                const auto* e = static_cast<const api::set_ringing_info*>(holder.event);
                fields.push_back(std::to_string(e->ringing.size()) + " " + e->ringing[0].path);
            } else if (holder.id == api::audio_cmd::id) {
                fields.push_back(
                    std::to_string(static_cast<const api::audio_cmd*>(holder.event)->command));
            } else if (holder.id == api::send_dtmf::id) {
                fields.push_back(
                    std::to_string(static_cast<const api::send_dtmf*>(holder.event)->key));
            }
        });
    EXPECT_EQ(ids, (std::vector<int>{1010, 1011, 1012, 1017, 1020, 1023, 1024, 1034, 1038}));
    // In order: the decline value 5, the ringing list, 1 for the unmute command and 10 for the
    // star key.
    EXPECT_EQ(fields, (std::vector<std::string>{"5", "2 ring.wav", "1", "10"}));
    // Forwarding builds no event: the copies log nothing.
    EXPECT_EQ(count("firing event:"), 9 + 9);
}

TEST_F(SessionApiCallTest, TheEnvelopeLogsAfterItsRequest) {
    {
        const api::hold request;
        const ev::session_api_call call(nullptr, request);
        EXPECT_EQ(call.name(), "session_api_call");
        EXPECT_EQ(ev::session_api_call::id, 17);
        // The envelope has id 17 on the queue and keeps the id of the request inside it
        // separately, here 1023 for hold.
        EXPECT_EQ(call.request_id, api::hold::id);
    }
    const std::vector<std::string> lines = logLines();
    std::vector<std::string> fired;
    for (const std::string& line : lines) {
        if (line.find("firing event: ") != std::string::npos) {
            // 14 is the length of "firing event: ", so what remains is the event's name.
            fired.push_back(line.substr(line.find("firing event: ") + 14));
        }
    }
    EXPECT_EQ(fired, (std::vector<std::string>{"api::hold", "session_api_call"}));
}

TEST_F(SessionApiCallTest, AHandleOfNoTrackedSessionIsDroppedAndRequestsForOneKeepTheirOrder) {
    auto* known = reinterpret_cast<session_base*>(0x2000);
    // Never tracked, or destroyed: its address must not be followed.
    auto* unknown = reinterpret_cast<session_base*>(0xdead);
    zcl::smx::event_queue system_queue;
    zcl::smx::event_queue session_queue;
    tracked[known] = &session_queue;

    // Known and unknown handles alternate, so the drops fall between deliveries. Of the four
    // requests two arrive, hold before resume.
    wrap(system_queue, known, api::hold());
    wrap(system_queue, unknown, api::hold());
    wrap(system_queue, known, api::resume());
    wrap(system_queue, nullptr, api::resume());
    EXPECT_EQ(forwardAll(system_queue), 2);
    EXPECT_EQ(drain_ids(session_queue), (std::vector<int>{api::hold::id, api::resume::id}));
    EXPECT_EQ(count("unknown session: session=[0xdead], request 1023 dropped"), 1);
    // The two lines are for 0xdead and for the null handle, which is dropped in the same way.
    EXPECT_EQ(count("unknown session"), 2);
}

}  // namespace

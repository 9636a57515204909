#pragma once
// The internal events of the SDK manager's machine (zmsdk::fsm::event):
// its own timers' events, the end of a call's session, the NAT-type
// results and the failure that takes the machine to fatal_error; and the
// local video preview's reports (rmch), which the manager's preview
// callback posts beside the media channel's errors (rmch::channel_error of
// stream_events.h, with no stream) and its snapshots (rmch::video_snapshot
// of video_events.h, with no stream, in the client's pixel format). Ids
// and names come from the catalogue; building one logs "firing event: %s".

#include <cstdint>
#include <memory>
#include <string>

#include "sdk/p2p/P2PCETypes.h"
#include "sdk/zmsdk/common/event_catalogue.h"
#include "sdk/zmsdk/streams/stream_events.h"
#include "sdk/zmsdk/streams/video_events.h"

namespace zmsdk {

class session_base;

namespace fsm {
namespace event {

// An action of the machine failed; `what` is its failure.
struct fatal_error : catalogued<family::internal, "fatal_error"> {
    explicit fatal_error(std::string what) : what(std::move(what)) {}
    std::string what;
};

// The relogin back-off has run out.
struct relogin_timeout : catalogued<family::internal, "relogin_timeout"> {};
// The client has not answered the sign-in challenge in time.
struct challenge_reply_timeout : catalogued<family::internal, "challenge_reply_timeout"> {};
// The stop delay has run out, or the last session has stopped.
struct sdk_stopped : catalogued<family::internal, "sdk_stopped"> {};

// A call's session has stopped (its machine is done with it).
struct session_stopped : catalogued<family::internal, "session_stopped"> {
    explicit session_stopped(session_base* session) : session(session) {}
    session_base* session;
};

// The NAT test's outcomes, each naming the test that found it (the
// number the manager gave it when it started it), so that the result of a
// test replaced meanwhile can be told from that of the test under way.
struct nat_type_detected : catalogued<family::internal, "nat_type_detected"> {
    nat_type_detected(uint64_t test, P2PCENatType_ type, std::string address)
        : test(test), type(type), address(std::move(address)) {}
    uint64_t test;
    P2PCENatType_ type;
    std::string address;  // the public address the test found
};
struct nat_type_detection_error : catalogued<family::internal, "nat_type_detection_error"> {
    explicit nat_type_detection_error(uint64_t test) : test(test) {}
    uint64_t test;
};

namespace rmch {

// The preview's capture rate, in frames per second.
struct local_frame_rate : catalogued<family::rmch, "local_frame_rate"> {
    explicit local_frame_rate(int rate) : rate(rate) {}
    int rate;
};

struct local_frame_size : catalogued<family::rmch, "local_frame_size"> {
    local_frame_size(int width, int height) : width(width), height(height) {}
    int width;
    int height;
};

}  // namespace rmch

}  // namespace event
}  // namespace fsm
}  // namespace zmsdk

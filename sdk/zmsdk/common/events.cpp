#include "sdk/zmsdk/common/events.h"

namespace zmsdk {

call_info_data_base::~call_info_data_base() = default;

namespace fsm {
namespace event {

namespace {

// The kinds of notify_session_audio_event that report audio levels.
bool is_level(int kind) {
    return kind == 1 || kind == 2 || kind == 5 || kind == 6;
}

}  // namespace

notify_session_state::notify_session_state(zmsdk_call_status status)
    : status(status), time_stamp(zcl::sys::utc_time::now()), duration(time_stamp) {}

notify_session_state::notify_session_state(zmsdk_call_status status, release_type release,
                                           zcl::sys::utc_time duration, std::string peer_number,
                                           std::string feedback)
    : status(status),
      time_stamp(zcl::sys::utc_time::now()),
      release(release),
      duration(duration),
      peer_number(std::move(peer_number)),
      feedback(std::move(feedback)) {}

notify_session_audio_event::notify_session_audio_event(int kind, int value)
    : catalogued(!is_level(kind)), kind(kind), value(value) {}

}  // namespace event
}  // namespace fsm
}  // namespace zmsdk

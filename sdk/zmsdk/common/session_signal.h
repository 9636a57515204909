#pragma once
// The signals by which a call's session core reports to its session object
// (zcl::sf::light_system::signal, a code and a data pointer), and the
// notification event each code carries. The data of code N points to an
// event of signal_events' N-th type, built by the signalling core and valid
// only during the signal; the session object copies it into its
// notification to the system manager (same id), with the session slot
// filled. Other codes carry nothing the manager knows.
//
//   zmsdk::visit_signal(code, data, [&](auto& notification) {
//       auto copy = notification;
//       copy.session = this;
//       manager_queue.post(copy);
//   });

#include <tuple>
#include <utility>

#include "sdk/zmsdk/common/events.h"

namespace zmsdk {

enum session_signal : int {
    signal_session_state = 0,
    signal_session_info = 1,
    signal_session_audio_event = 2,
    signal_call_stats = 3,
    signal_session_incoming_dtmf = 4,
    signal_sound_board_status = 5,
    signal_sound_track_status = 6,
    signal_sound_track_streaming_status = 7,
    signal_sound_track_streaming_pos = 8,
    signal_pstn_billing = 9,
    signal_send_message = 10,
    signal_remote_message = 11,
    signal_call_forward = 12,
    signal_remote_video_snapshot = 13,
};

// The notification of each code, in code order.
using signal_events =
    std::tuple<fsm::event::notify_session_state, fsm::event::notify_session_info,
               fsm::event::notify_session_audio_event, fsm::event::notify_call_stats,
               fsm::event::notify_session_incoming_dtmf, fsm::event::notify_sound_board_status,
               fsm::event::notify_sound_track_status,
               fsm::event::notify_sound_track_streaming_status,
               fsm::event::notify_sound_track_streaming_pos, fsm::event::notify_pstn_billing,
               fsm::event::notify_send_message, fsm::event::notify_remote_message,
               fsm::event::notify_call_forward, fsm::event::notify_remote_video_snapshot>;

inline constexpr int signal_count = static_cast<int>(std::tuple_size_v<signal_events>);

namespace detail {

template <class F, size_t... I>
bool visit_signal(int code, void* data, F&& f, std::index_sequence<I...>) {
    return ((code == static_cast<int>(I)
                 ? (f(*static_cast<std::tuple_element_t<I, signal_events>*>(data)), true)
                 : false) ||
            ...);
}

template <size_t... I>
constexpr int notification_id(int code, std::index_sequence<I...>) {
    int id = -1;
    ((code == static_cast<int>(I) ? (id = std::tuple_element_t<I, signal_events>::id) : 0), ...);
    return id;
}

}  // namespace detail

// The id of the notification that signal `code` carries; -1 for any other code.
constexpr int notification_id(int code) {
    return detail::notification_id(code, std::make_index_sequence<signal_count>());
}

// Calls `f` with the notification that signal `code` carries at `data`;
// false, calling nothing, for any other code or a null data pointer.
template <class F>
bool visit_signal(int code, void* data, F&& f) {
    if (data == nullptr) {
        return false;
    }
    return detail::visit_signal(code, data, std::forward<F>(f),
                                std::make_index_sequence<signal_count>());
}

}  // namespace zmsdk

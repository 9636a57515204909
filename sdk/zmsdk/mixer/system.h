#pragma once
// zmsdk::mixer::system: the context of a conference's mixer machine
// (fsm.h). The mixer takes the incoming calls that carry the conference's
// id into the conference without asking the client: for each it makes the
// call's session object, routes the call's reports to the mixer's own
// queue, gives the call the settings and media it came with, acknowledges
// and accepts it, and later answers its request for a connect
// acknowledgement. It mixes no audio itself: a joined call's record is
// marked mixed (by the manager), so its audio stream joins the voice
// engine's conference, and the engine mixes.
//
//   mixer::system m(info, queue);
//   m.process_add_incoming(call, settings, media);   // joined, in this order on the
//       // call's queue: update_settings, set_media per medium, update_media
//       // (only with media), incoming_ack, accept_incoming
//   m.process_session_state(e);   // 5: api::connect_ack to that call; 11: pruned
//   m.stop();                     // every joined call stopped, code 0, final state
//
// The relay host a call's invitation names ("Z-Server-Info", outside
// input) replaces the relay server of that call's settings copy only when
// it is the configured relay server or a host under its domain
// (out::accept_relay_host); any other is logged and ignored.
//
// A joined call that has finished (zmsdk_call_finished) is stopped and
// dropped from the list, so a long conference does not keep every call it
// ever took.
//
// Threads: every operation on the mixer machine's thread (the destructor
// after that thread has ended); a joined call is reached only by posting
// to its queue, and its reports arrive on the mixer's queue. The owner's
// callback runs on the mixer's thread.

#include <memory>
#include <vector>

#include "sdk/include/zcl/pod.h"
#include "sdk/zcl/sf/system.h"
#include "sdk/zmsdk/common/media_records.h"

namespace zmsdk {

class incoming_session;
class settings;
namespace in {
class service;
}
namespace fsm {
namespace event {
struct notify_session_state;
}
}  // namespace fsm

namespace mixer {

// The codes of the owner's callback (no data).
enum callback_code : int {
    mixer_finished_code = 0,  // the mixer has hung up its calls and is final
    mixer_status_code = 1,
    mixer_session_released_code = 2,
};

struct service_create_info {
    // 0: the machine runs only when pumped; else on a thread of its own.
    tag_pod_thread_priority thread_priority = 0;
};

// One joined call.
struct tag_in_sess_rec {
    std::shared_ptr<incoming_session> session;
};

class system final : public zcl::sf::light_system {
  public:
    // The call-statistics entry written when the mixer stops after joining a call.
    static constexpr int joined_stat_key = 504;

    system(const service_create_info& info, zcl::smx::event_queue& queue);
    ~system() override;

    void start();
    // The final state's work: each joined call stopped in join order, the
    // statistics entry (when a call was joined), code 0, the final state.
    void stop();
    // Joins the call (see the top); `settings` is the event's copy and may
    // change (relay server). A call without a service, or whose session
    // cannot register, is not joined.
    void process_add_incoming(const std::shared_ptr<in::service>& call, settings& settings,
                              const media_info_list& media);
    void add_in_session_entry(std::shared_ptr<incoming_session> session);
    // Posts api::connect_ack (flag false) to the joined call whose session
    // is `context`; nothing for any other context.
    void process_incoming_connect_ack(const void* context);
    // A joined call's status (its session as the event's session).
    void process_session_state(const fsm::event::notify_session_state& e);

    const std::vector<tag_in_sess_rec>& joined() const { return joined_; }

  private:
    std::vector<tag_in_sess_rec>::iterator find(const void* session);

    std::vector<tag_in_sess_rec> joined_;
    bool joined_any_ = false;
};

}  // namespace mixer
}  // namespace zmsdk

#pragma once
// zmsdk::conf::system: the context of a conference's machine (fsm.h), a
// session core without a SIP session or streams of its own. It owns the
// conference's two services:
//
//   - the leg: an ordinary outgoing call to the conference's to end point
//     (an outgoing_session over an out::service, made from a copy of the
//     conference's record), whose session posts its notifications to the
//     conference's queue;
//   - the mixer (mixer/service.h), which joins the incoming calls that
//     name the conference's id.
//
//   conf::system conf(info, queue);
//   conf.create_objects();              // the leg made and registered, the mixer started
//   conf.do_start();                    // the leg's api::start
//   conf.request_allocation_info();     // the leg places its call
//   conf.process_connect_ack(session, wait);
//   conf.process_add_incoming(call, settings, media);   // to the mixer
//   conf.stop_mixer_service();          // mixer stopped, conf::mixer_finished follows
//   conf.hangup_out_sess();             // the leg hung up (or its end reported)
//   conf.stop();                        // statistics, mixer, the leg's api::stop: once
//
// What the client learns of the conference is what the leg reports, as
// the conference's own (signal 0), except that:
//   - while connected, a zmsdk_call_ended of the leg ends the conference
//     (an api::hangup of its own) instead of being reported; the end is then
//     reported with release_session_released;
//   - the conference's end (zmsdk_call_ended) is reported once, and its
//     zmsdk_call_finished ("may be destroyed") only when the conference is
//     final; a zmsdk_call_finished of the leg after the conference connected only marks the leg
//     finished (the machine's conf::out_sess_finished);
//   - every duration is 0 for a conference whose leg never connected, else
//     the seconds from the leg's answer to the end (the end time set first).
//
// The client's media (api::set_media) are kept here and passed on to the
// leg, whose call carries them; a media update goes to the leg as kind 2.
//
// Threads: create_objects on the thread that builds the service (it waits
// for the leg's and the mixer's registrations); everything else on the
// conference machine's thread. The mixer's callback runs on the mixer's
// thread and only posts to the conference's queue.

#include <functional>
#include <memory>
#include <string>

#include "sdk/include/zcl/service.h"
#include "sdk/zmsdk/conf/service_create_info.h"
#include "sdk/zmsdk/session/session_system.h"
#include "sdk/zmsdk/session_objects/session_base.h"

namespace zmsdk {

namespace in {
class service;
}
namespace mixer {
class service;
}
namespace out {
class service_create_info;
}

namespace conf {

// Makes the leg's session object over its service from the leg's record,
// its notifications going to `queue`; the standard one (empty) makes an
// outgoing_session over an out::service and registers its callback.
using leg_maker = std::function<session_ptr(std::shared_ptr<out::service_create_info> info,
                                            zcl::smx::event_queue& queue)>;

class system final : public session_system {
  public:
    // The conference's call-statistics entries.
    static constexpr int stat_call_kind = 51;
    static constexpr int stat_direction = 53;
    static constexpr int stat_peer = 54;

    system(std::shared_ptr<service_create_info> info, zcl::smx::event_queue& queue,
           leg_maker legs = leg_maker());
    ~system() override;

    void create_objects();
    void start_mixer_service();
    void stop_mixer_service();

    void do_start();
    void request_allocation_info();
    void process_connect_ack(session_base* session, bool flag);
    // The client's medium, kept and passed on to the leg.
    void forward_media(bool enable, const media_info_ptr& media);
    // A media update for the leg (kind 2, no session).
    void commit_leg_media();
    void hangup_out_sess();
    void stop() override;
    void process_add_incoming(const std::shared_ptr<in::service>& call,
                              const zmsdk::settings& settings, const media_info_list& media);

    // The leg's notifications, by the conference's state.
    void process_out_session_startup_state(const fsm::event::notify_session_state& e);
    void process_out_session_connected_state(const fsm::event::notify_session_state& e);
    void process_out_session_mixer_release_state(const fsm::event::notify_session_state& e);
    void process_out_session_sess_release_state(const fsm::event::notify_session_state& e);

    void on_mixer_event(int code, void* data);
    static void mixer_cb(int code, void* data, void* context);

    // The final state's work: the end time, stop(), with `report` the end
    // (zmsdk_call_ended, release_local_hangup, unless reported before) and
    // zmsdk_call_finished; then the final state.
    void finish(bool report);

    std::string get_peer_number() const override;
    bool is_conf() const override { return true; }
    bool is_mixed() const override { return false; }

    const service_create_info& conf_info() const { return *info_; }
    const session_ptr& leg() const { return leg_; }
    const std::shared_ptr<mixer::service>& mixer() const { return mixer_; }
    bool leg_ended() const { return leg_ended_; }
    bool leg_finished() const { return leg_finished_; }

    // The machine's current state (set by every entry), for the log and tests.
    const char* state_name() const { return state_name_; }
    void set_state_name(const char* name) { state_name_ = name; }

    // Set when api::stop reaches the releasing conference.
    bool stop_flag = false;

  private:
    // Hands a notification of the leg to the conference's callbacks (see
    // the top); `held` keeps a zmsdk_call_finished back.
    void relay(const fsm::event::notify_session_state& e, bool held);
    void signal_end(fsm::event::notify_session_state& report);
    zcl::sys::utc_time duration() const;
    template <class E>
    void post_to_leg(const E& e) const;

    std::shared_ptr<service_create_info> info_;
    leg_maker legs_;
    session_ptr leg_;
    std::shared_ptr<mixer::service> mixer_;
    tag_service_callback_handle* mixer_handle_ = nullptr;
    const char* state_name_ = "";
    bool leg_ended_ = false;      // the leg reported its end while connected
    bool leg_finished_ = false;   // the leg reported zmsdk_call_finished
    bool leg_connected_ = false;  // the leg reported zmsdk_call_established once
    bool mixer_stopped_ = false;
    bool stopped_ = false;
    bool end_signalled_ = false;
    bool finished_ = false;
};

}  // namespace conf
}  // namespace zmsdk

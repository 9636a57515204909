/*
 * Runs a conference as an outgoing leg plus a mixer and turns what both report into the
 * conference's own signals and events. Requests travel down as events posted to the leg's session
 * or the mixer's queue. The leg's notifications come back through a handler for the current state
 * and mostly end in relay(), while mixer codes are posted to the conference's queue.
 * create_objects() comes first, since the other methods work on the leg and mixer it makes.
 * Hang-up, stop, finish and destruction can overlap, so one-way flags keep the shared steps from
 * running twice.
 */
#include "sdk/zmsdk/conf/system.h"

#include <exception>
#include <utility>

#include "sdk/include/zcl/callstat.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zmsdk/common/api_events.h"
#include "sdk/zmsdk/common/api_requests.h"
#include "sdk/zmsdk/common/events.h"
#include "sdk/zmsdk/common/service_name.h"
#include "sdk/zmsdk/common/session_signal.h"
#include "sdk/zmsdk/mixer/service.h"
#include "sdk/zmsdk/out/service.h"
#include "sdk/zmsdk/session_objects/outgoing_session.h"

namespace zmsdk {
namespace conf {

namespace ev = zmsdk::fsm::event;
namespace api = zmsdk::fsm::event::api;

namespace {

const char* const kModule = get_service_name();

session_ptr standard_leg(std::shared_ptr<out::service_create_info> info,
                         zcl::smx::event_queue& queue) {
    auto service = std::make_shared<out::service>(std::move(info));
    auto session = std::make_shared<outgoing_session>();
    // A failed registration is only logged; the session is returned all the same and becomes the
    // leg.
    if (!session->set_service(std::move(service), &queue)) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s", "the leg's callback is not registered");
    }
    return session;
}

}  // namespace

// The base receives info before the member initialiser moves it away. An empty leg_maker tests
// false and selects standard_leg.
system::system(std::shared_ptr<service_create_info> info, zcl::smx::event_queue& queue,
               leg_maker legs)
    : session_system(info, queue),
      info_(std::move(info)),
      legs_(legs ? std::move(legs) : leg_maker(&standard_leg)) {}

system::~system() {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "conf::zmsdk::conf::system::~system() enter");
    // An exception leaving a destructor would terminate the process, so a failing mixer stop is
    // caught and logged.
    try {
        stop_mixer_service();
    } catch (const std::exception& failure) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "the mixer did not stop: %s", failure.what());
    }
    mixer_.reset();
    leg_.reset();
}

void system::create_objects() {
    leg_ = legs_(info_->leg_info(), queue());
    start_mixer_service();
}

void system::start_mixer_service() {
    mixer::service_create_info record;
    record.thread_priority = info_->thread_priority;
    mixer_ = std::make_shared<mixer::service>(record);
    // The mixer's entry goes to the conference's statistics.
    mixer_->get_system().set_callstat_handle(callstat());
    // The callback gets a raw pointer to this object as its context, so the object must outlive
    // the registration.
    mixer_handle_ = mixer_->register_callback(&system::mixer_cb, this);
    mixer_stopped_ = false;
    // Start is posted after the registration, so the callback is in place before the mixer handles
    // its first event.
    mixer_->get_queue().post(api::start());
}

void system::stop_mixer_service() {
    if (mixer_ == nullptr || mixer_stopped_) {
        return;
    }
    // Set before the work begins: a later call from stop() or the destructor returns early even if
    // the mixer's stop throws.
    mixer_stopped_ = true;
    const bool heard = mixer_handle_ != nullptr;
    (void)mixer_->stop();
    // The registration is kept until stop() has returned, so that a finished code sent while
    // stopping can still reach mixer_cb, which posts mixer_finished.
    if (heard) {
        (void)mixer_->unregister_callback(mixer_handle_);
        mixer_handle_ = nullptr;
    } else {
        // No callback tells of the mixer's end: the release goes on all the same.
        queue().post(ev::conf::mixer_finished());
    }
}

template <class E>
void system::post_to_leg(const E& e) const {
    if (leg_ == nullptr || !leg_->post(e)) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "the leg did not take %s", e.name().c_str());
    }
}

void system::do_start() {
    if (leg_ != nullptr) {
        leg_->start_session();
    }
}

void system::request_allocation_info() {
    post_to_leg(api::initiate_outgoing_session(nullptr));
}

void system::process_connect_ack(session_base* session, bool flag) {
    post_to_leg(api::connect_ack(session, flag));
}

void system::forward_media(bool enable, const media_info_ptr& media) {
    set_media(enable, media);
    post_to_leg(api::set_media(nullptr, enable, media));
}

void system::commit_leg_media() {
    post_to_leg(api::update_media(nullptr, api::update_media::kind_change));
}

zcl::sys::utc_time system::duration() const {
    // With the leg connected at 100 s and end_time at 160 s the result is 60 s. Callers set
    // end_time first; an end earlier than the connect time gives 0.
    if (!leg_connected_ || end_time < connect_time) {
        return zcl::sys::utc_time{0};
    }
    return end_time - connect_time;
}

void system::signal_end(ev::notify_session_state& report) {
    // relay() sets the same flag, so whichever comes first, the leg's relayed end or one made
    // here, is the one the callbacks get.
    if (end_signalled_) {
        return;
    }
    end_signalled_ = true;
    signal(signal_session_state, &report);
}

void system::hangup_out_sess() {
    // A leg that has not ended is asked to hang up, and its own end notification is relayed later.
    // One that ended while connected has nothing more to say about it, so the end is reported from
    // here.
    if (!leg_ended_) {
        post_to_leg(api::hangup(nullptr, 0));
        return;
    }
    // Must precede the report, because duration() reads end_time.
    end_time = zcl::sys::utc_time::now();
    ev::notify_session_state report(zmsdk_call_ended, release_session_released, duration(),
                                    get_peer_number(), get_feedback_info());
    signal_end(report);
}

void system::stop() {
    if (stopped_) {
        return;
    }
    stopped_ = true;
    callstat_addstats(callstat(), stat_call_kind, "CONF");
    callstat_addstats(callstat(), stat_direction, "CALLER");
    callstat_addstats(callstat(), stat_peer, info_->to_number.c_str());
    // Caught here so that a mixer failure does not keep api::stop from the leg.
    try {
        stop_mixer_service();
    } catch (const std::exception& failure) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "the mixer did not stop: %s", failure.what());
    }
    post_to_leg(api::stop());
}

void system::finish(bool report) {
    if (finished_) {
        return;
    }
    finished_ = true;
    end_time = zcl::sys::utc_time::now();
    // Whatever stop() throws is logged and passed over, so the final state is still signalled
    // below.
    try {
        stop();
    } catch (const std::exception& failure) {
        zcl::smx::log_transition_failure(this, failure.what());
    }
    if (report) {
        ev::notify_session_state end(zmsdk_call_ended, release_local_hangup, duration(),
                                     get_peer_number(), get_feedback_info());
        // This is skipped if an end went out earlier, but the zmsdk_call_finished after it is sent
        // regardless.
        signal_end(end);
        signal_state(zmsdk_call_finished);
    }
    signal_final_state();
}

void system::process_add_incoming(const std::shared_ptr<in::service>& call,
                                  const zmsdk::settings& settings, const media_info_list& media) {
    // A call arriving once the mixer is stopped is dropped with a log line; the caller gets no
    // result.
    if (mixer_ == nullptr || mixer_stopped_) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s", "no mixer: the call is not joined");
        return;
    }
    mixer_->get_queue().post(ev::conf::add_incoming(call, settings, media));
}

void system::relay(const ev::notify_session_state& e, bool held) {
    switch (e.status) {
        case zmsdk_call_established:
            // Just the first established report sets connect_time; a repeated one is still passed
            // on but does not restart the duration.
            if (!leg_connected_) {
                leg_connected_ = true;
                connect_time = zcl::sys::utc_time::now();
            }
            break;
        case zmsdk_call_finished:
            leg_finished_ = true;
            // When held, the report leaves only leg_finished_ behind; finish(true) later sends the
            // conference's own zmsdk_call_finished.
            if (held) {
                return;
            }
            break;
        case zmsdk_call_ended:
            if (end_signalled_) {
                return;
            }
            end_signalled_ = true;
            break;
        default:
            break;
    }
    // signal() is given a non-const pointer, so it works on a copy of the leg's notification.
    ev::notify_session_state copy = e;
    signal(signal_session_state, &copy);
}

void system::process_out_session_startup_state(const ev::notify_session_state& e) {
    zlog_status(kModule, __PRETTY_FUNCTION__,
                "Enter process_out_session_state(), system=[%p], State=<%d>",
                static_cast<void*>(this), e.status);
    relay(e, false);
}

void system::process_out_session_connected_state(const ev::notify_session_state& e) {
    zlog_status(kModule, __PRETTY_FUNCTION__,
                "Enter process_out_session_state(), system=[%p], State=<%d>",
                static_cast<void*>(this), e.status);
    // Compared by address: a notification that does not carry the current leg's session is dropped
    // before it can change any flag.
    if (e.session != leg_.get()) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s",
                   "conf::zmsdk::conf::system::process_out_session_state() - Invalid Session");
        return;
    }
    if (e.status == zmsdk_call_ended) {
        // The end is not relayed here. The flag makes hangup_out_sess() report it with
        // release_session_released instead of posting a hang-up to a leg that is already gone.
        leg_ended_ = true;
        queue().post(api::hangup(nullptr, 0));
        return;
    }
    relay(e, true);
}

void system::process_out_session_mixer_release_state(const ev::notify_session_state& e) {
    zlog_status(kModule, __PRETTY_FUNCTION__,
                "Enter process_out_session_mixer_release_state(), system=[%p], State=<%d>",
                static_cast<void*>(this), e.status);
    // A leg that finishes during this state posts no event; leg_finished_ is what remembers it.
    relay(e, true);
}

void system::process_out_session_sess_release_state(const ev::notify_session_state& e) {
    zlog_status(kModule, __PRETTY_FUNCTION__,
                "Enter process_out_session_sess_release_state(), system=[%p], State=<%d>",
                static_cast<void*>(this), e.status);
    relay(e, true);
    // relay() has held this report back from the callbacks, so the machine is told through an
    // event of its own.
    if (e.status == zmsdk_call_finished) {
        queue().post(ev::conf::out_sess_finished());
    }
}

void system::on_mixer_event(int code, void*) {
    switch (code) {
        case mixer::mixer_finished_code:
            zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "on_mixer_event::mixer_finished_code");
            // Only posting happens here, as this runs on the mixer's thread and the conference's
            // fields belong to another.
            queue().post(ev::conf::mixer_finished());
            return;
        case mixer::mixer_status_code:
            zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "on_mixer_event::mixer_status_code");
            queue().post(ev::conf::mixer_status());
            return;
        case mixer::mixer_session_released_code:
            zlog_status(kModule, __PRETTY_FUNCTION__, "%s",
                        "on_mixer_event::mixer_session_released_code");
            return;
        default:
            return;
    }
}

void system::mixer_cb(int code, void* data, void* context) {
    // The cast relies on start_mixer_service() having registered a system pointer as the context.
    static_cast<system*>(context)->on_mixer_event(code, data);
}

std::string system::get_peer_number() const {
    return info_->to_number;
}

}  // namespace conf
}  // namespace zmsdk

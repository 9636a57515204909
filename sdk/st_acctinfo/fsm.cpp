/*
 * Does the machine's work in the constructors of its states: entering a state is what subscribes,
 * reports or unsubscribes, while the transition lists in the header only choose the next state.
 * The states hold no data of their own; what must outlast a transition, the subscription handle
 * and the stopping flag, sits in the system passed to each constructor. The flag is set on
 * entering state_unsubscribing and read in state_unsubscribed, where it decides whether a
 * confirmed end also signals the final state.
 */
#include "sdk/st_acctinfo/fsm.h"

#include "sdk/include/st_acctinfo/st_acctinfo.h"
#include "sdk/include/st_protocol/st_protocol.h"
#include "sdk/st_acctinfo/service.h"
#include "sdk/st_acctinfo/system.h"
#include "sdk/zcl/log/zlog.h"

namespace st_acctinfo {
namespace fsm {

namespace {

void log_entry(const char* state, const zcl::smx::event& e) {
    zlog_status(module_name, log_context, "%s: %s", state, e.name().c_str());
}

// Code 1: the subscription failed; then the final state when stopping.
void report_failure(system* s) {
    tag_st_acctinfo_end_info end{};
    end.reason = st_acctinfo_end_subscription_failed;
    end.reserved = 0;
    s->signal(st_acctinfo_cb_subscription_ended, &end);
    if (s->stopping()) {
        s->signal_final_state();
    }
}

// Stopping: the flag, then the end of the subscription.
void begin_unsubscribe(system* s) {
    // Without the flag, state_unsubscribed would take ev_unsubscribe_ok and signal nothing, and
    // the waiting st_acctinfo_stop would get no final state.
    s->set_stopping();
    s->handle_unsubscribe();
}

}  // namespace

event::named::named(const char* name) : zcl::smx::event(module_name, log_context, name) {}

acctinfo_state::acctinfo_state(const char* name, system* s)
    : zcl::sf::state(module_name, log_context, name, s) {}

acctinfo_state::acctinfo_state(const char* name, system* s, const zcl::smx::event& e)
    : zcl::sf::state(module_name, log_context, name, s, e) {}

state_idle::state_idle(system* s) : acctinfo_state("state_idle", s) {}

state_idle::state_idle(system* s, const event::stop& e) : acctinfo_state("state_idle", s, e) {
    // No SUBSCRIBE has been sent yet, so there is no confirmation to wait for.
    s->signal_final_state();
}

state_subscribing::state_subscribing(system* s, const event::start& e)
    : acctinfo_state("state_subscribing", s, e) {
    log_entry("state_subscribing", e);
    if (!st_protocol_subscribe(s->protocol(), s->subscription())) {
        zlog_error(module_name, log_context, "state_subscribing UNSUCCESSFUL: %s",
                   e.name().c_str());
        // Posted as an event, so a request refused on the spot takes the same path to
        // state_unsubscribed as a refusal by the server.
        s->queue().post(event::ev_subscribe_fail());
    }
}

state_notification_pending::state_notification_pending(system* s, const event::ev_subscribe_ok& e)
    : acctinfo_state("state_notification_pending", s, e) {
    log_entry("state_notification_pending", e);
}

// Runs again for each NOTIFY, because ev_notification leads from state_ready back to itself.
state_ready::state_ready(system* s, const event::ev_notification& e)
    : acctinfo_state("state_ready", s, e) {
    tag_zelvo_custom_data record = e.custom.getData();
    log_entry("state_ready", e);
    // The record is a local, so this pointer is good only until the constructor returns.
    s->signal(st_acctinfo_cb_notification, &record);
}

state_unsubscribing::state_unsubscribing(system* s, const event::stop& e)
    : acctinfo_state("state_unsubscribing", s, e) {
    log_entry("state_unsubscribing", e);
    begin_unsubscribe(s);
}

state_unsubscribed::state_unsubscribed(system* s, const event::ev_subscribe_fail& e)
    : acctinfo_state("state_unsubscribed", s, e) {
    log_entry("state_unsubscribed", e);
    report_failure(s);
}

state_unsubscribed::state_unsubscribed(system* s, const event::ev_unsubscribe_ok& e)
    : acctinfo_state("state_unsubscribed", s, e) {
    log_entry("state_unsubscribed", e);
    if (s->stopping()) {
        s->signal_final_state();
    }
}

state_unsubscribed::state_unsubscribed(system* s, const event::stop& e)
    : acctinfo_state("state_unsubscribed", s, e) {
    log_entry("state_unsubscribed", e);
    // Does not test the flag: after a failed subscription it was never set, yet the caller of stop
    // still waits. A second stop during state_unsubscribing also ends here, without the
    // confirmation.
    s->signal_final_state();
}

}  // namespace fsm
}  // namespace st_acctinfo

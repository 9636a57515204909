/*
 * Holds the work done by each state of a component's machine. A state acts in its constructor,
 * using the event that led to it, and leaves timeouts, the handler and the retry flag in the
 * shared system object for later states. Outcomes come back as events on the queue, so a
 * constructor never changes state itself. The usual path builds a channel list, detects local
 * candidates, reports them, then connects to the peer; the final states shut down and signal the
 * end.
 */
#include "sdk/rm_network/fsm.h"

#include <exception>

#include "sdk/rm_network/connection_handler.h"
#include "sdk/rm_network/names.h"
#include "sdk/rm_network/rtp_helper.h"
#include "sdk/zcl/log/zlog.h"

namespace rm_network {
namespace fsm {

namespace {

// Success passes result 0 and the component's info. Failure passes 1 and a null info, which leaves
// the address, port and attributes zeroed.
void signal_local_info(system* s, int result, const std::string& error, const comp_info* info) {
    tag_rm_network_local_info record{};
    record.result = result;
    record.error = pod_of(error);
    if (info != nullptr) {
        record.default_address = pod_of(info->default_address);
        record.default_port = info->default_port;
        record.attributes = info->attributes.getList();
    }
    s->signal(rm_network_cb_local_info, &record);
}

// Success is an empty reason with code 0.
void signal_connection(system* s, const std::string& reason, int code) {
    tag_rm_network_connection_info record{};
    record.remote_context = s->remote_context;
    record.reason = pod_of(reason);
    record.reason_code = code;
    s->signal(rm_network_cb_connection, &record);
}

// Reads the timeout from the system, so callers store the event's value first. The result can be
// ignored because a refused connect has already posted connect_fail.
void connect_handler(system* s) {
    if (std::shared_ptr<connection_handler> h = s->handler()) {
        (void)h->connect(&s->remote_list, s->ice, s->timeout);
    }
}

}  // namespace

base::base(const char* name, system* s) : zcl::sf::state(kModule, kContext, name, s) {}

base::base(const char* name, system* s, const zcl::smx::event& e)
    : zcl::sf::state(kModule, kContext, name, s, e) {}

void base::on_event(system* s, const event::change_conn_mode& e) {
    zlog_status(kModule, __func__, "on_event change connection mode=%d", e.mode);
    s->connection_mode = e.mode;
    // Completed only after the mode is stored, so whoever waits on the event finds the new mode in
    // effect.
    e.complete();
}

start::start(system* s) : base("start", s) {}

ready::ready(system* s, const event::start& e) : base("ready", s, e) {
    zlog_status(kModule, __func__, "%s", "start service -- begin");
    s->start();
    zlog_status(kModule, __func__, "%s", "start service -- end");
}

building::building(system* s, const event::build_channel& e) : base("building", s, e) {
    zlog_status(kModule, __func__, "%s", e.name().c_str());
    // Stored because detection, begun by a later event, uses it too.
    s->timeout = static_cast<int>(e.timeout);
    if (!s->builder) {
        s->queue().post(event::build_channel_fail(1, "no channel-list builder"));
        return;
    }
    try {
        if (s->component_type == st_media_component_rtp) {
            zlog_status(kModule, __func__, "%s", "calling detect rtp");
            s->builder->buildRtp(e.timeout, e.remote_ice);
        } else {
            zlog_status(kModule, __func__, "%s", "calling detect rtcp");
            s->builder->buildRtcp(e.timeout, e.remote_ice);
        }
    } catch (const std::exception& x) {
        // The relay's name service could not be reached: the list fails
        // instead of leaving the machine without a state.
        zlog_error(kModule, __func__, "channel list failed: %s", x.what());
        // The event keeps the message as a string of its own, so it outlives the exception.
        s->queue().post(event::build_channel_fail(1, x.what()));
        return;
    }
    // Reached only when the builder did not throw. A timeout of 0 sets no limit on the wait for
    // the relay. The state owns the timer, so it lasts no longer than building does.
    if (e.timeout != 0 && s->builder->relay_awaited()) {
        relay_wait_ = std::make_unique<zcl::sf::event_timer<event::relay_wait_over>>(
            s->queue(), static_cast<int>(e.timeout), false);
    }
}

// Only tells the builder to stop waiting; the machine goes on when the builder's result arrives as
// an event.
void building::on_event(system* s, const event::relay_wait_over& /*e*/) {
    zlog_status(kModule, __func__, "%s", "the relay did not come in time");
    if (s->builder) {
        s->builder->relay_wait_over();
    }
}

// Starts detection while the relay is still being sought. The handler is stored in the system so
// that detecting can find it and add the remaining channels.
void building::on_event(system* s, const event::build_channel_early& e) {
    zlog_status(kModule, __func__, "%zu channels ahead of the relay", e.list.size());
    auto handler = std::make_shared<connection_handler>(s, s->component_type, s->media_kind, s->ka);
    s->set_handler(handler);
    (void)handler->startDetection(e.list, s->timeout, true);
}

detecting::detecting(system* s, const event::build_channel_ok& e) : base("detecting", s, e) {
    zlog_status(kModule, __func__, "%s (%zu early)", e.name().c_str(), e.early);
    s->channel_list = e.list;
    std::shared_ptr<connection_handler> early = s->handler();
    // The early handler is kept only if it holds exactly the announced first channels. With 2
    // early channels in a list of 5, the last 3 are added to it. Any mismatch, or an early count
    // of 0, leads to a new handler with the whole list.
    if (early && e.early != 0 && e.early == early->channel_list().size() &&
        e.early <= e.list.size()) {
        // May be empty when all channels were early; addChannels is still called, since the
        // connection reports no candidates until the rest has been given.
        const P2PCEChannelList rest(e.list.begin() + static_cast<long>(e.early), e.list.end());
        (void)early->addChannels(rest);
        return;
    }
    auto handler = std::make_shared<connection_handler>(s, s->component_type, s->media_kind, s->ka);
    s->set_handler(handler);
    (void)handler->startDetection(s->channel_list, s->timeout);
}

available::available(system* s, const event::detect_ok& e) : base("available", s, e) {
    zlog_status(kModule, __func__, "%s connlist has %d entries", e.name().c_str(),
                static_cast<int>(e.candidates.size()));
    comp_info info;
    s->build_component_list(e.candidates, info);
    signal_local_info(s, 0, std::string(), &info);
}

connecting::connecting(system* s, const event::connect& e) : base("connecting", s, e) {
    zlog_status(kModule, __func__, "%s", "");
    s->timeout = static_cast<int>(e.timeout);
    // Called before the retry test and not folded into it, so the new remote list is taken over on
    // a retry as well.
    const bool changed = s->set_remote_component_list(e.remote, e.context);
    const bool retry = s->retry;
    // Cleared once read, so one failure allows one repeat with an unchanged remote list.
    s->retry = false;
    if (changed || retry) {
        zlog_status(kModule, __func__, "relay_owner=%d; calling re-connect", s->relay_owner);
        connect_handler(s);
    }
}

connected::connected(system* s, const event::connect_ok& e) : base("connected", s, e) {
    zlog_status(kModule, __func__, "%s", "Enter");
    signal_connection(s, std::string(), 0);
    // A period of 0 turns keep-alives off. The state owns the timer, so it goes when connected is
    // left.
    if (s->ka.period != 0) {
        zlog_status(kModule, __func__, "Starting keep alive timer %d", s->ka.period);
        timer_ =
            std::make_unique<zcl::sf::event_timer<event::ka_timer>>(s->queue(), s->ka.period, true);
    }
}

void connected::on_event(system* s, const event::ka_timer& /*e*/) {
    zlog_status(kModule, __func__, "%s", "Enter");
    zlog_status(kModule, __func__, "%s", "Sending keep alive message");
    std::shared_ptr<connection_handler> h = s->handler();
    if (!h) {
        return;
    }
    // Modes 1 and 3 send from this thread at once. In other modes the keep-alive waits for the
    // next media packet, and goes out only if one is sent.
    if (s->connection_mode == 1 || s->connection_mode == 3) {
        h->sendKA();
    } else {
        h->setKeepAlive();
    }
}

disconnected::disconnected(system* s, const event::connect_fail& e) : base("disconnected", s, e) {
    zlog_status(kModule, __func__, "%s", "");
    // Lets connecting try again even if the peer's list is the same as before.
    s->retry = true;
    signal_connection(s, e.reason, e.code);
}

reconnecting::reconnecting(system* s, const event::connect& e) : base("reconnecting", s, e) {
    zlog_status(kModule, __func__, "%s", "");
    s->timeout = static_cast<int>(e.timeout);
    const bool changed = s->set_remote_component_list(e.remote, e.context);
    // An unchanged remote list needs no new attempt: connect_ok is posted straight away and the
    // existing connection is left alone. A changed list is acted on only by the relay owner;
    // otherwise the request ends in connect_fail.
    if (!changed) {
        s->queue().post(event::connect_ok());
    } else if (!s->relay_owner) {
        zlog_status(kModule, __func__, "relay_owner=%d; report re-connect error", 0);
        s->queue().post(event::connect_fail("Cant re-connect. Not the relay owner", 1));
    } else {
        zlog_status(kModule, __func__, "relay_owner=%d; calling re-connect", 1);
        connect_handler(s);
    }
}

namespace {

// Either part may be absent, as when stop comes early. Closing the handler joins the connection's
// network thread, so this must not run inside one of its callbacks.
void close_parts(system* s) {
    if (s->builder) {
        s->builder->close();
    }
    if (std::shared_ptr<connection_handler> h = s->handler()) {
        h->close();
    }
}

}  // namespace

final::final(system* s, const event::stop& e) : base("final", s, e) {
    close_parts(s);
    s->stop();
    // Signalled last, once the parts are closed and the system has stopped.
    s->signal_final_state();
}

final::final(system* s, const event::build_channel_fail& e) : base("final", s, e) {
    signal_local_info(s, 1, "Failed to allocate relay", nullptr);
    // Dropping the reference is enough to end it: the handler's destructor closes its connection
    // once no one else holds it.
    s->set_handler(nullptr);  // one detecting the list's first channels
    s->stop();
    s->signal_final_state();
}

final::final(system* s, const event::detect_fail& e) : base("final", s, e) {
    // The client hears of it, as of a failed channel list.
    signal_local_info(s, 1, "Failed to detect candidates", nullptr);
    close_parts(s);
    s->stop();
    s->signal_final_state();
}

}  // namespace fsm
}  // namespace rm_network

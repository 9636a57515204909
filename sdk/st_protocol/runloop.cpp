#include "sdk/st_protocol/runloop.h"

#include <chrono>
#include <sstream>
#include <utility>

#include "platform/os/Clock.h"
#include "platform/sip/Builders.h"
#include "platform/sip/Log.h"
#include "sdk/st_protocol/names.h"
#include "sdk/st_protocol/service.h"
#include "sdk/zcl/log/zlog.h"

namespace {

using st_protocol::kModule;
constexpr const char* kProxyInfo = "Z-Proxy-Info";
// Pump steps between two statistics texts: 60000 / the divisor, then one more.
constexpr uint32_t kStepsPerText = 60000 / 250;
// Immediate steps in a row before the run loop falls back to a 1 ms timer
// (a stack that keeps saying "now" must not keep the thread busy).
constexpr int kMaxImmediateSteps = 8;

// Counts a receiver's call or a send while it runs.
struct busy_scope {
    explicit busy_scope(int& count) : count_(count) { ++count_; }
    ~busy_scope() { --count_; }
    busy_scope(const busy_scope&) = delete;
    busy_scope& operator=(const busy_scope&) = delete;
    int& count_;
};
// Sets a flag for a scope; it is cleared again when the scope ends, a throw
// included.
struct flag_scope {
    flag_scope(bool& flag, bool value) : flag_(flag) { flag_ = value; }
    ~flag_scope() { flag_ = false; }
    flag_scope(const flag_scope&) = delete;
    flag_scope& operator=(const flag_scope&) = delete;
    bool& flag_;
};
// What a queued message's call counts itself in once its run loop has gone.
thread_local int unowned_busy = 0;

}  // namespace

std::string st_protocol_rsip_runloop::proxy_info(const rmp::proxy_profile& proxy) {
    const char* type = nullptr;
    switch (proxy.type) {
        case st_proxy_socks4:
            type = "socks_v4";
            break;
        case st_proxy_socks5:
            type = "socks_v5";
            break;
        case st_proxy_https:
            type = "https";
            break;
        default:
            return std::string();
    }
    return "addr=" + proxy.address + ":" + std::to_string(proxy.port) + "; type=" + type;
}

std::optional<int> st_protocol_rsip_runloop::pump_delay_ms(std::optional<os::MonoTime> deadline,
                                                           os::MonoTime now) {
    if (!deadline) {
        return std::nullopt;
    }
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
    return ms <= 0 ? 0 : static_cast<int>(ms);
}

st_protocol_rsip_runloop::st_protocol_rsip_runloop(st_protocol::service* service, settings s)
    : service_(service), settings_(std::move(s)) {}

st_protocol_rsip_runloop::~st_protocol_rsip_runloop() {
    zlog_status(kModule, __PRETTY_FUNCTION__, "enter, SipUAC=[%p]",
                static_cast<void*>(stack_.get()));
    pump_timer_.reset();
    stop();
}

void st_protocol_rsip_runloop::start(const st_protocol::login_info& login) {
    if (running_) {
        // A new registration attempt: the old stack and its connection go first.
        stop();
    }
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "starting stack");
    running_ = true;
    stream_failed_ = false;
    ++connection_id_;
    // The certificate is checked against the name the server's address
    // came from, or against the address when there is no name.
    const resip::RsipConnection::destination to{login.domain, login.port,
                                                login.text2.empty() ? login.domain : login.text2,
                                                service_->info().transport};
    transport_ =
        std::make_unique<resip::RsipTransport>(service_, weak_from_this(), connection_id_, to,
                                               service_->info().proxy, settings_.connection);
    resip::RsipTransport* transport = transport_.get();
    stack_ = std::make_unique<sip::TransactionEngine>(
        [this, transport](std::string_view bytes) {
            if (holding_) {
                held_.emplace_back(bytes);
                return true;  // written by flush_held, which reports a failure
            }
            return transport->transmit(bytes);
        },
        settings_.engine);
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "started stack");
}

void st_protocol_rsip_runloop::stop() {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "stopping stack");
    pump_timer_.reset();
    pump_ms_.reset();
    running_ = false;
    held_.clear();  // the replies of a connection that goes
    if (stack_) {
        parser_.reset();
        if (transport_) {
            transport_->shutdown();
        }
        stack_.reset();
    }
    transport_.reset();
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "stopped stack");
}

resip::RsipConnection* st_protocol_rsip_runloop::connection() const {
    return transport_ ? transport_->connection() : nullptr;
}

void st_protocol_rsip_runloop::process() {
    if (!running_ || !stack_) {
        zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "dropping message");
        return;
    }
    {
        const flag_scope hold(holding_, std::exchange(hold_replies_, false));
        stack_->process();
    }
    // Everything the stack delivered is taken out before any receiver runs:
    // a receiver may stop or restart the stack, and what came before that
    // still reaches its receiver.
    std::vector<sip::TransactionEngine::Incoming> delivered;
    while (auto incoming = stack_->receiveAny()) {
        delivered.push_back(std::move(*incoming));
    }
    arm_pump_timer();

    if (++steps_ > kStepsPerText) {
        steps_ = 0;
        const std::string text = create_stats(stats_);
        st_protocol::service* svc = service_;
        (void)service_->post_call([svc, text] { svc->get_system().log_stats(text); });
    }
    if (delivered.empty()) {
        flush_held();
        return;
    }
    // Held while the receivers run: one may drop the service's last hold
    // of this run loop.
    const std::shared_ptr<st_protocol_rsip_runloop> keep = weak_from_this().lock();
    for (sip::TransactionEngine::Incoming& incoming : delivered) {
        process_incoming_msg(std::move(incoming));
    }
    flush_held();
}

void st_protocol_rsip_runloop::flush_held() {
    if (held_.empty()) {
        return;
    }
    const std::vector<std::string> held = std::exchange(held_, {});
    for (const std::string& bytes : held) {
        // A write that fails has failed the connection, which reports it.
        if (!transport_ || !transport_->transmit(bytes)) {
            return;
        }
    }
}

void st_protocol_rsip_runloop::arm_pump_timer() {
    const std::optional<os::MonoTime> deadline = stack_->nextDeadline();
    const os::MonoTime now = os::Clock::shared().now();
    const std::optional<int> delay = pump_delay_ms(deadline, now);
    // Every send and every read comes here. A timer armed for a deadline
    // still ahead and no later than the stack's next stays: remaking it is
    // a timer of the main loop cancelled and added (its lock and thread),
    // and one that fires early only finds nothing due and is armed again.
    if (delay && *delay > 0 && pump_timer_ && pump_deadline_ > now && pump_deadline_ <= *deadline) {
        immediate_steps_ = 0;
        return;
    }
    pump_timer_.reset();
    pump_ms_.reset();
    // The line is for the most detailed log only.
    zlog_detail_debug(kModule, __PRETTY_FUNCTION__, "Setting process timer to %d",
                      delay.value_or(0));
    if (!delay) {
        immediate_steps_ = 0;
        return;
    }
    int ms = *delay;
    if (ms == 0) {
        // Work is due now: run it now, not with the next traffic.
        if (++immediate_steps_ <= kMaxImmediateSteps) {
            service_->get_queue().post(st_protocol::fsm::event::process_event());
            return;
        }
        ms = 1;
    }
    immediate_steps_ = 0;
    pump_ms_ = ms;
    pump_deadline_ = *deadline;
    pump_timer_ = std::make_unique<zcl::sys::timer>(ms, &st_protocol_rsip_runloop::timer_handler,
                                                    this, false);
}

void st_protocol_rsip_runloop::timer_handler(void* context) {
    auto* self = static_cast<st_protocol_rsip_runloop*>(context);
    if (self == nullptr || self->service_ == nullptr) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s", "failed to cast service handle");
        return;
    }
    self->service_->get_queue().post(st_protocol::fsm::event::process_event());
}

void st_protocol_rsip_runloop::process_incoming_msg(sip::TransactionEngine::Incoming incoming) {
    using Origin = sip::TransactionEngine::Origin;
    sip::Message& message = incoming.message;
    (void)received(message);
    const sip::Method method = message.isRequest() ? message.method() : message.cseqMethod();
    if (incoming.origin == Origin::TransportFailure) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s",
                   "Message could not be sent; reporting connection failed");
        service_->get_system().signal_connection_fail();
    } else if (incoming.origin == Origin::Timeout &&
               (method == sip::Method::Register || method == sip::Method::Info)) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s",
                   "Message timed out; reporting connection failed");
        service_->get_system().signal_connection_fail();
    }
    route(std::move(message));
}

void st_protocol_rsip_runloop::route(sip::Message message) {
    const sip::Method method = message.isRequest() ? message.method() : message.cseqMethod();
    zlog_status(kModule, __PRETTY_FUNCTION__, "submitting message callid=[%s], type=[%d]",
                message.callId().c_str(), static_cast<int>(method));
    st_protocol_rsip_runloop_cb* receiver = nullptr;
    switch (method) {
        case sip::Method::Ack:
        case sip::Method::Bye:
        case sip::Method::Cancel:
        case sip::Method::Invite:
        case sip::Method::Options:
        case sip::Method::Refer:
        case sip::Method::Update:
        case sip::Method::Message:
            receiver = session_;
            break;
        case sip::Method::Register:
        case sip::Method::Info:
            receiver = registration_;
            break;
        case sip::Method::Notify:
        case sip::Method::Subscribe:
            receiver = subscription_;
            break;
        default:
            // A request of a method no utility serves is answered by the
            // dialog utility (405); such a response has nobody to go to.
            receiver = message.isRequest() ? session_ : nullptr;
            break;
    }
    if (receiver == nullptr) {
        return;
    }
    deliver(receiver, std::move(message));
}

void st_protocol_rsip_runloop::deliver(st_protocol_rsip_runloop_cb* receiver,
                                       sip::Message message) {
    st_protocol::service* svc = service_;
    if (busy_ == 0 && queued_ == 0) {
        // Nothing of ours before it: the receiver has it in this turn.
        const busy_scope busy(busy_);
        receiver->process_cb(new sip::Message(std::move(message)), svc);
        return;
    }
    // A receiver or a send is running (its caller goes on once it has
    // returned), or messages wait in the queue: this one waits its turn
    // behind them.
    ++queued_;
    auto held = std::make_shared<sip::Message>(std::move(message));
    std::weak_ptr<st_protocol_rsip_runloop> self = weak_from_this();
    (void)service_->post_call([self, receiver, held, svc] {
        const auto r = self.lock();
        if (r) {
            --r->queued_;
        }
        const busy_scope busy(r ? r->busy_ : unowned_busy);
        receiver->process_cb(new sip::Message(std::move(*held)), svc);
    });
}

void st_protocol_rsip_runloop::send(sip::Message& message) {
    // What the stack hands up while the message goes out (a local answer
    // included) reaches its receiver after this call, not inside it.
    const busy_scope busy(busy_);
    if (!stack_) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s", "Stack NULL; Dropping message");
        if (message.isRequest()) {
            process_incoming_msg(
                sip::TransactionEngine::Incoming{sip::makeResponse(message, 603, "Stack Null"),
                                                 sip::TransactionEngine::Origin::Network});
        }
        return;
    }
    // The stack's replies to what was read go first, in the stack's order.
    flush_held();
    message.removeHeader(kProxyInfo);
    const std::string info = proxy_info(service_->info().proxy);
    if (!info.empty() && !message.setHeader(kProxyInfo, info)) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s", "the proxy address cannot be written");
    }
    // Every message goes to the one server of the transport: no destination to set.
    if (!stack_->send(message)) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "the stack refused the message callid=[%s]",
                   message.callId().c_str());
    }
    process();
    (void)sent(message, false);
}

bool st_protocol_rsip_runloop::received(const sip::Message& message) {
    stats_.received(message);
    return false;
}

bool st_protocol_rsip_runloop::sent(const sip::Message& message, bool retransmission) {
    stats_.sent(message, retransmission);
    return false;
}

void st_protocol_rsip_runloop::set_tuple(tuple t) {
    tuple_ = std::move(t);
}

void st_protocol_rsip_runloop::process_incoming_data(uint64_t connection, std::vector<char> bytes,
                                                     int length) {
    bytes_received_ += static_cast<uint64_t>(std::max(length, 0));
    const size_t size = std::min(static_cast<size_t>(length < 0 ? 0 : length), bytes.size());
    take_incoming_data(connection, std::string_view(bytes.data(), size));
    // The text is masked and logged off the messages' road: their
    // receivers have had them by now.
    if (zlog_writes(ZLOG_LEVEL_STATUS)) {
        zlog_status(kModule, __PRETTY_FUNCTION__, "recd message = \n%s\n\n",
                    sip::redactSecrets(std::string_view(bytes.data(), size)).c_str());
    }
}

void st_protocol_rsip_runloop::take_incoming_data(uint64_t connection, std::string_view bytes) {
    if (!running_ || !stack_ || connection != connection_id_) {
        zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "stale message received\n");
        return;
    }
    if (stream_failed_) {
        return;  // the stream broke earlier: its bytes cannot be framed any more
    }
    if (!parser_) {
        parser_ = std::make_unique<sip::StreamFramer>(settings_.max_message_size);
    }
    std::vector<std::string> messages;
    const bool framed = parser_->feed(bytes, messages);
    bool parsed = true;
    // The stack answers what it reads in the same call (the ACK of a
    // failure answer): held, as in the pump step, until the receivers ran.
    {
        const flag_scope hold(holding_, true);
        for (const std::string& text : messages) {
            if (!stack_->receiveMessage(text)) {
                parsed = false;
            }
        }
    }
    if (!framed) {
        // The stream cannot be followed any more: one code 3, and the rest
        // of this connection's bytes is dropped until a new start.
        stream_failed_ = true;
        parse_failed(parser_->error());
    } else if (!parsed) {
        // Answered where it could be (400, 416, 420, 505); the stream itself is sound.
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s",
                   "a message refused; the connection carries on");
    }
    hold_replies_ = true;
    process();
}

void st_protocol_rsip_runloop::parse_failed(const std::string& what) {
    zlog_error(kModule, __PRETTY_FUNCTION__, "received exception name=%s message=%s",
               "ParseException", what.c_str());
    service_->get_system().signal_connection_fail();
}

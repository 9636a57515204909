#pragma once
// The SIP run loop of a protocol service: owns the SIP stack (the
// transaction engine of platform/sip) and its one transport, and drives
// them on the service's thread.
//
//   - start() builds the stack with its transport and connection; stop()
//     shuts them down (closing the connection). A start while running
//     stops the running stack first.
//   - The stack is pumped (process()) after every message sent, after
//     every chunk of bytes received, and from a one-shot timer of the main
//     run loop armed to the stack's next deadline; when the stack has work
//     due now, a process_event is posted at once.
//   - Received bytes are framed by Content-Length (the data parser) and
//     fed to the stack; every message the stack delivers is routed by
//     method to its receiver, called in the same turn; a request of a
//     method that no receiver serves goes to the session receiver, which
//     answers it 405. Receivers get messages one at a time and in the
//     order the stack delivered them, never inside another's call or a
//     send: a message delivered while a receiver or a send runs, or while
//     one so delayed still waits, goes to its receiver as an api_event of
//     its own, after those before it. A receiver may stop or restart the
//     stack. What the stack itself writes in reply to bytes received (the
//     ACK of a failure answer, an answer sent again) goes out once the
//     messages of those bytes have reached their receivers called in the
//     turn, or before a receiver's own send, in the stack's order.
//   - send() adds the Z-Proxy-Info header when the connection runs through
//     a proxy; without a stack a request is answered locally with 603
//     "Stack Null".
//   - Messages are counted, and a statistics text is stored in the
//     service's call-statistics record every 241 pump steps.
//
// Code 3 (connection failure) is raised for transport errors (connection
// lost or refused, a stream that cannot be framed, a malformed message, a
// request the transport could not take) and for the local time-out of a
// REGISTER or INFO. A 408 from the network, or the local time-out of any
// other request, only reaches its receiver.
//
// Every operation runs on the service's thread except timer_handler (main
// thread), which only posts.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sip/Message.h"
#include "platform/sip/Statistics.h"
#include "platform/sip/StreamFramer.h"
#include "platform/sip/TransactionEngine.h"
#include "sdk/st_protocol/RsipConnection.h"
#include "sdk/st_protocol/records.h"
#include "sdk/zcl/sys/timer.h"

namespace st_protocol {
class service;
}
namespace zcl {
namespace sf {
class service;
}
}  // namespace zcl

namespace resip {
class RsipTransport;
}

// What a protocol utility implements to receive the messages of its methods.
class st_protocol_rsip_runloop_cb {
  public:
    // Takes ownership of the message.
    virtual void process_cb(sip::Message* message, zcl::sf::service* service) = 0;
    virtual ~st_protocol_rsip_runloop_cb() = default;
};

class st_protocol_rsip_runloop : public std::enable_shared_from_this<st_protocol_rsip_runloop> {
  public:
    struct settings {
        // The engine's defaults, with the extension the dialogs support.
        sip::TransactionEngine::Settings engine = [] {
            sip::TransactionEngine::Settings s;
            s.supported = {"timer"};
            return s;
        }();
        size_t max_message_size = sip::StreamFramer::kDefaultMaxMessageSize;
        resip::RsipConnection::settings connection;
    };

    // The local address of the connection.
    struct tuple {
        std::string address;
        uint16_t port = 0;
    };

    st_protocol_rsip_runloop(st_protocol::service* service, settings s);
    virtual ~st_protocol_rsip_runloop();
    st_protocol_rsip_runloop(const st_protocol_rsip_runloop&) = delete;
    st_protocol_rsip_runloop& operator=(const st_protocol_rsip_runloop&) = delete;

    void set_registration_cb(st_protocol_rsip_runloop_cb* cb) { registration_ = cb; }
    void set_subscription_cb(st_protocol_rsip_runloop_cb* cb) { subscription_ = cb; }
    void set_session_cb(st_protocol_rsip_runloop_cb* cb) { session_ = cb; }

    // Builds the stack and its connection to the login's server.
    void start(const st_protocol::login_info& login);
    // Shuts the stack down and closes the connection.
    void stop();
    bool running() const { return running_; }

    // Sends one request or response; the caller keeps the message.
    void send(sip::Message& message);
    // One pump step.
    virtual void process();

    // Count a message in the statistics record; both return false.
    bool received(const sip::Message& message);
    bool sent(const sip::Message& message, bool retransmission);
    const sip::Statistics& statistics() const { return stats_; }

    // Posted by the connection once connected.
    void set_tuple(tuple t);
    const tuple& get_tuple() const { return tuple_; }
    // Posted by the connection for every read; bytes of a connection other
    // than the current one are stale and dropped. The bytes are logged
    // (masked) once the receivers have had their messages.
    void process_incoming_data(uint64_t connection, std::vector<char> bytes, int length);
    // The bytes the connections have handed in so far, stale ones too.
    uint64_t bytes_received() const { return bytes_received_; }

    // The four statistics lines of a record.
    static std::string create_stats(const sip::Statistics& stats);
    // The Z-Proxy-Info value for a proxy: "addr=A:P; type=socks_v4" (or
    // socks_v5, https); empty for no proxy or an unknown type.
    static std::string proxy_info(const rmp::proxy_profile& proxy);
    // What a pump step arms for the stack's next deadline: none without a
    // deadline, 0 when it is due now (a process_event at once), else the
    // whole milliseconds to it, rounded up.
    static std::optional<int> pump_delay_ms(std::optional<os::MonoTime> deadline, os::MonoTime now);
    // The pump timer's callback (main thread): posts process_event.
    static void timer_handler(void* context);

    // The number of the current connection (each start makes a new one).
    uint64_t connection_id() const { return running_ ? connection_id_ : 0; }
    // The connection of the running stack (tests, diagnostics); null when stopped.
    resip::RsipConnection* connection() const;
    // The milliseconds of the armed pump timer, none when no timer is armed.
    std::optional<int> pump_timer_ms() const { return pump_ms_; }

  private:
    void take_incoming_data(uint64_t connection, std::string_view bytes);
    void process_incoming_msg(sip::TransactionEngine::Incoming incoming);
    void route(sip::Message message);
    // Hands the message to its receiver now, or queued behind the ones before it.
    void deliver(st_protocol_rsip_runloop_cb* receiver, sip::Message message);
    void parse_failed(const std::string& what);
    void arm_pump_timer();
    // Writes the replies held_ keeps, in order, until one fails.
    void flush_held();

    st_protocol::service* service_;
    settings settings_;
    sip::Statistics stats_;
    uint64_t bytes_received_ = 0;
    st_protocol_rsip_runloop_cb* registration_ = nullptr;
    st_protocol_rsip_runloop_cb* subscription_ = nullptr;
    st_protocol_rsip_runloop_cb* session_ = nullptr;
    static constexpr int stats_divisor = 250;
    bool running_ = false;
    std::unique_ptr<resip::RsipTransport> transport_;
    std::unique_ptr<sip::TransactionEngine> stack_;
    std::unique_ptr<sip::StreamFramer> parser_;
    bool stream_failed_ = false;
    tuple tuple_;
    uint32_t steps_ = 0;
    int immediate_steps_ = 0;
    std::unique_ptr<zcl::sys::timer> pump_timer_;
    std::optional<int> pump_ms_;
    os::MonoTime pump_deadline_{};  // the stack's deadline the timer was armed for
    uint64_t connection_id_ = 0;
    // The stack's own replies to what was read (the ACK of a failure
    // answer, an answer sent again for a request that came again) wait
    // while the messages read reach their receivers, so that a receiver's
    // work does not wait behind their writes; a send writes them first,
    // so the connection carries everything in the stack's order. A
    // connection that goes drops them.
    bool hold_replies_ = false;  // the next pump step holds them
    bool holding_ = false;
    std::vector<std::string> held_;
    int busy_ = 0;    // receivers' calls and sends running now
    int queued_ = 0;  // messages posted to their receivers and not yet handed over
};

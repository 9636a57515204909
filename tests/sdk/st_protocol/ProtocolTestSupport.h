#pragma once
// Helpers of the protocol service's tests: a SIP server of the test's own
// on 127.0.0.1 that answers as the network's SIP servers do (responses made
// from the request, without Contact), receivers that record what the run
// loop routes to them, and a fixture that builds a service without a
// thread of its own and pumps it with the main loop.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/os/Guarded.h"
#include "platform/sip/Message.h"
#include "platform/sip/StreamFramer.h"
#include "sdk/include/st_protocol/st_protocol.h"
#include "sdk/st_protocol/runloop.h"
#include "sdk/st_protocol/service.h"
#include "tests/sdk/st_protocol/TlsTestSupport.h"
#include "tests/sdk/zcl/ZclTestSupport.h"

struct ssl_st;

namespace prototest {

// The poll loop of a loopback server: a TCP listener on 127.0.0.1 on a
// port of the system's choice and a thread that waits on it, on the
// server's clients and on a wake-up pipe. Each turn it hands a new
// connection to `accepted` (the next turn watches it once `clients` names
// it) and what a client sent to `received` (no bytes: the connection ended
// or failed). The handlers run on the loop's thread; the owner stops the
// loop before anything they use goes away.
class LoopbackServerLoop {
  public:
    struct Handlers {
        // The clients' descriptors, -1 for a free place.
        std::function<std::vector<int>()> clients;
        std::function<void(int fd)> accepted;
        std::function<void(size_t place, int fd, std::string_view bytes)> received;
    };

    LoopbackServerLoop();
    // Stops the loop if the owner has not.
    ~LoopbackServerLoop();
    LoopbackServerLoop(const LoopbackServerLoop&) = delete;
    LoopbackServerLoop& operator=(const LoopbackServerLoop&) = delete;

    uint16_t port() const { return port_; }
    void start(Handlers handlers);
    // Ends the loop and waits for its thread; a second call does nothing.
    void stop();
    // Makes the loop look at its clients again (one was closed or added).
    void wake();

  private:
    void run();

    int fd_ = -1;
    uint16_t port_ = 0;
    int wake_[2] = {-1, -1};
    Handlers handlers_;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

// Writes all of `bytes` to a connection; false when it ends first.
bool send_all(int fd, const std::string& bytes);

// A TCP server on 127.0.0.1 with one client at a time (a new connection
// replaces the old one). It frames what the client sends into messages and
// writes back what `answer` gives for each (nothing when it gives ""). With
// an identity it speaks TLS on every connection, presenting that identity;
// a handshake that fails closes the connection.
class LoopbackSipServer {
  public:
    using Answer = std::function<std::string(const sip::Message& request)>;

    explicit LoopbackSipServer(std::shared_ptr<TestIdentity> tls = nullptr);
    ~LoopbackSipServer();
    LoopbackSipServer(const LoopbackSipServer&) = delete;
    LoopbackSipServer& operator=(const LoopbackSipServer&) = delete;

    uint16_t port() const { return loop_.port(); }
    void set_answer(Answer answer);
    // Writes bytes to the current client (after waiting for one).
    bool send_raw(const std::string& bytes);
    // Closes the current client's connection.
    void close_client();
    // TLS: answers the client's first handshake message with half of its
    // own and closes the connection.
    void cut_handshake_halfway();
    // Writes in pieces of at most `bytes` (TLS: of its records), one send each.
    void send_in_pieces(size_t bytes);
    // TLS: handshakes that failed or were cut off.
    size_t handshakes_failed() const;

    // Waits in real time (10 s at most) until so many messages or
    // connections have come.
    bool wait_messages(size_t n);
    bool wait_connections(size_t n);
    std::vector<std::string> messages() const;
    size_t connections() const;
    // Whether the stream of the client could not be framed.
    bool framing_failed() const;

    // A 200 to the request, as the servers answer (no Contact).
    static std::string ok(const sip::Message& request);

  private:
    void accepted(int fd);
    void received(int fd, std::string_view bytes);
    // Under the lock: the client's bytes through its TLS session (or as
    // they are) into the framer; false when the connection must close.
    bool take_locked(std::string_view bytes, sip::StreamFramer& framer);
    // Under the lock: writes to the client, through its TLS session.
    bool write_locked(const std::string& bytes);
    void close_locked();

    std::shared_ptr<TestIdentity> tls_;
    ssl_st* ssl_ = nullptr;  // the client's session, under the lock
    bool cut_ = false;
    size_t piece_ = 0;
    size_t handshakes_failed_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int client_ = -1;
    size_t connections_ = 0;
    std::vector<std::string> messages_;
    bool framing_failed_ = false;
    Answer answer_;
    std::unique_ptr<sip::StreamFramer> framer_;  // the loop's only
    LoopbackServerLoop loop_;                    // last: stopped first
};

// Records the messages a receiver gets.
class Receiver : public st_protocol_rsip_runloop_cb {
  public:
    void process_cb(sip::Message* message, zcl::sf::service* service) override;
    std::vector<sip::Message> messages;
};

// Counts st_protocol_register_connection_fail and records every code a
// service's clients get.
struct CodeLog {
    std::atomic<int> connection_failures{0};
    std::mutex mutex;
    std::vector<int> codes;
    static void callback(int code, void* data, void* context);
};

// A create record with the given priority, proxy type and transport (plain
// TCP unless named: the scripted servers of most tests speak it); the texts
// live as long as the process.
tag_st_protocol_create_info create_record(tag_pod_thread_priority priority = 0,
                                          int proxy_type = st_proxy_none,
                                          tag_st_transport transport = st_transport_tcp);

tag_pod_string pod(const std::string& text);

// Stops and releases a service made through the function interface and
// forgets it; nothing for none.
void release_service(tag_service_handle*& handle);

// Runs `step` until `done` holds (10 s of real time at most: the peers are
// other threads and processes).
bool pump_until(const std::function<void()>& step, const std::function<bool()>& done);

// A REGISTER of alice to the server, with an Authorization and a Z-Cookie
// whose values must never reach a log.
sip::Message make_register(uint16_t port, uint32_t cseq = 1);
// A request of any method from the server to the client.
std::string server_request(const std::string& method, const std::string& call_id);

// The server speaks the fixture's road(): plain TCP, or TLS with the
// trusted test identity (the tests' authority trusted meanwhile).
class ProtocolFixture : public zcltest::ZclFixture {
  protected:
    void SetUp() override;
    void TearDown() override;
    virtual tag_st_transport road() const { return st_transport_tcp; }
    // A server of the fixture's road.
    std::unique_ptr<LoopbackSipServer> make_server() const;

    // A service without a thread, started, with the three receivers and
    // the code log registered.
    void make_service(int proxy_type = st_proxy_none,
                      st_protocol_rsip_runloop::settings settings = {});
    // The same with a create record of the test's own.
    void make_service(const tag_st_protocol_create_info& info,
                      st_protocol_rsip_runloop::settings settings = {});
    // Starts the run loop toward the loopback server.
    void start_runloop();
    // Moves the clock past the connect delay and pumps until connected.
    bool connect();
    // Pumps the main loop and the service until `done` (10 s real time at most).
    bool pump_until(const std::function<bool()>& done);
    // Runs `f` on the service's thread (here: pumps it).
    void on_service(const std::function<void()>& f);

    std::unique_ptr<LoopbackSipServer> server;
    std::unique_ptr<st_protocol::service> service;
    Receiver registration, subscription, session;
    CodeLog codes;
};

}  // namespace prototest

namespace prototest {

// What a client of the function interface was told, copied out of the
// notification record.
struct Notice {
    int code = -1;
    // st_protocol_register_authenticating: the challenge text;
    // st_protocol_register_ok: the local address.
    std::string text;
    int reason = -1;  // st_protocol_register_fail
    uint32_t retry_after = 0;
    uint16_t port = 0;  // st_protocol_register_ok
    // st_protocol_subscribe_ok to st_protocol_unsubscribe_ok.
    void* subscription = nullptr;
    // st_protocol_register_ok, _register_fail, _subscribe_notification.
    rmp::custom_params custom;
};

// What a service's callback recorded, kept under a lock: the callback runs
// on the service's thread, the test reads copies.
template <class T>
class CallbackRecords {
  public:
    std::vector<T> notices() const { return records_.copy(); }
    size_t size() const {
        return records_.withLocked([](const std::vector<T>& v) { return v.size(); });
    }

  protected:
    void add(T record) {
        records_.withLocked([&](std::vector<T>& v) { v.push_back(std::move(record)); });
    }

  private:
    os::Guarded<std::vector<T>> records_;
};

class NoticeLog : public CallbackRecords<Notice> {
  public:
    static void callback(int code, void* data, void* context);
    std::vector<int> codes() const;
};

// A protocol service made and driven through its function interface
// (priority 0: the test pumps it), with a scripted SIP server on 127.0.0.1.
class InterfaceFixture : public zcltest::ZclFixture {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Creates, starts and registers the notice log.
    void make_service();
    // A login of alice toward the scripted server (texts kept by the fixture).
    st_login_info login(int expires = 3600);
    // Pumps the main loop and the service until `done` (10 s real time at most).
    bool pump_until(const std::function<bool()>& done);
    // Moves the clock past the connect delay and pumps until connected.
    bool connect();
    // Pumps until the server has that many messages.
    bool pump_until_messages(size_t n);
    // Pumps until the log holds that many notices.
    bool pump_until_notices(size_t n);
    // The message the server received at that index, parsed.
    sip::Message received(size_t index) const;

    std::unique_ptr<LoopbackSipServer> server;
    tag_service_handle* handle = nullptr;
    st_protocol::service* service = nullptr;
    NoticeLog log;
};

// An answer of the scripted server to a request: the status line, the
// request's Via, From, To (with a tag), Call-ID and CSeq, then `extra`
// header lines (each ending in CRLF) and the body.
std::string answer(const sip::Message& request, int status, const std::string& extra = {},
                   const std::string& body = {});

}  // namespace prototest

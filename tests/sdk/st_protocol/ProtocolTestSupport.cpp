/*
 * Runs a small SIP server on a loopback socket and provides the fixtures that drive a protocol
 * service against it. LoopbackServerLoop polls the sockets on its own thread and hands connections
 * and bytes to LoopbackSipServer, which undoes TLS if it has an identity, frames the messages,
 * records them and sends replies. The loop thread and the test thread share the server's state
 * under one mutex, and a condition variable announces changes. The fixtures create the server
 * before the service and take the service down first; between the two, tests pump the service
 * until a condition holds or a time limit passes.
 */
#include "tests/sdk/st_protocol/ProtocolTestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <deque>

#include "platform/sip/Builders.h"
#include "platform/sip/StreamFramer.h"
#include "sdk/zcl/strings.h"

namespace prototest {

namespace {
// Bounds the waits on the server's condition variable and the pumping loops, so an event that
// doesn't come gives false instead of a hanging test.
constexpr auto kLimit = std::chrono::seconds(10);
}

LoopbackServerLoop::LoopbackServerLoop() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port. The getsockname call below reads back the chosen
    // one, so it has to follow bind.
    address.sin_port = 0;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 4) != 0) {
        ADD_FAILURE() << "loopback listener";
    }
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    if (::pipe(wake_) != 0) {
        ADD_FAILURE() << "pipe";
    }
}

LoopbackServerLoop::~LoopbackServerLoop() {
    // The thread has to end before the descriptors are closed, since it may be waiting in poll on
    // them.
    stop();
    ::close(fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

// The handlers are stored before the thread exists, so the thread can read them without a lock.
// They run on that thread.
void LoopbackServerLoop::start(Handlers handlers) {
    handlers_ = std::move(handlers);
    thread_ = std::thread([this] { run(); });
}

// Clears the flag before the wake, so the woken loop sees it and leaves. A second call finds no
// thread to join, which happens when an owner stops the loop before destroying it. Don't call this
// while holding a lock that a handler takes, or the join waits forever.
void LoopbackServerLoop::stop() {
    running_ = false;
    wake();
    if (thread_.joinable()) {
        thread_.join();
    }
}

// One byte in the pipe makes a waiting poll return, and the loop then asks for its clients again.
void LoopbackServerLoop::wake() {
    (void)!::write(wake_[1], "x", 1);
}

void LoopbackServerLoop::run() {
    std::vector<pollfd> fds;
    while (running_) {
        // Asked for afresh on every round, because a client may have been replaced or closed since
        // the last one.
        const std::vector<int> clients = handlers_.clients();
        // Slot 0 is the listener and slot 1 the wake pipe, so clients[i] is found at fds[2 + i].
        fds.assign({{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}});
        for (int client : clients) {
            fds.push_back({client, POLLIN, 0});  // a negative descriptor is not watched
        }
        // An interrupted poll just starts another round, which also tests running_ again.
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            continue;
        }
        if (fds[1].revents & POLLIN) {
            // Takes up to 16 wakes at once; if more are waiting, the next poll returns immediately
            // and reads on.
            char drain[16];
            (void)!::read(wake_[0], drain, sizeof drain);
        }
        if (fds[0].revents & POLLIN) {
            handlers_.accepted(::accept(fd_, nullptr, nullptr));
            // Accepting can close the previous client, so the list read above may be out of date.
            // The next round fetches a new one.
            continue;
        }
        for (size_t i = 0; i < clients.size(); ++i) {
            // A hang-up or error counts as readable too, so that recv runs and the handler learns
            // that the connection has ended.
            if (clients[i] < 0 || !(fds[2 + i].revents & (POLLIN | POLLHUP | POLLERR))) {
                continue;
            }
            char buffer[8192];
            const ssize_t n = ::recv(clients[i], buffer, sizeof buffer, 0);
            // An end of stream or an error arrives as an empty view, which the handler takes as
            // the sign to close.
            handlers_.received(i, clients[i],
                               std::string_view(buffer, n > 0 ? static_cast<size_t>(n) : 0));
        }
    }
}

// Repeats until everything is sent, since send may take only part. MSG_NOSIGNAL turns a closed
// peer into an error return instead of a SIGPIPE that would end the process.
bool send_all(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

LoopbackSipServer::LoopbackSipServer(std::shared_ptr<TestIdentity> tls)
    : tls_(std::move(tls)),
      answer_(&LoopbackSipServer::ok),
      framer_(std::make_unique<sip::StreamFramer>(1 << 20)) {
    // The thread starts in the constructor's body, when the members its handlers use have been
    // built. With no client the list holds -1, which poll skips.
    loop_.start({[this] {
                     std::lock_guard<std::mutex> lock(mutex_);
                     return std::vector<int>{client_};
                 },
                 [this](int fd) { accepted(fd); },
                 [this](size_t, int fd, std::string_view bytes) { received(fd, bytes); }});
}

LoopbackSipServer::~LoopbackSipServer() {
    // Stopped before the lock is taken: the handlers lock the same mutex, so joining their thread
    // with it held could deadlock.
    loop_.stop();
    std::lock_guard<std::mutex> lock(mutex_);
    close_locked();
}

void LoopbackSipServer::accepted(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The server holds one client at a time; a new connection replaces the old one together with
    // its TLS state.
    close_locked();
    client_ = fd;
    if (tls_) {
        ssl_ = SSL_new(tls_->server_context());
        // TLS reads and writes memory buffers instead of the socket. take_locked and write_locked
        // carry the bytes between the two, and the SSL object owns both buffers and frees them
        // with itself.
        SSL_set_bio(ssl_, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
        SSL_set_accept_state(ssl_);
    }
    ++connections_;
    // A new framer, so half a message from the previous connection can't run into the first one of
    // this connection.
    framer_ = std::make_unique<sip::StreamFramer>(1 << 20);
    changed_.notify_all();
}

void LoopbackSipServer::received(int fd, std::string_view bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The client may have been closed or replaced after the loop made its list, and bytes from
    // such a connection are dropped.
    if (client_ != fd) {
        return;
    }
    if (bytes.empty() || !take_locked(bytes, *framer_)) {
        close_locked();
    }
    changed_.notify_all();
}

// Needs mutex_ held. Can be called again with nothing open, because the descriptor is reset to -1
// and SSL_free accepts null.
void LoopbackSipServer::close_locked() {
    if (client_ >= 0) {
        ::close(client_);
        client_ = -1;
    }
    SSL_free(ssl_);
    ssl_ = nullptr;
}

void LoopbackSipServer::cut_handshake_halfway() {
    std::lock_guard<std::mutex> lock(mutex_);
    cut_ = true;
}

void LoopbackSipServer::send_in_pieces(size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    piece_ = bytes;
}

size_t LoopbackSipServer::handshakes_failed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return handshakes_failed_;
}

// Needs mutex_ held. Under TLS the text is encrypted into the write buffer, which is then emptied
// to the socket. An empty string skips the encryption and sends just what TLS itself has waiting,
// such as handshake bytes.
bool LoopbackSipServer::write_locked(const std::string& bytes) {
    std::string out = bytes;
    if (ssl_) {
        out.clear();
        if (!bytes.empty() && SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) <= 0) {
            return false;
        }
        char chunk[4096];
        int n;
        while ((n = BIO_read(SSL_get_wbio(ssl_), chunk, sizeof chunk)) > 0) {
            out.append(chunk, static_cast<size_t>(n));
        }
    }
    // Zero means one piece; it is replaced by the full size because a step of 0 would never end
    // the loop. With piece_ 4, 10 bytes go out as 4, 4 and 2.
    const size_t piece = piece_ == 0 ? out.size() : piece_;
    for (size_t at = 0; at < out.size(); at += piece) {
        if (!send_all(client_, out.substr(at, piece))) {
            return false;
        }
    }
    return true;
}

// Needs mutex_ held. Turns received bytes into messages and answers them; false tells received()
// to close the connection.
bool LoopbackSipServer::take_locked(std::string_view bytes, sip::StreamFramer& framer) {
    std::string plain(bytes);
    if (ssl_) {
        plain.clear();
        BIO_write(SSL_get_rbio(ssl_), bytes.data(), static_cast<int>(bytes.size()));
        if (!SSL_is_init_finished(ssl_)) {
            const int r = SSL_do_handshake(ssl_);
            // Sends the first half of what the handshake step produced, for instance 1000 of 2000
            // bytes, then has the connection closed, so the client is left with a broken flight.
            if (cut_) {
                std::string flight;
                char chunk[4096];
                int n;
                while ((n = BIO_read(SSL_get_wbio(ssl_), chunk, sizeof chunk)) > 0) {
                    flight.append(chunk, static_cast<size_t>(n));
                }
                (void)send_all(client_, flight.substr(0, flight.size() / 2));
                ++handshakes_failed_;
                return false;
            }
            // SSL_ERROR_WANT_READ means that the handshake needs more bytes from the client, which
            // isn't a failure. The error is read right after the handshake call, before other work
            // on the connection.
            const bool failed = r <= 0 && SSL_get_error(ssl_, r) != SSL_ERROR_WANT_READ;
            (void)write_locked(std::string());  // the handshake's own bytes, or its alert
            if (failed) {
                ++handshakes_failed_;
                return false;
            }
        }
        char chunk[8192];
        int n;
        // The client's last handshake bytes can arrive together with its first message, so reading
        // goes on in the same call once the handshake is done.
        while (SSL_is_init_finished(ssl_) && (n = SSL_read(ssl_, chunk, sizeof chunk)) > 0) {
            plain.append(chunk, static_cast<size_t>(n));
        }
        (void)write_locked(std::string());  // what reading made (session tickets)
    }
    std::vector<std::string> framed;
    // During the handshake there is no plain text to feed. A framing failure is noted for
    // framing_failed() and leaves the connection open.
    if (!plain.empty() && !framer.feed(plain, framed)) {
        framing_failed_ = true;
    }
    for (const std::string& text : framed) {
        // Recorded before parsing, so a text that doesn't parse or gets no reply still counts in
        // messages().
        messages_.push_back(text);
        const auto message = sip::Message::parse(text);
        // The answer runs on the loop thread with mutex_ held, so it must not call this server's
        // locking methods. An empty reply sends nothing.
        const std::string reply = message && answer_ ? answer_(*message) : std::string();
        if (!reply.empty()) {
            (void)write_locked(reply);
        }
    }
    return true;
}

void LoopbackSipServer::set_answer(Answer answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = std::move(answer);
}

std::string LoopbackSipServer::ok(const sip::Message& request) {
    // In SIP neither a response nor an ACK is answered.
    if (!request.isRequest() || request.method() == sip::Method::Ack) {
        return std::string();
    }
    return sip::makeResponse(request, 200).toString();
}

bool LoopbackSipServer::send_raw(const std::string& bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Waits for a client and, with TLS, for its finished handshake, because text can't be
    // encrypted for it earlier. accepted() and received() give the signals that recheck this.
    if (!changed_.wait_for(lock, kLimit, [this] {
            return client_ >= 0 && (!ssl_ || SSL_is_init_finished(ssl_));
        })) {
        return false;
    }
    return write_locked(bytes);
}

void LoopbackSipServer::close_client() {
    std::lock_guard<std::mutex> lock(mutex_);
    close_locked();
    // The loop may still be polling the closed descriptor; the wake makes it fetch the list again,
    // which now holds -1.
    loop_.wake();
}

// n is the total since the server was made, not the number of new messages, so a count already
// reached returns at once.
bool LoopbackSipServer::wait_messages(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kLimit, [&] { return messages_.size() >= n; });
}

bool LoopbackSipServer::wait_connections(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kLimit, [&] { return connections_ >= n; });
}

std::vector<std::string> LoopbackSipServer::messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
}

size_t LoopbackSipServer::connections() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
}

bool LoopbackSipServer::framing_failed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return framing_failed_;
}

void Receiver::process_cb(sip::Message* message, zcl::sf::service* /*service*/) {
    // Takes ownership: the message is deleted on return and the log keeps a copy.
    std::unique_ptr<sip::Message> owned(message);
    messages.push_back(*owned);
}

void CodeLog::callback(int code, void* data, void* context) {
    auto* self = static_cast<CodeLog*>(context);
    if (code == st_protocol_register_connection_fail) {
        EXPECT_EQ(*static_cast<int32_t*>(data), 0);
        ++self->connection_failures;
    }
    std::lock_guard<std::mutex> lock(self->mutex);
    self->codes.push_back(code);
}

tag_pod_string pod(const std::string& text) {
    // Kept as long as the process (the texts of test records).
    static std::mutex mutex;
    // A deque doesn't move its elements on push_back, so the pointers given out earlier stay
    // valid. In a vector, growth would move short strings along with their characters.
    static std::deque<std::string> kept;
    std::lock_guard<std::mutex> lock(mutex);
    kept.push_back(text);
    return tag_pod_string{static_cast<uint32_t>(kept.back().size()), kept.back().data()};
}

// Sets the caller's pointer to null, so a second call does nothing. The service is stopped before
// it is released.
void release_service(tag_service_handle*& handle) {
    if (handle != nullptr) {
        st_protocol_stop(handle);
        EXPECT_TRUE(st_protocol_release(handle));
        handle = nullptr;
    }
}

tag_st_protocol_create_info create_record(tag_pod_thread_priority priority, int proxy_type,
                                          tag_st_transport transport) {
    // Static because the returned record points at this array after the function has ended. It is
    // also filled once, so repeated calls keep no further copies of the text.
    static tag_pod_string names[1] = {pod("z-custom-data")};
    tag_st_protocol_create_info info{};
    info.priority = priority;
    info.required_major = 1;
    info.sip_domain = pod("sip.zelvo.test");
    info.use_tcp = 1;
    info.content_names = tag_st_list{1, sizeof(tag_pod_string), names};
    info.session_interval = 1800;
    info.min_session_interval = 90;
    info.transport = transport;
    info.proxy.type = proxy_type;
    if (proxy_type != st_proxy_none) {
        info.proxy.address = pod("10.0.0.5");
        info.proxy.port = 443;
        info.proxy.user = pod("proxy-user");
        info.proxy.password = pod("proxy-secret");
    }
    return info;
}

sip::Message make_register(uint16_t port, uint32_t cseq) {
    sip::NameAddr to(sip::Uri::sip("alice", "127.0.0.1", port));
    to.uri.setParam("transport", "tcp");
    sip::NameAddr from(sip::Uri::sip("alice", "127.0.0.1", port));
    sip::Message m =
        sip::makeRegister(to, from, sip::NameAddr(sip::Uri::sip("alice", "127.0.0.1")));
    m.setCSeq(cseq, "REGISTER");
    m.setExpires(3600);
    EXPECT_TRUE(
        m.setHeader("Authorization",
                    "Digest username=\"alice\", realm=\"zelvo.test\", nonce=\"n1\", "
                    "uri=\"sip:127.0.0.1\", response=\"feedfacefeedfacefeedfacefeedface\""));
    EXPECT_TRUE(m.setHeader("Z-Cookie", "Z=secret-z-cookie; T=secret-t-cookie"));
    return m;
}

// The branch joins the call id and the method: "c1" and "BYE" give z9hG4bKc1BYE. Since the CSeq
// number is fixed too, two requests with the same method and call id are identical, so a new
// transaction needs another call id.
std::string server_request(const std::string& method, const std::string& call_id) {
    return method +
           " sip:alice@127.0.0.1;transport=tcp SIP/2.0\r\n"
           "Via: SIP/2.0/TCP 127.0.0.1:5060;branch=z9hG4bK" +
           call_id + method +
           "\r\n"
           "From: <sip:server@zelvo.test>;tag=s1\r\n"
           "To: <sip:alice@zelvo.test>;tag=a1\r\n"
           "Call-ID: " +
           call_id +
           "\r\n"
           "CSeq: 7 " +
           method +
           "\r\n"
           "Max-Forwards: 70\r\n"
           "Content-Length: 0\r\n\r\n";
}

void ProtocolFixture::SetUp() {
    zcltest::ZclFixture::SetUp();
    configureLog(2, 2, 4 * 1024 * 1024);
    // The test authority has to be trusted before a TLS client connects, so this comes before the
    // server and the service.
    if (road() == st_transport_tls) {
        TestIdentity::trust_authority();
    }
    server = make_server();
}

std::unique_ptr<LoopbackSipServer> ProtocolFixture::make_server() const {
    // Without an identity the server speaks plain TCP.
    return std::make_unique<LoopbackSipServer>(
        road() == st_transport_tls ? TestIdentity::make(TestIdentity::kind::trusted) : nullptr);
}

void ProtocolFixture::TearDown() {
    // The service goes first, as it holds pointers to the fixture's logs and a connection to the
    // server.
    service.reset();
    server.reset();
    if (road() == st_transport_tls) {
        TestIdentity::forget_authority();
    }
    zcltest::ZclFixture::TearDown();
}

void ProtocolFixture::make_service(int proxy_type, st_protocol_rsip_runloop::settings settings) {
    make_service(create_record(0, proxy_type, road()), std::move(settings));
}

void ProtocolFixture::make_service(const tag_st_protocol_create_info& info,
                                   st_protocol_rsip_runloop::settings settings) {
    service = std::make_unique<st_protocol::service>(
        info, st_protocol::service::settings{std::move(settings), {}});
    (void)service->get_system().add_cb(&CodeLog::callback, &codes);
    // The callbacks are set before start(), so events from the very beginning reach the logs.
    service->runloop().set_registration_cb(&registration);
    service->runloop().set_subscription_cb(&subscription);
    service->runloop().set_session_cb(&session);
    service->start();
    service->pump_messages();
}

// Only begins the login on the service; connect() then waits for the connection to come up.
void ProtocolFixture::start_runloop() {
    on_service([this] {
        st_protocol::login_info login;
        login.user = "alice";
        login.domain = "127.0.0.1";
        login.port = server->port();
        service->runloop().start(login);
    });
}

bool ProtocolFixture::connect() {
    advance(std::chrono::milliseconds(10));
    return pump_until([this] {
        // The null test has to come first, as there may be no connection yet. The local address
        // must be known too, which InterfaceFixture::connect() doesn't ask for.
        return service->runloop().connection() != nullptr &&
               service->runloop().connection()->connected() &&
               !service->get_system().local_ip().empty();
    });
}

// Steps at least once, even if the condition already holds, and checks it once more before giving
// up. The limit is in real time, and the short sleep lets the server's thread work between steps.
bool pump_until(const std::function<void()>& step, const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + kLimit;
    for (;;) {
        step();
        if (done()) {
            return true;
        }
        if (std::chrono::steady_clock::now() > limit) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool ProtocolFixture::pump_until(const std::function<bool()>& done) {
    // The qualified name is needed, since the member function hides the free one.
    return prototest::pump_until(
        [this] {
            pump();
            service->pump_messages();
        },
        done);
}

void ProtocolFixture::on_service(const std::function<void()>& f) {
    EXPECT_TRUE(service->call_and_wait(f));
}

}  // namespace prototest

namespace prototest {

void NoticeLog::callback(int code, void* data, void* context) {
    auto* self = static_cast<NoticeLog*>(context);
    Notice n;
    n.code = code;
    // The type behind data depends on the code, so each case must cast to the record of its own
    // code; a wrong pairing would read unrelated memory. The details are put into the notice for
    // checks after the callback has returned.
    switch (code) {
        case st_protocol_register_ok: {
            const auto* r = static_cast<const tag_st_protocol_register_ok_info*>(data);
            EXPECT_EQ(r->registered, 1);
            n.text = zcl::pod::copy(r->local_address);
            n.port = r->port;
            n.custom = rmp::custom_params(r->custom);
            break;
        }
        case st_protocol_register_fail: {
            const auto* r = static_cast<const tag_st_protocol_register_fail_info*>(data);
            n.reason = r->reason;
            n.retry_after = r->retry_after;
            n.custom = rmp::custom_params(r->custom);
            break;
        }
        case st_protocol_register_authenticating:
            n.text = zcl::pod::copy(*static_cast<const tag_pod_string*>(data));
            break;
        case st_protocol_register_connection_fail:
            n.reason = *static_cast<const int32_t*>(data);
            break;
        case st_protocol_subscribe_ok:
        case st_protocol_subscribe_fail:
        case st_protocol_unsubscribe_ok:
            // For these three codes data points at a variable holding the subscription pointer, so
            // it is read through once more.
            n.subscription = *static_cast<void* const*>(data);
            break;
        case st_protocol_subscribe_notification: {
            const auto* r = static_cast<const tag_st_protocol_notify_info*>(data);
            n.subscription = r->subscription;
            n.custom = rmp::custom_params(r->custom);
            break;
        }
        default:
            if (code < st_protocol_allocation_ok) {  // the session codes have records of their own
                EXPECT_EQ(data, nullptr) << code;
            }
            break;
    }
    // Outside the switch, so codes without details are logged as well and codes() shows the full
    // sequence.
    self->add(std::move(n));
}

std::vector<int> NoticeLog::codes() const {
    std::vector<int> out;
    for (const Notice& n : notices()) {
        out.push_back(n.code);
    }
    return out;
}

void InterfaceFixture::SetUp() {
    zcltest::ZclFixture::SetUp();
    configureLog(2, 2, 4 * 1024 * 1024);
    server = std::make_unique<LoopbackSipServer>();
}

void InterfaceFixture::TearDown() {
    // Also covers a test that made no service, because a null handle is skipped.
    release_service(handle);
    server.reset();
    zcltest::ZclFixture::TearDown();
}

void InterfaceFixture::make_service() {
    const tag_st_protocol_create_info info = create_record(0);
    handle = st_protocol_create(&info);
    ASSERT_NE(handle, nullptr);
    // Reaches the C++ object behind the handle so that tests can pump it. The handle remains the
    // one to release.
    service = dynamic_cast<st_protocol::service*>(zcl::sf::service::from_handle(handle));
    ASSERT_NE(service, nullptr);
    st_protocol_start(handle);
    ASSERT_NE(st_protocol_register_callback(handle, &NoticeLog::callback, &log), nullptr);
}

// The texts come from pod(), which keeps them for the life of the process, so the record can be
// returned and copied freely.
st_login_info InterfaceFixture::login(int expires) {
    st_login_info l{};
    l.user = pod("alice");
    l.password = pod("s3cret-pass");
    l.domain = pod("127.0.0.1");
    l.port = server->port();
    l.local_address = pod("192.168.1.20");
    l.expires = expires;
    return l;
}

bool InterfaceFixture::pump_until(const std::function<bool()>& done) {
    return prototest::pump_until(
        [this] {
            pump();
            service->pump_messages();
        },
        done);
}

bool InterfaceFixture::connect() {
    service->pump_messages();  // the posted calls: the run loop starts
    advance(std::chrono::milliseconds(10));
    return pump_until([this] {
        return service->runloop().connection() != nullptr &&
               service->runloop().connection()->connected();
    });
}

bool InterfaceFixture::pump_until_messages(size_t n) {
    return pump_until([&] { return server->messages().size() >= n; });
}

bool InterfaceFixture::pump_until_notices(size_t n) {
    return pump_until([&] { return log.size() >= n; });
}

// Index 0 is the first message the server received. A missing or unreadable message fails the test
// but still returns an empty one, so the caller can carry on.
sip::Message InterfaceFixture::received(size_t index) const {
    const auto messages = server->messages();
    if (index >= messages.size()) {
        ADD_FAILURE() << "no message " << index;
        return sip::Message();
    }
    auto parsed = sip::Message::parse(messages[index]);
    EXPECT_TRUE(parsed) << messages[index];
    return parsed ? *parsed : sip::Message();
}

// Builds a reply with more header lines and a body. Every line in extra must end with its own line
// break, because Content-Length is added straight after it.
std::string answer(const sip::Message& request, int status, const std::string& extra,
                   const std::string& body) {
    sip::Message reply = sip::makeResponse(request, status);
    std::string text = reply.toString();
    // Insert the extra lines before the blank line, and the body after it.
    const size_t end = text.find("\r\n\r\n");
    // Keeps one of the two line breaks, so the last header line stays ended: "A: 1\r\n\r\n" has
    // end 4 and leaves the 6 characters "A: 1\r\n".
    std::string head = text.substr(0, end + 2);
    const size_t length = head.find("Content-Length:");
    if (length != std::string::npos) {
        // Removes the old line with its line break, so that a single length, the body's, remains.
        // If "Content-Length: 0" starts at 10, its line break is at 27 and 27 + 2 - 10 = 19
        // characters go.
        head.erase(length, head.find("\r\n", length) + 2 - length);
    }
    return head + extra + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace prototest

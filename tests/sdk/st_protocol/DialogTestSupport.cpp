/*
 * Runs two protocol services against an in-process SIP relay so that tests can follow whole calls
 * between them. Bytes read from one socket are framed, parsed and written to the other socket on
 * the loop's thread, while the test thread pumps the services and polls the relay's counters. The
 * relay's shared state sits behind one mutex, apart from the framers, which the read callback
 * alone uses. Notifications are copied into each party's log, and the wait helpers pump until that
 * log or the relay shows what is expected. Parties have to be made before a call can be placed,
 * and they are released before the base fixture is torn down.
 */
#include "tests/sdk/st_protocol/DialogTestSupport.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>

#include "platform/sip/Builders.h"
#include "platform/sip/StreamFramer.h"
#include "sdk/zcl/strings.h"
#include "tests/sdk/st_protocol/ProtocolTestSupport.h"

namespace dialogtest {

using prototest::pod;

// The loop gets three callbacks: the descriptors to watch, a new connection, and bytes read. The
// descriptor list is built under the lock because the test thread uses the slots too; a free slot
// is reported as -1.
SipRelay::SipRelay()
    : framers_{std::make_unique<sip::StreamFramer>(1 << 20),
               std::make_unique<sip::StreamFramer>(1 << 20)} {
    loop_.start(
        {[this] {
             std::lock_guard<std::mutex> lock(mutex_);
             return std::vector<int>{clients_[0], clients_[1]};
         },
         [this](int fd) { accepted(fd); },
         [this](size_t from, int fd, std::string_view bytes) { received(from, fd, bytes); }});
}

SipRelay::~SipRelay() {
    // The loop has to stop first: its callbacks use the descriptors closed below and would
    // otherwise race with the closing.
    loop_.stop();
    for (int client : clients_) {
        if (client >= 0) {
            ::close(client);
        }
    }
}

// The rule later runs with mutex_ held, so it must not call back into the relay's locking methods,
// such as seen() or release(), or it would deadlock.
void SipRelay::hold(Rule rule) {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = std::move(rule);
}

void SipRelay::release() {
    // The lock is kept for the whole flush, so a message arriving meanwhile waits in forward() and
    // cannot overtake the held ones.
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = nullptr;
    for (const auto& [from, text] : held_) {
        // With two slots, 1 - from is the other client: a message from 0 goes to 1 and the
        // reverse.
        write(1 - from, text);
    }
    held_.clear();
}

// The client must be 0 or 1, since it indexes the slots before write() checks the range. False
// means that nobody is connected there; true does not tell whether the send succeeded.
bool SipRelay::send_to(int client, const std::string& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (clients_[client] < 0) {
        return false;
    }
    // Bytes that do not parse are still written, just not recorded, so a test can send malformed
    // input.
    if (auto parsed = sip::Message::parse(bytes)) {
        seen_.push_back(Seen{-1, *parsed});
    }
    write(client, bytes);
    return true;
}

std::vector<SipRelay::Seen> SipRelay::seen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
}

size_t SipRelay::seen_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_.size();
}

std::vector<std::string> SipRelay::summary() const {
    std::vector<std::string> out;
    // seen() returns a copy taken under the lock, so the texts are built without holding up the
    // relay.
    for (const Seen& s : seen()) {
        out.push_back(s.message.isRequest() ? s.message.methodName()
                                            : std::to_string(s.message.statusCode()) + " " +
                                                  s.message.cseqMethodName());
    }
    return out;
}

std::vector<prototest::ServerTraffic> SipRelay::traffic() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {traffic_[0], traffic_[1]};
}

// The caller must already hold mutex_; locking it again here would deadlock. A message for an
// absent client is dropped quietly, and only a successful send is added to the written count.
void SipRelay::write(int client, const std::string& bytes) {
    if (client < 0 || client > 1 || clients_[client] < 0) {
        return;
    }
    if (prototest::send_all(clients_[client], bytes)) {
        traffic_[client].written += bytes.size();
    }
}

void SipRelay::forward(int from, const sip::Message& message, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    // REGISTER is answered before anything is recorded or held, so hold rules never meet it and
    // seen_count() covers call traffic only.
    if (message.isRequest() && message.method() == sip::Method::Register) {
        write(from, sip::makeResponse(message, 200).toString());
        return;
    }
    // Recording comes before the hold rule, so wait_seen() also counts a message that is being
    // kept back.
    seen_.push_back(Seen{from, message});
    if (hold_ && hold_(from, message)) {
        held_.emplace_back(from, text);
        return;
    }
    write(1 - from, text);
}

void SipRelay::accepted(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The lowest free slot is taken: if client 0 leaves while 1 stays, the next connection becomes
    // client 0. With both slots in use, a third connection is closed at once.
    const int slot = clients_[0] < 0 ? 0 : clients_[1] < 0 ? 1 : -1;
    if (slot < 0) {
        ::close(fd);
    } else {
        clients_[slot] = fd;
    }
}

void SipRelay::received(size_t from, int fd, std::string_view bytes) {
    const int i = static_cast<int>(from);
    // An empty read marks the end of the connection. Closing the descriptor and freeing the slot
    // happen under one lock, so write() cannot use the descriptor in between.
    if (bytes.empty()) {
        std::lock_guard<std::mutex> lock(mutex_);
        ::close(fd);
        if (clients_[i] == fd) {
            clients_[i] = -1;
            traffic_[i] = {};
        }
        // A fresh framer drops any half-received message, which would otherwise be put in front of
        // the next client's first bytes.
        framers_[i] = std::make_unique<sip::StreamFramer>(1 << 20);
        return;
    }
    // One read may complete no message, one or several, so the framer returns a list. No lock is
    // held here, because forward() takes it for each message.
    std::vector<std::string> framed;
    if (!framers_[i]->feed(bytes, framed)) {
        ADD_FAILURE() << "the relay could not frame client " << i;
    }
    for (const std::string& text : framed) {
        if (auto message = sip::Message::parse(text)) {
            forward(i, *message, text);
        } else {
            ADD_FAILURE() << "the relay could not parse:\n" << text;
        }
    }
    // The bytes are counted only after their messages went through forward(), so a reader of
    // traffic() never sees input counted that is still waiting to be passed on.
    std::lock_guard<std::mutex> lock(mutex_);
    traffic_[i].read += bytes.size();
}

// The code decides which record type data points to, so each case must cast to the layout
// belonging to its codes. Fields that a record lacks keep the defaults of SessionNotice, for
// example reason -1. The context must be the SessionLog given at registration.
void SessionLog::callback(int code, void* data, void* context) {
    auto* self = static_cast<SessionLog*>(context);
    SessionNotice n;
    n.code = code;
    switch (code) {
        case st_protocol_register_incoming_session: {
            const auto* r = static_cast<const tag_st_protocol_incoming_session_info*>(data);
            n.session = r->session;
            n.local_id = zcl::pod::copy(r->params.local_id);
            n.local_name = zcl::pod::copy(r->params.local_name);
            n.remote_id = zcl::pod::copy(r->params.remote_id);
            n.remote_name = zcl::pod::copy(r->params.remote_name);
            n.media_count = r->params.media.media.count;
            n.custom = rmp::custom_params(r->params.custom);
            n.local_refresher = r->local_refresher != 0;
            n.session_timer = r->session_timer;
            break;
        }
        case st_protocol_allocation_ok:
        case st_protocol_session_terminate:
        case st_protocol_session_custom_msg:
        case st_protocol_session_authenticating: {
            // The terminate-info layout and the authenticating record are alike.
            const auto* r = static_cast<const tag_st_protocol_session_terminate_info*>(data);
            n.session = r->session;
            n.custom = rmp::custom_params(r->custom);
            break;
        }
        case st_protocol_allocation_fail: {
            const auto* r = static_cast<const tag_st_protocol_allocation_fail_info*>(data);
            n.session = r->session;
            n.status = r->status;
            break;
        }
        case st_protocol_session_ringing:
        case st_protocol_session_progress:
        case st_protocol_session_connected:
        case st_protocol_session_update:
        case st_protocol_session_update_ok: {
            const auto* r = static_cast<const tag_st_protocol_mid_session_info*>(data);
            n.session = r->session;
            n.media_count = r->media.media.count;
            n.custom = rmp::custom_params(r->custom);
            n.local_refresher = r->local_refresher != 0;
            n.session_timer = r->session_timer;
            break;
        }
        case st_protocol_session_connect_fail:
        case st_protocol_session_update_fail:
        case st_protocol_session_timer_fail: {
            const auto* r = static_cast<const tag_st_protocol_mid_session_fail_info*>(data);
            n.session = r->session;
            n.reason = r->reason;
            n.status = r->status;
            n.custom = rmp::custom_params(r->custom);
            break;
        }
        case st_protocol_session_custom_msg_fail: {
            const auto* r = static_cast<const tag_st_protocol_custom_msg_fail_info*>(data);
            n.session = r->session;
            n.reason = r->reason;
            n.status = r->status;
            n.context = r->context;
            break;
        }
        default:
            // The remaining session codes in this range share the short event record. For a code
            // outside it, such as a registration result, data is left untouched and only the code
            // is stored.
            if (code >= st_protocol_allocation_ok && code <= st_protocol_session_custom_msg) {
                const auto* r = static_cast<const tag_st_protocol_session_event_info*>(data);
                n.session = r->session;
                n.context = r->context;
            }
            break;
    }
    // Adding comes before the hook, so on_notice can already find the notice in the log. The hook
    // gets the code parameter because n has been moved from.
    self->add(std::move(n));
    if (self->on_notice) {
        self->on_notice(code);
    }
}

std::vector<int> SessionLog::codes() const {
    std::vector<int> out;
    for (const SessionNotice& n : notices()) {
        // The incoming-session code lies below the allocation codes in number, so the lower bound
        // alone would miss it.
        if (n.code == st_protocol_register_incoming_session ||
            n.code >= st_protocol_allocation_ok) {
            out.push_back(n.code);
        }
    }
    return out;
}

SessionNotice SessionLog::last(int code) const {
    SessionNotice found;
    for (const SessionNotice& n : notices()) {
        if (n.code == code) {
            // There is no early exit: each later match overwrites the earlier one, which leaves
            // the newest.
            found = n;
        }
    }
    return found;
}

size_t SessionLog::count(int code) const {
    size_t n = 0;
    for (const SessionNotice& notice : notices()) {
        n += notice.code == code ? 1 : 0;
    }
    return n;
}

void DialogFixture::SetUp() {
    zcltest::ZclFixture::SetUp();
    configureLog(2, 2, 8 * 1024 * 1024);
}

// The services hold raw pointers to the party logs as callback context, so they are released here,
// while the fixture's members still exist. A party that was never made passes a null handle.
void DialogFixture::TearDown() {
    for (Party* p : {&alice, &bob}) {
        prototest::release_service(p->handle);
    }
    zcltest::ZclFixture::TearDown();
}

// Both callbacks are in place before the login is sent, so the registration result cannot be
// missed. Because ASSERT macros return from this function only, a caller has to check for fatal
// failures itself.
void DialogFixture::make_party(Party& p, const std::string& user, int interval, int minimum) {
    p.user = user;
    tag_st_protocol_create_info info = prototest::create_record(0);
    info.session_interval = interval;
    info.min_session_interval = minimum;
    p.handle = st_protocol_create(&info);
    ASSERT_NE(p.handle, nullptr);
    p.service = dynamic_cast<st_protocol::service*>(zcl::sf::service::from_handle(p.handle));
    ASSERT_NE(p.service, nullptr);
    st_protocol_start(p.handle);
    ASSERT_NE(st_protocol_register_callback(p.handle, &SessionLog::callback, &p.log), nullptr);
    ASSERT_TRUE(
        st_protocol_register_notification_callback(p.handle, &SessionLog::callback, &p.log));
    st_login_info login{};
    login.user = pod(user);
    login.password = pod(user + "-pass");
    login.domain = pod("127.0.0.1");
    login.port = relay.port();
    login.expires = 3600;
    ASSERT_TRUE(st_protocol_register(p.handle, &login, nullptr));
    // The service has no thread of its own here, so the posted login is handled only when the test
    // pumps; the clock is then moved on before waiting for the result.
    p.service->pump_messages();
    advance(std::chrono::milliseconds(10));
    ASSERT_TRUE(wait_code(p, st_protocol_register_ok));
}

void DialogFixture::make_parties(int a_interval, int a_min, int b_interval, int b_min) {
    // alice's registration completes before bob connects, so on an unused relay alice is client 0
    // and bob is client 1. Hold rules and send_to() can rely on these numbers.
    make_party(alice, "alice", a_interval, a_min);
    make_party(bob, "bob", b_interval, b_min);
}

size_t DialogFixture::pump_parties() {
    const size_t performed = pump();
    for (Party* p : {&alice, &bob}) {
        // While alice is being registered, bob has no service yet, so a null one is skipped.
        if (p->service != nullptr) {
            p->service->pump_messages();
        }
    }
    return performed;
}

bool DialogFixture::pump_until(const std::function<bool()>& done) {
    return prototest::pump_until([this] { (void)pump_parties(); }, done);
}

bool DialogFixture::wait_code(Party& p, int code, size_t times) {
    // The count covers the log from its start, so waiting for a second notice of the same code
    // needs times = 2; with 1, the earlier notice satisfies it at once.
    return pump_until([&] { return p.log.count(code) >= times; });
}

bool DialogFixture::wait_seen(size_t n) {
    return pump_until([&] { return relay.seen_count() >= n; });
}

void DialogFixture::settle() {
    ASSERT_TRUE(prototest::caught_up(
        upper_services(), {alice.handle, bob.handle}, [this] { return pump_parties(); },
        prototest::Requests::mayStayOpen, [this] { return relay.traffic(); }));
}

// The plain record points into the vectors of the same Params. Returning it by value keeps these
// pointers valid because a moved vector keeps its buffer, but a copy's plain record would still
// point into the original. Change the vectors only before the pointers are set.
Params DialogFixture::params(const std::string& remote, bool media) {
    Params p;
    p.contents = {{pod("zelvo+xml"), pod("<call><kind>voice</kind></call>")}};
    p.headers = {{pod("Z-Call-Kind"), pod("voice")}};
    p.plain.local_id = pod("me");
    p.plain.local_name = pod("Local Name");
    p.plain.remote_id = pod(remote);
    p.plain.remote_name = pod(remote == "bob" ? "Bob Peer" : "Alice A");
    p.plain.custom.contents = {static_cast<int32_t>(p.contents.size()), p.contents.data()};
    p.plain.custom.headers = {static_cast<int32_t>(p.headers.size()), p.headers.data()};
    if (media) {
        tag_st_media_info audio{};
        audio.type = st_media_audio;
        audio.mode = st_media_sendrecv;
        audio.address = pod("192.0.2.10");
        audio.port = 4000;
        p.media = {audio};
        p.plain.media.address = pod("192.0.2.10");
        // The three values are the element count, the size of one element and the array. Without
        // media the zero-initialised count of 0 stays.
        p.plain.media.media = {1, sizeof(tag_st_media_info), p.media.data()};
    }
    return p;
}

void DialogFixture::call(void*& a_session, void*& b_session) {
    a_session = st_protocol_create_session_handle(alice.handle);
    ASSERT_NE(a_session, nullptr);
    const Params p = params("bob");
    ASSERT_TRUE(st_protocol_create_outgoing_session(alice.handle, a_session, &p.plain));
    // This is satisfied by the first incoming session in bob's log, so the helper expects a log
    // that holds none from an earlier call.
    ASSERT_TRUE(wait_code(bob, st_protocol_register_incoming_session));
    b_session = bob.log.last(st_protocol_register_incoming_session).session;
    ASSERT_NE(b_session, nullptr);
}

void DialogFixture::connect_call(void*& a_session, void*& b_session) {
    // An ASSERT inside call() leaves only call(), so this check is what stops the answer from
    // going ahead with null sessions.
    ASSERT_NO_FATAL_FAILURE(call(a_session, b_session));
    const Params answer = params("alice");
    ASSERT_TRUE(st_protocol_accept_incoming_session(bob.handle, b_session, &answer.plain));
    ASSERT_TRUE(wait_code(alice, st_protocol_session_connected));
    ASSERT_TRUE(st_protocol_acknowledge_outgoing_session(alice.handle, a_session));
    ASSERT_TRUE(wait_code(bob, st_protocol_session_acknowledge));
}

// The branch joins call id, sequence number and sender, so ("c1", 2, "alice") gives
// z9hG4bKc12alice, and a new CSeq starts a new transaction. To carries no tag, so the request
// stands outside any established dialog. Each header in extra must end with CRLF, because
// Content-Length follows it directly.
std::string raw_invite(const std::string& call_id, uint32_t cseq, const std::string& from_user,
                       const std::string& to_user, const std::string& extra) {
    return "INVITE sip:" + to_user +
           "@127.0.0.1;transport=tcp SIP/2.0\r\n"
           "Via: SIP/2.0/TCP 127.0.0.1:5061;branch=z9hG4bK" +
           call_id + std::to_string(cseq) + from_user +
           "\r\n"
           "From: <sip:" +
           from_user + "@127.0.0.1>;tag=oob-" + from_user +
           "\r\n"
           "To: <sip:" +
           to_user + "@127.0.0.1>\r\nCall-ID: " + call_id + "\r\nCSeq: " + std::to_string(cseq) +
           " INVITE\r\n"
           "Max-Forwards: 70\r\n" +
           extra + "Content-Length: 0\r\n\r\n";
}

}  // namespace dialogtest

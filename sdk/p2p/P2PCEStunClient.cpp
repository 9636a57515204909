/*
 * Runs two measurements with STUN requests: what kind of NAT lies in front of a socket, and how
 * long a silent mapping stays open. The NAT test starts in detectNATType; datagrams pass through
 * processEvent, handleDatagram and matchAnswer into state_, and run, also driven by the timer,
 * repeats unanswered tests or decides. The pinhole test has its own socket and passes timer and
 * socket events to processPinholeEvent. One of the two initialize calls must come first: one
 * builds its own manager and two sockets, the other borrows both. Either result is given once,
 * because callback_ is cleared before delivery and a null callback_ silences later events.
 */
#include "sdk/p2p/P2PCEStunClient.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sdk/p2p/P2PCENetManager.h"
#include "sdk/p2p/P2PCESocketImp_NSPR.h"
#include "sdk/zcl/log/zlog.h"

using namespace znet::socket;
using p2p_stun::StunAddress4;

namespace {

constexpr char kStunModule[] = "p2p-stun";
constexpr unsigned int kBufferSize = 2048;
constexpr int kMaxRetries = 8;
constexpr int kSharedMaxSends = 2;
// The NAT test starts on the network thread's next pass: a call's
// candidates wait for its mapped address. The pinhole measurement, never
// on a call's way, keeps its short start delay.
constexpr int kNatStartDelayMs = 0;
constexpr int kPinholeStartDelayMs = 10;
// The first pass comes after 100 ms, and run() then doubles the interval: 200, 400, 800 and 1600
// ms, where it stays. With no datagram arriving, the ten waits add up to 11.1 seconds before the
// type is decided.
constexpr int kFirstPassMs = 100;
constexpr int kLongestPassMs = 1600;
// An event code of this class for its own timer, handed to processPinholeEvent beside the socket's
// notifications. It must stay clear of their values, 0 to 5.
constexpr int kPinholeTimer = 9999;
// Transaction ids remembered (a test is re-sent at most nine times).
constexpr size_t kMaxSent = 64;

// Tells whether an address belongs to this machine by binding a throwaway socket to it: the system
// refuses an address that is not local. Port 0 lets it pick a free port, so a port already in use
// cannot spoil the test. If no socket can be made, the address counts as foreign.
bool bindsLocally(uint32_t address) {
    NetFileDesc* probe = NewUDPSocket();
    if (probe == nullptr) {
        return false;
    }
    NetAddr a;
    a.ip = address;
    a.port = 0;
    const bool bound = Bind(probe, &a) == 0;
    Shutdown(probe, SHUTDOWN_BOTH);
    Close(probe, true);
    return bound;
}

bool sameAddress(const StunAddress4& a, const StunAddress4& b) {
    return a.addr == b.addr && a.port == b.port;
}

// Both types hold the address and port in host byte order, so nothing is swapped.
NetAddr toNetAddr(const StunAddress4& a) {
    NetAddr n;
    n.ip = a.addr;
    n.port = a.port;
    return n;
}

}  // namespace

P2PCEStunClient::P2PCEStunClient() : P2PCEStunClient(Settings()) {}

P2PCEStunClient::P2PCEStunClient(Settings settings)
    : settings_(std::move(settings)), state_(std::make_unique<TestState>()) {
    // A caller can supply its own test for local addresses through the settings; binding a probe
    // socket is the fallback.
    if (!settings_.isOwnAddress) {
        settings_.isOwnAddress = bindsLocally;
    }
}

// An own manager is shut down before the members go, because it calls on_timer_event and
// processEvent on this object. A borrowed manager keeps running, so there only this object's timer
// is removed.
P2PCEStunClient::~P2PCEStunClient() {
    zlog_debug(kStunModule, __func__, "%s", "");
    if (!sharedMode_ && ownManager_) {
        ownManager_->shutdown();
    }
    if (sharedMode_ && netManager_ != nullptr) {
        netManager_->stopTimer(this);
    }
}

void P2PCEStunClient::initialize(P2PString localAddress, const unsigned short& port,
                                 IP2PCEStunClientCB* callback, bool& ok) {
    // Unlike the shared form, this one resets ok, so a false handed in is ignored. From here ok is
    // passed from step to step, and after the first failure the socket calls do nothing.
    ok = true;
    zlog_debug(kStunModule, __func__, "localAddress=%s port=%d", localAddress.c_str(), port);
    try {
        ownManager_ = std::make_unique<P2PCENetManager>(1);
    } catch (...) {
        ok = false;
    }
    netManager_ = ownManager_.get();
    ownPrimary_ = std::make_unique<P2PCESocketImp_NSPR>();
    secondary_ = std::make_unique<P2PCESocketImp_NSPR>();
    primary_ = ownPrimary_.get();
    primary_->initialize(P2PCESocketImp_NSPR::ST_UDP, true, ok);
    secondary_->initialize(P2PCESocketImp_NSPR::ST_UDP, true, ok);
    const P2PString bindTo =
        localAddress.empty() || localAddress == "127.0.0.1" ? "ADDR_ANY" : localAddress;
    primary_->bind(bindTo, port, ok);
    // The second socket takes the next port: 5000 for the primary gives 5001 here. Port 0 stays 0,
    // so the system chooses both ports.
    secondary_->bind(bindTo, port == 0 ? 0 : static_cast<unsigned short>(port + 1), ok);
    callback_ = callback;
    localPort_ = port;
    localAddress_ = localAddress.empty() ? "ADDR_ANY" : localAddress;
    initialized_ = true;
    zlog_debug(kStunModule, __func__, "done");
}

void P2PCEStunClient::initialize(P2PCESocketImp_NSPR* socket, P2PCENetManager* manager,
                                 IP2PCEStunClientCB* callback, bool& ok) {
    zlog_debug(kStunModule, __func__, "initializing with connection pointer");
    if (!ok) {
        return;
    }
    primary_ = socket;
    netManager_ = manager;
    callback_ = callback;
    initialized_ = true;
    sharedMode_ = true;
    zlog_debug(kStunModule, __func__, " initializing done");
}

void P2PCEStunClient::detectNATType(P2PString server, bool& ok) {
    if (!ok) {
        return;
    }
    zlog_debug(kStunModule, __func__, "server=%s", server.c_str());
    server_ = server;
    if (netManager_ != nullptr && netManager_->onThread()) {
        // Asked on the network thread (a channel's detection): test I goes
        // out now, not after the rest of the thread's turn and another pass.
        startPending_ = false;
        detectNATType();
        return;
    }
    // Set before the timer is armed, because the timer fires on the network thread and may do so
    // before this call returns. on_timer_event reads the flag to tell a start from a repeat.
    startPending_ = true;
    if (netManager_ != nullptr) {
        netManager_->startTimer(kNatStartDelayMs, this);
    }
}

void P2PCEStunClient::detectPinholeDuration(const unsigned int& initialWait,
                                            const unsigned int& maximum, const unsigned int& step,
                                            P2PString host, const unsigned short& port, bool useUdp,
                                            bool& ok) {
    if (callback_ == nullptr) {
        zlog_debug(kStunModule, __func__, "returning; callback=null");
        ok = false;
        return;
    }
    // The three times are in seconds. Once pinholeMode_ is set, every timer and socket event of
    // this client is routed to the pinhole side, so one object should not run both measurements at
    // the same time.
    currentWait_ = initialWait;
    maximumWait_ = maximum;
    step_ = step;
    pinholeHost_ = host;
    pinholePort_ = port;
    useUdp_ = useUdp;
    pinholeMode_ = true;
    startPending_ = true;
    if (netManager_ != nullptr) {
        netManager_->startTimer(kPinholeStartDelayMs, this);
    }
}

// Stops the work without reporting: the callback is not called, and a caller waiting for a result
// gets none. In shared mode the option set on the borrowed socket is taken back.
void P2PCEStunClient::close() {
    if (netManager_ == nullptr) {
        return;
    }
    netManager_->stopTimer(this);
    if (sharedMode_ && primary_ != nullptr) {
        (void)primary_->setReportRefusals(false);
    }
    if (!sharedMode_ && ownManager_) {
        zlog_debug(kStunModule, __func__, " regular detection");
        ownManager_->shutdown();
    }
}

void P2PCEStunClient::on_timer_event() {
    // A null callback_ means the result has been delivered; a timer that was still pending then
    // ends here.
    if (callback_ == nullptr) {
        zlog_debug(kStunModule, __func__, " returning; callback=null");
        return;
    }
    // The first expiry after a request only starts the measurement, which brings the start onto
    // the network thread. Later expiries are repeats of the NAT test or ends of a pinhole wait.
    if (startPending_) {
        startPending_ = false;
        if (pinholeMode_) {
            startPinholeDetection();
        } else {
            detectNATType();
        }
        return;
    }
    if (pinholeMode_) {
        zlog_debug(kStunModule, __func__, " pinhole event recd");
        processPinholeEvent(nullptr, kPinholeTimer);
    } else {
        zlog_debug(kStunModule, __func__, " recd timer event");
        run();
    }
}

void P2PCEStunClient::detectNATType() {
    zlog_debug(kStunModule, __func__, "server=%s", server_.c_str());
    // In shared mode secondary_ is null and is skipped. Registering this object as receiver
    // diverts the borrowed socket's notifications here until its owner registers itself again.
    for (P2PCESocketImp_NSPR* s : {primary_, secondary_.get()}) {
        if (s != nullptr && netManager_ != nullptr) {
            s->registerCallback(this);
            netManager_->startProcessing(s);
        }
    }
    if (!initialized_) {
        return;
    }
    *state_ = TestState();
    p2p_stun::stunParseServerName(server_.c_str(), state_->serverAddress,
                                  [](const std::string& host) {
                                      // A host name is looked up on the network thread, which
                                      // waits for the DNS answer. A name that does not resolve
                                      // gives address 0.
                                      NetAddr a;
                                      P2PCESocketImp_NSPR::createNetAddr(host, 0, a);
                                      return a.ip;
                                  });
    state_->retryCount = 0;
    if (sharedMode_ && primary_ != nullptr) {
        // A server that is not there answers at once: its refusal ends the
        // exchange instead of the repeats' time-out.
        (void)primary_->setReportRefusals(true);
    }
    netManager_->startTimer(kFirstPassMs, this);
    stunSendTest(true, TEST_I);
    zlog_debug(kStunModule, __func__, "done");
}

// Builds, records and sends one request. The result is the byte count or a negative value, which
// callers may ignore: a lost or failed send is made good by the next pass of run().
int P2PCEStunClient::stunSendTest(bool primary, short test) {
    // Test I2 goes to the other address named in the answer to test I, and the loopback test to
    // this client's own mapped address; both therefore need that answer first. The remaining tests
    // go to the server itself.
    StunAddress4 destination = state_->serverAddress;
    if (test == TEST_I2) {
        destination = state_->testI2Destination;
    } else if (test == TEST_LOOPBACK) {
        destination = state_->mappedAddress;
    }
    p2p_stun::StunMessage request;
    const p2p_stun::StunAtrString none{};
    // Tests II and III each set one flag of the request, asking the server to answer from
    // somewhere else; matchAnswer allows for that when it checks the sender.
    p2p_stun::stunBuildReqSimple(&request, none, test == TEST_III, test == TEST_II,
                                 static_cast<unsigned int>(test));
    char buffer[kBufferSize];
    const unsigned int length =
        p2p_stun::stunEncodeMessage(request, buffer, sizeof buffer, none, false);
    TransactionId id;
    std::memcpy(id.data(), request.msgHdr.id, id.size());
    // When the list is full the oldest entry goes, and an answer to that request is then ignored.
    if (state_->sent.size() >= kMaxSent) {
        state_->sent.erase(state_->sent.begin());
    }
    // Each send is recorded, repeats included, so a late answer to an earlier copy still finds its
    // test.
    state_->sent.emplace_back(id, test);
    P2PCESocketImp_NSPR* socket = primary ? primary_ : secondary_.get();
    const int n = socket == nullptr
                      ? -1
                      : socket->writeTo(buffer, static_cast<int>(length), toNetAddr(destination));
    zlog_debug(kStunModule, __func__, "sent %d bytes from %s connection to %s", n,
               primary ? "primary" : "secondary", convertAddressToString(destination).c_str());
    return n;
}

void P2PCEStunClient::run() {
    TestState& s = *state_;
    if ((s.isNat && s.respTestI && s.respTestII) || (sharedMode_ && s.respTestI)) {
        return;
    }
    // Passes go on until the three main tests are answered or the count runs out. Silence is
    // itself a result: behind a NAT that blocks test II, the type is known only once all the
    // passes are spent.
    if (s.retryCount <= kMaxRetries && !(s.respTestI && s.respTestII && s.respTestIII)) {
        ++s.retryCount;
        if (sharedMode_ && s.retryCount > kSharedMaxSends) {
            zlog_debug(kStunModule, __func__, " NAT detection result retry count=%d", s.retryCount);
            report(PNT_Error, "", false);
            return;
        }
        // Armed before the sends, so that the next pass is due one interval
        // after this one whatever the sends take.
        const int ms = std::min(kLongestPassMs, kFirstPassMs << std::min(s.retryCount, 5));
        zlog_debug(kStunModule, __func__, " resetting timer to %f", ms / 1000.0);
        netManager_->startTimer(ms, this);
        if (!s.respTestI) {
            zlog_debug(kStunModule, __func__, " retrying test 1, retry count=%d", s.retryCount);
            stunSendTest(true, TEST_I);
        }
        if (!sharedMode_) {
            // The destination comes from the answer to test I, and a zero address or port means
            // there is nowhere to send.
            if (!s.respTestI2 && s.respTestI && s.testI2Destination.addr != 0 &&
                s.testI2Destination.port != 0) {
                zlog_debug(kStunModule, __func__, " retrying test I2, retry count=%d",
                           s.retryCount);
                stunSendTest(true, TEST_I2);
            }
            if (!s.respTestII) {
                zlog_debug(kStunModule, __func__, " retrying test 2, retry count=%d", s.retryCount);
                // Tests II and III leave from the secondary socket, which sends only to the
                // server's main address. The primary's test I2 goes to the changed address and
                // could itself open the NAT for answers from there, which would distort the
                // result.
                stunSendTest(false, TEST_II);
            }
            if (!s.respTestIII) {
                zlog_debug(kStunModule, __func__, " retrying test 3, retry count=%d", s.retryCount);
                stunSendTest(false, TEST_III);
            }
            if (s.respTestI && !s.loopBackAnswered && s.mappedAddress.addr != 0 &&
                s.mappedAddress.port != 0) {
                zlog_debug(kStunModule, __func__, " retrying test loop back, retry count=%d",
                           s.retryCount);
                // Sent to the client's own mapped address, to see whether it comes back through
                // the NAT. The outcome only stops further repeats; decideNatType does not use it.
                stunSendTest(true, TEST_LOOPBACK);
            }
        }
        return;
    }
    zlog_debug(kStunModule, __func__,
               " detecting NAT type, respTestI=%d, respTestII=%d,  respTestIII=%d,isNat=%d, "
               "mappedIpSame=%d",
               s.respTestI, s.respTestII, s.respTestIII, s.isNat, s.mappedIpSame);
    bool ok = false;
    const P2PCENatType_ type =
        decideNatType(s.respTestI, s.isNat, s.respTestII, s.respTestIII, s.mappedIpSame, ok);
    const P2PString address = convertAddressToString(s.mappedAddress);
    zlog_debug(kStunModule, __func__, " detected NAT type=%s address=%s", g_P2PCENatTypeMap[type],
               address.c_str());
    report(type, address, ok);
}

P2PCENatType_ P2PCEStunClient::decideNatType(bool respTestI, bool isNat, bool respTestII,
                                             bool respTestIII, bool mappedIpSame, bool& ok) {
    ok = respTestI;
    if (!respTestI) {
        return PNT_Error;
    }
    if (!isNat) {
        return respTestII ? PNT_None : PNT_SymmetricFirewall;
    }
    if (respTestII) {
        return PNT_FullCone;
    }
    if (respTestIII) {
        return PNT_RestrictedCone;
    }
    return mappedIpSame ? PNT_PortRestrictedCone : PNT_Symmetric;
}

void P2PCEStunClient::report(P2PCENatType_ type, const P2PString& address, bool ok) {
    if (sharedMode_ && primary_ != nullptr) {
        // The socket goes back to its owner as it came.
        (void)primary_->setReportRefusals(false);
    }
    // Cleared before the call, so that the result is delivered once and a later timer or datagram
    // finds no receiver, even if the callback closes this client.
    IP2PCEStunClientCB* callback = callback_;
    callback_ = nullptr;
    if (callback != nullptr) {
        callback->onNatDetected(type, address, ok);
    }
}

void P2PCEStunClient::processEvent(void* socket, int event) {
    if (callback_ == nullptr) {
        zlog_debug(kStunModule, __func__, "returning; callback=null");
        return;
    }
    if (pinholeMode_) {
        zlog_debug(kStunModule, __func__, "pinhole event recd");
        processPinholeEvent(socket, event);
        return;
    }
    // Errors matter only in shared mode, where a refusal by the server ends the exchange early.
    // With own sockets the pending error is just read off, and the passes of run() go on.
    if (event != P2PCESocketImp_NSPR::EV_READ) {
        if (event == P2PCESocketImp_NSPR::EV_ERROR ||
            event == P2PCESocketImp_NSPR::EV_CONNECT_ERROR) {
            // A refused datagram (no server there) leaves an error to read.
            auto* s = static_cast<P2PCESocketImp_NSPR*>(socket);
            (void)s->takePendingError();
            if (sharedMode_ && s == primary_ && serverRefused()) {
                zlog_debug(kStunModule, __func__, "the server %s refused the request",
                           server_.c_str());
                report(PNT_Error, "", false);
            }
        }
        return;
    }
    handleDatagram(static_cast<P2PCESocketImp_NSPR*>(socket));
}

bool P2PCEStunClient::serverRefused() {
    bool refused = false;
    NetAddr destination;
    int error = 0;
    while (primary_->takeRefusal(destination, error)) {
        refused =
            refused || (destination.ip == state_->serverAddress.addr &&
                        destination.port == state_->serverAddress.port &&
                        (error == ECONNREFUSED || error == EHOSTUNREACH || error == ENETUNREACH));
    }
    return refused && !state_->respTestI;
}

// Returns the test a datagram answers, or 0. The transaction id must be one that was sent, then
// the message type must fit the test, and last the sender must be where that answer is expected
// from. A datagram failing one of these changes no test result.
short P2PCEStunClient::matchAnswer(const p2p_stun::StunMessage& m, const StunAddress4& from) {
    const TestState& s = *state_;
    TransactionId id;
    std::memcpy(id.data(), m.msgHdr.id, id.size());
    short test = 0;
    for (const auto& sent : s.sent) {
        if (sent.first == id) {
            test = sent.second;
            break;
        }
    }
    if (test == 0) {
        return 0;
    }
    if (test == TEST_LOOPBACK) {
        // Its own request, come back through the mapping.
        return m.msgHdr.msgType == p2p_stun::BindRequestMsg && sameAddress(from, s.mappedAddress)
                   ? test
                   : 0;
    }
    if (m.msgHdr.msgType != p2p_stun::BindResponseMsg) {
        return 0;
    }
    switch (test) {
        case TEST_I:
            return sameAddress(from, s.serverAddress) ? test : 0;
        case TEST_I2:
            return sameAddress(from, s.testI2Destination) ? test : 0;
        default: {
            // Tests II and III are answered from the server's other address
            // or port; before test I is answered that address is known only
            // from the answer itself.
            const uint32_t alternate = s.respTestI           ? s.changedAddress.addr
                                       : m.hasChangedAddress ? m.changedAddress.ipv4.addr
                                                             : 0;
            // Only the address is compared, as the answer may come from another port. An alternate
            // of 0 means none is known and must not match.
            return from.addr == s.serverAddress.addr || (alternate != 0 && from.addr == alternate)
                       ? test
                       : 0;
        }
    }
}

void P2PCEStunClient::testMappedAddress() {
    // A mapped address that this machine owns means no translation took place. Only the address is
    // looked at, not the port, and mappedAddress must be stored before this call.
    state_->isNat = !settings_.isOwnAddress(state_->mappedAddress.addr);
}

// Reads one datagram, files its answer in state_ and, unless that completes the result, goes
// straight on to run(), so tests that depend on the answer leave at once and not at the next timer
// pass.
void P2PCEStunClient::handleDatagram(P2PCESocketImp_NSPR* socket) {
    std::vector<char> buffer(kBufferSize);
    NetAddr from;
    const int n = socket == nullptr ? -1 : socket->readFrom(buffer.data(), kBufferSize, from);
    TestState& s = *state_;
    if (n > 0) {
        const StunAddress4 sender{from.port, from.ip};
        zlog_debug(kStunModule, __func__, "recd data address=%s len=%d",
                   convertAddressToString(sender).c_str(), n);
        p2p_stun::StunMessage m;
        const bool decoded =
            p2p_stun::stunParseMessage(buffer.data(), static_cast<unsigned int>(n), m, false);
        const short test = decoded ? matchAnswer(m, sender) : 0;
        if (test == 0) {
            zlog_debug(kStunModule, __func__, "ignoring a datagram that answers no request");
        } else if (test == TEST_I && !s.respTestI) {
            zlog_debug(kStunModule, __func__, "recd response to test 1");
            // Tests II and III are checked against changedAddress, while test I2 is sent to
            // testI2Destination; both start from the same field of this answer.
            s.changedAddress = m.changedAddress.ipv4;
            s.testI2Destination = m.changedAddress.ipv4;
            s.mappedAddress = m.mappedAddress.ipv4;
            s.retryCount = 0;
            testMappedAddress();
            s.respTestI = true;
            if (sharedMode_) {
                const P2PString address = convertAddressToString(s.mappedAddress);
                zlog_debug(kStunModule, __func__, "calling callback nat=%s mappedAddress=%s",
                           g_P2PCENatTypeMap[PNT_None], address.c_str());
                report(PNT_None, address, true);
                return;
            }
            // Test II may have been answered before test I, through another socket. The full cone
            // is then reported here; in the usual order the branch for test II does it.
            if (s.respTestII && s.isNat) {
                const P2PString address = convertAddressToString(s.mappedAddress);
                zlog_debug(kStunModule, __func__, "calling callback nat=%s mappedAddress=%s",
                           g_P2PCENatTypeMap[PNT_FullCone], address.c_str());
                report(PNT_FullCone, address, true);
                return;
            }
        } else if (test == TEST_II) {
            zlog_debug(kStunModule, __func__, "recd response to test 2");
            s.respTestII = true;
            if (s.isNat && s.respTestI) {
                const P2PString address = convertAddressToString(s.mappedAddress);
                zlog_debug(kStunModule, __func__, "calling callback nat=%s mappedAddress=%s",
                           g_P2PCENatTypeMap[PNT_FullCone], address.c_str());
                report(PNT_FullCone, address, true);
                return;
            }
        } else if (test == TEST_III) {
            zlog_debug(kStunModule, __func__, "recd response to test 3");
            s.respTestIII = true;
        } else if (test == TEST_I2 && !s.respTestI2) {
            zlog_debug(kStunModule, __func__, "recd response to test I2");
            s.testI2MappedAddress = m.mappedAddress.ipv4;
            s.mappedIpSame = sameAddress(s.testI2MappedAddress, s.mappedAddress);
            zlog_debug(kStunModule, __func__, "comparing mappedIaddr=%s and mapperdI2address=%s",
                       convertAddressToString(s.mappedAddress).c_str(),
                       convertAddressToString(s.testI2MappedAddress).c_str());
            s.respTestI2 = true;
        } else if (test == TEST_LOOPBACK) {
            s.loopBackAnswered = true;
        }
    }
    zlog_debug(kStunModule, __func__, "calling run");
    run();
}

P2PString P2PCEStunClient::convertIPToString(uint32_t a) {
    char text[16];
    // The highest byte comes first, so 0x01020304 becomes 1.2.3.4. The longest text, with its
    // terminating zero, fills the 16 bytes exactly.
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", (a >> 24) & 0xFF, (a >> 16) & 0xFF,
                  (a >> 8) & 0xFF, a & 0xFF);
    return text;
}

P2PString P2PCEStunClient::convertAddressToString(const StunAddress4& address) {
    return convertIPToString(address.addr) + ":" + std::to_string(address.port);
}

// Pinhole lifetime.

int P2PCEStunClient::startPinholeDetection() {
    // Prepares the socket and the request for the lifetime measurement. A setup failure is
    // reported with the maximum wait and ok false, so that duration must not be read as a measured
    // one.
    if (callback_ == nullptr) {
        zlog_debug(kStunModule, __func__, "returning; callback=null");
        return -1;
    }
    if (pinholeHost_.empty()) {
        zlog_error(kStunModule, __func__, "*** ERROR ***invalid server address");
        reportPinhole(maximumWait_, false);
        return -1;
    }
    bool ok = true;
    pinholeSocket_ = std::make_unique<P2PCESocketImp_NSPR>();
    pinholeSocket_->initialize(useUdp_ ? P2PCESocketImp_NSPR::ST_UDP : P2PCESocketImp_NSPR::ST_TCP,
                               true, ok);
    zlog_debug(kStunModule, __func__,
               useUdp_ ? "created UDP connection" : "created TCP connection");
    p2p_stun::StunMessage request;
    const p2p_stun::StunAtrString none{};
    // Encoded once and kept in request_; each later probe sends these same bytes, cut to the
    // encoded length.
    p2p_stun::stunBuildReqSimple(&request, none, false, false, 1);
    request_.assign(kBufferSize, 0);
    request_.resize(
        p2p_stun::stunEncodeMessage(request, request_.data(), kBufferSize, none, false));
    NetAddr address;
    P2PCESocketImp_NSPR::createNetAddr(pinholeHost_, pinholePort_, address);
    pinholeSocket_->connect(address, false, ok, 0);
    if (!ok) {
        zlog_error(kStunModule, __func__, "*** ERROR ***connect failed to %s",
                   pinholeHost_.c_str());
        reportPinhole(maximumWait_, false);
        return -1;
    }
    pinholeSocket_->registerCallback(this);
    netManager_->startProcessing(pinholeSocket_.get());
    responseReceived_ = false;
    firstPinholeSend_ = true;
    // A UDP connect completes at once and leaves SS_CONNECTED, so the socket has no EV_CONNECTED
    // to give. The event is therefore raised by hand; with TCP the first send waits for the real
    // one.
    if (useUdp_) {
        zlog_debug(kStunModule, __func__, "connect success");
        processPinholeEvent(pinholeSocket_.get(), P2PCESocketImp_NSPR::EV_CONNECTED);
    }
    return 0;
}

int P2PCEStunClient::sendPinholeMessage() {
    // Cleared before each send, so that the next expiry asks about this request and not an earlier
    // one.
    responseReceived_ = false;
    const int n = pinholeSocket_->write(request_.data(), static_cast<int>(request_.size()));
    // A short write counts as a failure, since part of a request cannot bring an answer.
    if (n < static_cast<int>(request_.size())) {
        zlog_error(kStunModule, __func__,
                   "*** ERROR *** failed to send full message len=%d, written=%d",
                   static_cast<int>(request_.size()), n);
        return -1;
    }
    zlog_debug(kStunModule, __func__, "sent pinhole message at time=%d",
               static_cast<int>(P2PCENetManager::nowMs()));
    return 0;
}

void P2PCEStunClient::processPinholeEvent(void* /*socket*/, int event) {
    switch (event) {
        case P2PCESocketImp_NSPR::EV_READ: {
            zlog_debug(kStunModule, __func__, "recd read event");
            char buffer[kBufferSize];
            const int n = pinholeSocket_->read(buffer, sizeof buffer);
            // The content is not examined: any data from the connected peer shows that the path
            // still works.
            if (n > 0) {
                zlog_debug(kStunModule, __func__, "recd respons at %d",
                           static_cast<int>(P2PCENetManager::nowMs()));
                responseReceived_ = true;
            } else if (n == 0 || !useUdp_) {
                zlog_debug(kStunModule, __func__, "read reported disconnect");
                // A TCP connection that ends during the wait is taken as the end of the pinhole's
                // life, not as a fault of the measurement.
                pinholeConnectionFailure();
            } else {
                // A refused datagram: the server is not there (yet); the
                // timer finds the missing answer.
                (void)pinholeSocket_->takePendingError();
            }
            break;
        }
        case P2PCESocketImp_NSPR::EV_CONNECTED:
            // Only the first connect event starts the probing; a repeated one would restart the
            // wait and send out of turn.
            if (!firstPinholeSend_) {
                break;
            }
            zlog_debug(kStunModule, __func__, "recd connect event");
            firstPinholeSend_ = false;
            // The wait is armed before the send: it counts from the send.
            netManager_->startTimer(static_cast<int>(currentWait_ * 1000), this);
            if (sendPinholeMessage() != 0) {
                // The timer armed above has to be cancelled, or it would fire for a measurement
                // that has already been reported as failed.
                netManager_->stopTimer(this);
                reportPinhole(maximumWait_, false);
                closePinholeSocket();
                break;
            }
            zlog_debug(kStunModule, __func__, "resetting pinhole timer to %d seconds",
                       currentWait_);
            break;
        case P2PCESocketImp_NSPR::EV_ERROR:
        case P2PCESocketImp_NSPR::EV_CONNECT_ERROR:
            if (useUdp_) {
                // An ICMP error on the connected UDP socket: the answer is
                // missing, which the timer notices.
                (void)pinholeSocket_->takePendingError();
                break;
            }
            zlog_debug(kStunModule, __func__, "recd disconnect/error event");
            pinholeConnectionFailure();
            break;
        case kPinholeTimer:
            zlog_debug(kStunModule, __func__, "recd timer event");
            pinholeTimerExpired();
            break;
        default:
            break;
    }
}

// Ends one wait. With a first wait of 30, a step of 10 and a maximum of 45, answered probes lead
// to waits of 30, 40 and 45 seconds. An answer in the last one reports 45, and a missing answer
// there reports 40.
void P2PCEStunClient::pinholeTimerExpired() {
    if (!responseReceived_) {
        zlog_debug(kStunModule, __func__, "pinhole response not received time=%d",
                   static_cast<int>(P2PCENetManager::nowMs()));
        // The times are unsigned, so a wait no longer than the step is kept as it is: 10 less 20
        // would wrap round to a huge number.
        if (currentWait_ > step_) {
            currentWait_ -= step_;
        }
        reportPinhole(std::min(currentWait_, maximumWait_), true);
        closePinholeSocket();
        return;
    }
    zlog_debug(kStunModule, __func__, "current=%d max=%d", currentWait_, maximumWait_);
    if (currentWait_ >= maximumWait_) {
        reportPinhole(maximumWait_, true);
        closePinholeSocket();
        return;
    }
    unsigned int nextWait = currentWait_ + step_;
    unsigned int nextStep = step_;
    if (nextWait > maximumWait_) {
        // The last step is shortened to what is left, in the example 45 - 40 = 5, so that
        // subtracting it later leads back to the wait that worked. The check above has made sure
        // that the difference is positive.
        nextStep = maximumWait_ - currentWait_;
        nextWait = maximumWait_;
    }
    netManager_->startTimer(static_cast<int>(nextWait * 1000), this);
    // currentWait_ still holds the finished wait, because the new values are stored only after the
    // send succeeds. A failed send after 40 seconds with a step of 10 therefore reports 30.
    if (sendPinholeMessage() != 0) {
        netManager_->stopTimer(this);
        if (currentWait_ > step_) {
            currentWait_ -= step_;
        }
        reportPinhole(std::min(currentWait_, maximumWait_), true);
        closePinholeSocket();
        return;
    }
    currentWait_ = nextWait;
    step_ = nextStep;
    zlog_debug(kStunModule, __func__, "resetting pinhole timer to %d seconds", currentWait_);
}

// Reports the wait before the one in which the connection broke, limited to the maximum, with ok
// true because the break is what the test looks for. If the result has already been delivered,
// nothing happens.
void P2PCEStunClient::pinholeConnectionFailure() {
    if (callback_ == nullptr) {
        return;
    }
    if (currentWait_ > step_) {
        currentWait_ -= step_;
    }
    currentWait_ = std::min(currentWait_, maximumWait_);
    zlog_debug(kStunModule, __func__, "connection failure pinhole duration=%d; reporting to app",
               currentWait_);
    netManager_->stopTimer(this);
    reportPinhole(currentWait_, true);
    closePinholeSocket();
}

void P2PCEStunClient::reportPinhole(unsigned int duration, bool ok) {
    // As in report(), the receiver is taken out before it is called, so a second outcome finds
    // none and is dropped.
    IP2PCEStunClientCB* callback = callback_;
    callback_ = nullptr;
    if (callback == nullptr) {
        zlog_debug(kStunModule, __func__, "returning; callback=null");
        return;
    }
    zlog_debug(kStunModule, __func__, "detected pinhole duration=%d; reporting to app", duration);
    callback->onPinholeDetected(duration, ok);
}

void P2PCEStunClient::closePinholeSocket() {
    // If the manager does not take the request, the socket is shut down directly. The object stays
    // in pinholeSocket_, because the manager may still refer to it until it has dropped it.
    if (pinholeSocket_ && netManager_ != nullptr &&
        !netManager_->stopProcessing(pinholeSocket_.get())) {
        pinholeSocket_->shutdown();
    }
}

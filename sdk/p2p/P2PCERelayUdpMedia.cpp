/*
 * Runs a relay session over one UDP socket, where a lost request has to be repeated by a timer.
 * allocate() and connect() bind and connect the socket, then connected() arms the timer and sends
 * the open or associate request; openSessionMode_ records which. A timer tick acts on state_: it
 * repeats the request still outstanding or, after the last try, fails it. Answers reach the shared
 * handlers through processEvent and processData, and the change of state_ is what ends the
 * repeats. A re-connect is the exception: it is sent a fixed number of times and no answer is
 * awaited.
 */
#include "sdk/p2p/P2PCERelayUdpMedia.h"

#include "sdk/p2p/P2PCEConfig.h"
#include "sdk/p2p/P2PCENetManager.h"
#include "sdk/p2p/ZTurnRelyClt.h"
#include "sdk/zcl/log/zlog.h"

using namespace znet::socket;

namespace {

// Counts the first send too, so two repeats follow it. With the 50 ms step they come after pauses
// of 50 ms and then 100 ms: sends at about 0, 50 and 150 ms.
constexpr int kReconnectSends = 3;
constexpr int kReconnectPauseStepMs = 50;

bool fatalReadError(int error) {
    return error == BAD_ADDRESS_ERROR || error == IO_ERROR || error == IO_TIMEOUT_ERROR ||
           error == CONNECT_RESET_ERROR;
}

}  // namespace

P2PCERelayUdpMedia::P2PCERelayUdpMedia(IP2PCEGenericCB* owner, IP2PCEChannelCBBase* channelCallback,
                                       const P2PCEConnectInfo_& session, P2PString token,
                                       const unsigned short& /*serverPort*/,
                                       const unsigned int& contentType, P2PCENetManager* netManager,
                                       const P2PCEChannel_& channel)
    : P2PCERelayMedia(owner, session, std::move(token), channelCallback, contentType, netManager,
                      channel) {
    buildServiceName();
    socket_ = std::make_shared<P2PCESocketImp_NSPR>();
    bool ok = true;
    socket_->initialize(P2PCESocketImp_NSPR::ST_UDP, true, ok);
    if (!ok) {
        zlog_error(serviceName_.c_str(), __func__, "Failed to initialize the socket");
    }
    socket_->registerCallback(this);
    if (netManager_ != nullptr) {
        netManager_->startProcessing(socket_.get());
    }
}

P2PCERelayUdpMedia::~P2PCERelayUdpMedia() = default;

bool P2PCERelayUdpMedia::bind() {
    if (bound_) {
        return true;
    }
    for (int attempt = 0; attempt < kBindAttempts; ++attempt) {
        bool ok = true;
        socket_->bind("ADDR_ANY", P2PCEConfig::instance()->getCurrentPort(), ok);
        if (ok) {
            zlog_debug(serviceName_.c_str(), __func__, "success");
            bound_ = true;
            break;
        }
        zlog_error(serviceName_.c_str(), __func__, "failed to bind to port; attempt=%d", attempt);
    }
    return bound_;
}

bool P2PCERelayUdpMedia::connectToRelay(const char* what) {
    if (!bind()) {
        zlog_error(serviceName_.c_str(), what, "bind failure");
        processConnectFailure();
        return false;
    }
    P2PCESocketImp_NSPR::createNetAddr(session_.host, session_.port, relayAddress_);
    zlog_debug(serviceName_.c_str(), what, "Connecting to %s:%d", session_.host.c_str(),
               session_.port);
    bool ok = true;
    // Connecting a UDP socket sends nothing; it fixes the peer address and lets the system report
    // a refused datagram. There is no handshake to wait for, so the callers go on to connected()
    // themselves.
    socket_->connect(relayAddress_, false, ok, 0);
    if (!ok) {
        zlog_error(serviceName_.c_str(), what, "connect failure");
        processConnectFailure();
        return false;
    }
    zlog_debug(serviceName_.c_str(), what, "connect success");
    return true;
}

void P2PCERelayUdpMedia::allocate() {
    state_ = ALLOCATING;
    openSessionMode_ = true;
    if (connectToRelay(__func__)) {
        connected();
    }
}

// Has three outcomes: without an own session it joins the peer's; with one it remote-associates
// when the stored candidate asks for that, and otherwise only marks the session established,
// raising no event. connectRequested_ is set first so that a connection failure from here on
// raises REMOTE_ASSOCIATE_FAILURE and not ALLOCATE_FAILURE.
void P2PCERelayUdpMedia::connect(P2PCEConnectInfo_* remote) {
    connectRequested_ = true;
    if (remote != nullptr) {
        remoteAssociate_ = *remote;
    }
    if (!openSessionMode_) {
        if (connectToRelay(__func__)) {
            connected();
        }
        return;
    }
    // Tests the stored candidate, which an earlier call may have filled, so remote can still be
    // null here and is checked by remoteGiven.
    if (remoteAssociate_.relayInfo == RRT_RemoteAssociate) {
        if (!remoteGiven(remote)) {
            return;
        }
        zlog_debug(serviceName_.c_str(), __func__, "Sending remoteAssociate message");
        retryCounter_ = 0;
        if (netManager_ != nullptr) {
            netManager_->startTimer(established_ ? kReconnectPauseStepMs : kTimerMs, this);
        }
        remoteAssocSession();
        return;
    }
    zlog_debug(serviceName_.c_str(), __func__, "Relay already connected");
    established_ = true;
}

void P2PCERelayUdpMedia::connected() {
    zlog_debug(serviceName_.c_str(), __func__, "connected to relay");
    // Armed before the send: the repeats count from the sends.
    retryCounter_ = 0;
    if (netManager_ != nullptr) {
        netManager_->startTimer(kTimerMs, this);
    }
    if (openSessionMode_) {
        openSession();
    } else {
        assocSession();
    }
}

void P2PCERelayUdpMedia::remoteAssocSession() {
    AttrAddress4 destination;
    if (!remoteDestination(destination)) {
        return;
    }
    const bool reconnect = established_;
    std::vector<char> buffer(zturn::RequestBufferSize, 0);
    unsigned int length = zturn::RequestBufferSize;
    // A re-connect goes out in the unanswered form: an answer would reach
    // an established session and be taken for media.
    if (ZTurnRelyClt::Instance().SendRequest(buffer.data(), length, token_.c_str(), session_.port,
                                             destination, session_.sessionID.c_str(), 0,
                                             reconnect) != 0) {
        return;
    }
    // Cut to the encoded size, since the timer resends the stored copy whole.
    buffer.resize(length);
    lastRemoteAssociate_ = buffer;
    state_ = REMOTE_ASSOCIATE_SENT;
    sendRequest(__func__, buffer.data(), length);
    zlog_debug(serviceName_.c_str(), __func__, "Sent RemoteAssocSession message");
    if (reconnect) {
        reconnectRepeats_ = kReconnectSends - 1;
        reconnectPauseMs_ = kReconnectPauseStepMs;
        established_ = true;
        state_ = REMOTE_ASSOCIATED;
        zlog_debug(serviceName_.c_str(), __func__, "re-connect success");
        raise(CONNECT_SUCCESS);
    }
}

int P2PCERelayUdpMedia::write(const char* data, int length) {
    const int n = socket_ ? socket_->write(data, length) : -1;
    if (n <= 0) {
        zlog_error(serviceName_.c_str(), __func__,
                   "***** ERROR *****tcp connection write returned %d", n);
    }
    return n;
}

// A datagram is one whole packet, so it is handed on without any unframing. The bytes lie in
// receiveBuffer_, which the next read overwrites; the owner has to use or copy them before
// returning.
void P2PCERelayUdpMedia::processMediaData(char* data, unsigned int length) {
    if (owner_ != nullptr) {
        owner_->processData(data, length);
    }
}

void P2PCERelayUdpMedia::processPiggybackedData(char* /*data*/, unsigned int length) {
    zlog_debug(serviceName_.c_str(), __func__, "dropping %u bytes", length);
}

// Does nothing, so after a refused answer state_ stays ASSOCIATE_SENT and the timer keeps
// repeating the join. ASSOCIATE_FAILURE comes from requestFailed instead, once the tries run out
// or the relay's port refuses the datagram.
void P2PCERelayUdpMedia::handleAssociateError() {}

void P2PCERelayUdpMedia::release() {
    releaseSession();
}

void P2PCERelayUdpMedia::close() {
    zlog_debug(serviceName_.c_str(), __func__, "%s", "");
    // Comes before the socket is stopped, since the release request still has to go out through
    // it.
    release();
    if (netManager_ != nullptr) {
        netManager_->stopTimer(this);
        if (socket_ && !netManager_->stopProcessing(socket_.get())) {
            socket_->shutdown();
        }
    }
}

void P2PCERelayUdpMedia::processConnectFailure() {
    zlog_error(serviceName_.c_str(), __func__, "*** connection to relay failed, err=%d",
               GetError());
    // Timer and socket processing are stopped before the event is raised, so no repeat of the
    // failed request is left pending.
    if (netManager_ != nullptr) {
        netManager_->stopTimer(this);
        if (socket_) {
            (void)netManager_->stopProcessing(socket_.get());
        }
    }
    raise(connectRequested_ ? REMOTE_ASSOCIATE_FAILURE : ALLOCATE_FAILURE);
}

void P2PCERelayUdpMedia::socketError(int error) {
    zlog_debug(serviceName_.c_str(), __func__, "recd socket err=%d", error);
    if (fatalReadError(error)) {
        processConnectFailure();
    } else if (error == CONNECT_REFUSED_ERROR && requestFailed("refused")) {
        // Nothing listens on the relay's port: the request outstanding has
        // its answer, and no repeat would change it.
        if (netManager_ != nullptr) {
            netManager_->stopTimer(this);
        }
    } else {
        zlog_debug(serviceName_.c_str(), __func__, "ignoring socket err=%d", error);
    }
}

void P2PCERelayUdpMedia::processEvent(void* /*socket*/, int event) {
    switch (event) {
        case P2PCESocketImp_NSPR::EV_READ: {
            const int n = socket_->read(receiveBuffer_.data(), kReceiveBufferSize);
            if (n > 0) {
                processData(receiveBuffer_.data(), static_cast<unsigned int>(n));
                return;
            }
            socketError(GetError());
            return;
        }
        case P2PCESocketImp_NSPR::EV_CONNECTED:
            connected();
            return;
        case P2PCESocketImp_NSPR::EV_CONNECT_ERROR:
        case P2PCESocketImp_NSPR::EV_ERROR: {
            // Reading the pending error clears it; only the fatal kinds end
            // the session (a refused datagram does not).
            socketError(socket_->takePendingError());
            return;
        }
        default:
            return;
    }
}

void P2PCERelayUdpMedia::on_timer_event() {
    processTimerEvent();
}

// The timer is armed anew for each further tick that is wanted. Re-connect repeats come first,
// because state_ is already REMOTE_ASSOCIATED by then and the switch below would send nothing.
void P2PCERelayUdpMedia::processTimerEvent() {
    if (reconnectRepeats_ > 0) {
        --reconnectRepeats_;
        reconnectPauseMs_ += kReconnectPauseStepMs;
        if (reconnectRepeats_ > 0 && netManager_ != nullptr) {
            netManager_->startTimer(reconnectPauseMs_, this);
        }
        sendRequest("remoteAssocSession", lastRemoteAssociate_.data(),
                    static_cast<unsigned int>(lastRemoteAssociate_.size()));
        zlog_debug(serviceName_.c_str(), __func__, "Sent RemoteAssocSession message");
        return;
    }
    // kTries counts the first send. If it were 3, the first two ticks would resend (counter 0 and
    // 1) and the third would fail the request, leaving the counter at 3, the number logged.
    auto retry = [this](auto send, const char* what) {
        if (retryCounter_++ < kTries - 1) {
            if (netManager_ != nullptr) {
                netManager_->startTimer(kTimerMs, this);
            }
            send();
            return;
        }
        zlog_error(serviceName_.c_str(), "processTimerEvent", "%s timed out after %d attempts",
                   what, retryCounter_);
        (void)requestFailed("timed out");
    };
    // An answer does not stop the timer. The next tick then finds a state outside these three,
    // sends nothing and does not arm the timer again.
    switch (state_) {
        case OPEN_SESSION_SENT:
            retry([this] { openSession(); }, "open session");
            return;
        case ASSOCIATE_SENT:
            retry([this] { assocSession(); }, "associate");
            return;
        case REMOTE_ASSOCIATE_SENT:
            retry([this] { remoteAssocSession(); }, "remote associate");
            return;
        default:
            return;
    }
}

bool P2PCERelayUdpMedia::requestFailed(const char* why) {
    static constexpr struct {
        int sent;
        int failed;
        int event;
    } kFailures[] = {
        {OPEN_SESSION_SENT, OPEN_SESSION_FAILED, ALLOCATE_FAILURE},
        {ASSOCIATE_SENT, ASSOCIATE_FAILED, ASSOCIATE_FAILURE},
        {REMOTE_ASSOCIATE_SENT, REMOTE_ASSOCIATE_FAILED, ASSOCIATE_FAILURE},
    };
    for (const auto& f : kFailures) {
        if (state_ == f.sent) {
            zlog_error(serviceName_.c_str(), __func__, "request %s in state %d", why, state_);
            // Changed before the event, so the same request cannot fail twice: a second call finds
            // no matching row and returns false. A timed-out open, for example, goes from state 10
            // to 12 and raises 10002.
            state_ = f.failed;
            raise(f.event);
            return true;
        }
    }
    return false;
}

/*
 * Sets a relay session up with one request and its answer, then passes received bytes on as media.
 * openSession, assocSession and remoteAssocSession each build a request, move state_ to the
 * matching sent state and write to socket_. processData uses that state to choose the handler that
 * judges the answer, and the handler updates state_ and established_ before raise() tells the
 * owner. Once established_ is true, nothing received is read as an answer any more. Connecting,
 * repeating requests and framing media belong to the subclasses, which reuse these steps or
 * override them.
 */
#include "sdk/p2p/P2PCERelayMedia.h"

#include <arpa/inet.h>

#include <cstring>

#include "sdk/p2p/ZTurnRelyClt.h"
#include "sdk/zcl/log/zlog.h"

P2PCERelayMedia::P2PCERelayMedia(IP2PCEGenericCB* owner, const P2PCEConnectInfo_& session,
                                 P2PString token, IP2PCEChannelCBBase* /*channelCallback*/,
                                 const unsigned int& contentType, P2PCENetManager* netManager,
                                 const P2PCEChannel_& channel)
    : owner_(owner),
      session_(session),
      token_(std::move(token)),
      contentType_(contentType),
      netManager_(netManager),
      receiveBuffer_(kReceiveBufferSize, 0),
      channel_(channel) {}

P2PCERelayMedia::~P2PCERelayMedia() = default;

// Must run from the subclass constructor or later: type() is pure virtual in this class, so the
// base constructor cannot call it. Until then serviceName_ is empty and log lines carry no name.
// For a UDP session the name ends in ":UDP".
void P2PCERelayMedia::buildServiceName() {
    serviceName_ = P2PString("p2p-") + P2PCEContentTypeText(static_cast<int>(contentType_)) + ":" +
                   P2PCEChannelTypeText(channel_.channelType) + ":" + type();
}

// Calls the owner synchronously, and the owner may call straight back into the session. Whatever
// such a call depends on, such as state_, established_ and the session id, has to be in place
// before raising.
void P2PCERelayMedia::raise(int code) {
    if (owner_ != nullptr) {
        owner_->processEvent(this, code);
    }
}

bool P2PCERelayMedia::sendRequest(const char* what, const char* data, unsigned int length) {
    const int sent = socket_ ? socket_->write(data, static_cast<int>(length)) : -1;
    if (sent != static_cast<int>(length)) {
        zlog_error(serviceName_.c_str(), what,
                   "**** failed to send message actual-len=%u sent-len=%d", length, sent);
        return false;
    }
    zlog_debug(serviceName_.c_str(), what, "%s sent %d of %u bytes \n %s", type(), sent, length,
               P2PRelayMessageToHex(data, sent).c_str());
    return true;
}

// The state test relies on the numbers of SessionState: IDLE (0) and ALLOCATING (1) stop here,
// while 4 to 12 pass. A new state that precedes any request must be numbered below ASSOCIATE_SENT,
// or a session given its id in advance would be released without having been joined.
void P2PCERelayMedia::releaseSession() {
    // Every state from ASSOCIATE_SENT on follows a request that opens or
    // joins a session; an open session's id is known once it was answered.
    if (released_ || state_ < ASSOCIATE_SENT || session_.sessionID.empty()) {
        return;
    }
    // Marked before building and sending, so a failure of either is not retried and a close() that
    // follows release() sends no second request.
    released_ = true;
    std::vector<char> buffer(zturn::RequestBufferSize, 0);
    unsigned int length = zturn::RequestBufferSize;
    if (ZTurnRelyClt::Instance().ReleaseSession(buffer.data(), length, token_.c_str(),
                                                session_.sessionID.c_str(), 0) != 0) {
        return;
    }
    sendRequest(__func__, buffer.data(), length);
}

void P2PCERelayMedia::openSession() {
    std::vector<char> buffer(zturn::RequestBufferSize, 0);
    unsigned int length = zturn::RequestBufferSize;
    unsigned int contentType = contentType_;
    if (ZTurnRelyClt::Instance().OpenSession(buffer.data(), length, token_.c_str(), contentType, 0,
                                             session_.port) != 0) {
        return;
    }
    state_ = OPEN_SESSION_SENT;
    sendRequest(__func__, buffer.data(), length);
}

void P2PCERelayMedia::assocSession() {
    std::vector<char> buffer(zturn::RequestBufferSize, 0);
    unsigned int length = zturn::RequestBufferSize;
    unsigned int contentType = contentType_;
    if (ZTurnRelyClt::Instance().Associate(buffer.data(), length, token_.c_str(),
                                           session_.sessionID.c_str(), contentType, 0,
                                           session_.port) != 0) {
        return;
    }
    state_ = ASSOCIATE_SENT;
    sendRequest(__func__, buffer.data(), length);
}

bool P2PCERelayMedia::remoteGiven(const P2PCEConnectInfo_* remote) {
    if (remote != nullptr) {
        return true;
    }
    zlog_error(serviceName_.c_str(), "connect", "**** Invalid remote connection reporting failure");
    raise(ASSOCIATE_FAILURE);
    return false;
}

bool P2PCERelayMedia::remoteDestination(AttrAddress4& destination) {
    in_addr literal{};
    if (inet_pton(AF_INET, remoteAssociate_.host.c_str(), &literal) != 1) {
        zlog_error(serviceName_.c_str(), __func__, "remote host %s is not an IPv4 address",
                   remoteAssociate_.host.c_str());
        raise(REMOTE_ASSOCIATE_FAILURE);
        return false;
    }
    destination = AttrAddress4{};
    destination.family = 1;
    destination.address = ntohl(literal.s_addr);
    destination.port = remoteAssociate_.port;
    return true;
}

void P2PCERelayMedia::remoteAssocSession() {
    std::vector<char> buffer(zturn::RequestBufferSize + 4, 0);
    AttrAddress4 destination;
    if (!remoteDestination(destination)) {
        return;
    }
    // An established session makes this a re-connect, which needs a four-byte length in front of
    // the message. The message is built at offset 4 so that the prefix fits without moving it; a
    // 100-byte request gets the prefix 100 and goes out as 104 bytes. A first association starts
    // at offset 0 and has no prefix.
    const bool reconnect = established_;
    unsigned int length = zturn::RequestBufferSize;
    char* message = reconnect ? buffer.data() + 4 : buffer.data();
    if (reconnect) {
        zlog_debug(serviceName_.c_str(), __func__, "re-connect sendrequest");
    }
    if (ZTurnRelyClt::Instance().SendRequest(message, length, token_.c_str(), session_.port,
                                             destination, session_.sessionID.c_str(), 0,
                                             reconnect) != 0) {
        return;
    }
    if (reconnect) {
        ZTurn::Instance().Encode32(buffer.data(), length);
        length += 4;
    }
    state_ = REMOTE_ASSOCIATE_SENT;
    zlog_debug(serviceName_.c_str(), __func__, "Sent RemoteAssocSession message");
    sendRequest(__func__, buffer.data(), length);
    // A re-connect waits for no answer, because processData treats everything on an established
    // session as media. The sent state set above is therefore replaced at once, and success is
    // raised from here instead of from processRemoteAssocSessionResponse.
    if (reconnect) {
        established_ = true;
        state_ = REMOTE_ASSOCIATED;
        zlog_debug(serviceName_.c_str(), __func__, "re-connect success");
        raise(CONNECT_SUCCESS);
    }
}

void P2PCERelayMedia::setSocketOptions() {
    if (!socket_) {
        return;
    }
    bool ok = true;
    unsigned int size = socket_->recvBufferSize(ok);
    zlog_debug(serviceName_.c_str(), __func__, "getsockopt current status=%d, recv-size=%u", ok,
               size);
    socket_->setRecvBufferSize(channel_.recvBufferSize, ok);
    size = socket_->sendBufferSize(ok);
    zlog_debug(serviceName_.c_str(), __func__, "getsockopt current status=%d, send-size=%u", ok,
               size);
    socket_->setSendBufferSize(channel_.sendBufferSize, ok);
    size = socket_->sendBufferSize(ok);
    zlog_debug(serviceName_.c_str(), __func__, "getsockopt new status=%d, send-size=%u", ok, size);
}

// Collects an answer across reads. A result of -2 means more bytes are needed; any other result,
// errors included, goes on to the handler to be judged. If a 60-byte answer arrives as 40 bytes
// and then 40 more, the first read returns false and the second yields 80 bytes, the last 20 being
// what followed the answer.
bool P2PCERelayMedia::completeAnswer(char*& data, unsigned int& length) {
    if (!reassemblesAnswers()) {
        return true;
    }
    pendingAnswer_.insert(pendingAnswer_.end(), data, data + length);
    const auto available = static_cast<unsigned int>(pendingAnswer_.size());
    if (ZTurn::Instance().GetMessageLength(pendingAnswer_.data(), available) == -2) {
        zlog_debug(serviceName_.c_str(), __func__, "partial answer, %u bytes so far", available);
        return false;
    }
    receiveBuffer_.assign(pendingAnswer_.begin(), pendingAnswer_.end());
    pendingAnswer_.clear();
    data = receiveBuffer_.data();
    length = available;
    return true;
}

void P2PCERelayMedia::processData(char* data, unsigned int length) {
    // Bytes count as an answer only while a request is outstanding and the session is not
    // established; the state then picks the one handler that fits. Everything else falls through
    // to processMediaData, even before the session is established.
    if (!established_ && (state_ == REMOTE_ASSOCIATE_SENT || state_ == OPEN_SESSION_SENT ||
                          state_ == ASSOCIATE_SENT)) {
        if (!completeAnswer(data, length)) {
            return;
        }
        if (state_ == REMOTE_ASSOCIATE_SENT) {
            processRemoteAssocSessionResponse(data, length);
        } else if (state_ == OPEN_SESSION_SENT) {
            processOpenSessionResponse(data, length);
        } else {
            processAssocSessionResponse(data, length);
        }
        return;
    }
    if (!established_ && length > 4) {
        zlog_debug(serviceName_.c_str(), __func__,
                   "recd data before connected state data=%x %x %x %x len=%u",
                   static_cast<unsigned char>(data[0]), static_cast<unsigned char>(data[1]),
                   static_cast<unsigned char>(data[2]), static_cast<unsigned char>(data[3]),
                   length);
    }
    processMediaData(data, length);
}

void P2PCERelayMedia::processOpenSessionResponse(char* data, unsigned int length) {
    zlog_debug(serviceName_.c_str(), __func__, "recd msg len=%u \n %s", length,
               P2PRelayMessageToHex(data, static_cast<int>(length)).c_str());
    ZTurnMessage m;
    char* cursor = data;
    unsigned int available = length;
    // A session id is required here, unlike in the other two answers, since later requests and the
    // release name the session by it. Opening does not set established_: the session still has to
    // be connected.
    if (ZTurnRelyClt::Instance().HandleResponseMsg(cursor, available, m) == 0 && m.hasSessionId &&
        !m.hasErrorCode) {
        state_ = SESSION_OPENED;
        // strnlen stops at the first NUL or after sessionId.length bytes, so the id needs no
        // terminator and padding is left out.
        session_.sessionID.insert(0, m.sessionId.value,
                                  strnlen(m.sessionId.value, m.sessionId.length));
        zlog_debug(serviceName_.c_str(), __func__, "success");
        setSocketOptions();
        raise(ALLOCATE_SUCCESS);
        return;
    }
    handleOpenSessionError();
}

void P2PCERelayMedia::processAssocSessionResponse(char* data, unsigned int length) {
    zlog_debug(serviceName_.c_str(), __func__, "recd msg len=%u \n %s", length,
               P2PRelayMessageToHex(data, static_cast<int>(length)).c_str());
    ZTurnMessage m;
    char* cursor = data;
    unsigned int available = length;
    if (ZTurnRelyClt::Instance().HandleResponseMsg(cursor, available, m) == 0 && !m.hasErrorCode) {
        established_ = true;
        state_ = ASSOCIATED;
        zlog_debug(serviceName_.c_str(), __func__, "success");
        setSocketOptions();
        raise(CONNECT_SUCCESS);
        // Whatever follows is the stream's: even the first bytes of a frame
        // header alone, whose rest comes with the next read.
        if (available > 4) {
            zlog_debug(serviceName_.c_str(), __func__, "piggybacked data=%x %x %x %x len=%u",
                       static_cast<unsigned char>(cursor[0]), static_cast<unsigned char>(cursor[1]),
                       static_cast<unsigned char>(cursor[2]), static_cast<unsigned char>(cursor[3]),
                       available);
        }
        if (available > 0) {
            processPiggybackedData(cursor, available);
        }
        return;
    }
    handleAssociateError();
}

// Works like processAssocSessionResponse but leaves the socket buffer sizes alone.
// HandleResponseMsg moves cursor and available past the answer, and what remains goes to the
// subclass after the event.
void P2PCERelayMedia::processRemoteAssocSessionResponse(char* data, unsigned int length) {
    ZTurnMessage m;
    char* cursor = data;
    unsigned int available = length;
    if (ZTurnRelyClt::Instance().HandleResponseMsg(cursor, available, m) == 0 && !m.hasErrorCode) {
        established_ = true;
        state_ = REMOTE_ASSOCIATED;
        zlog_debug(serviceName_.c_str(), __func__, "success");
        raise(CONNECT_SUCCESS);
        if (available > 0) {
            processPiggybackedData(cursor, available);
        }
        return;
    }
    handleRemoteAssociateError();
}

void P2PCERelayMedia::handleOpenSessionError() {
    state_ = OPEN_SESSION_FAILED;
    zlog_error(serviceName_.c_str(), __func__, "failure");
    raise(ALLOCATE_FAILURE);
}

void P2PCERelayMedia::handleAssociateError() {
    state_ = ASSOCIATE_FAILED;
    zlog_error(serviceName_.c_str(), __func__, "failure");
    raise(ASSOCIATE_FAILURE);
}

// A refused remote associate raises the same event as a refused join; REMOTE_ASSOCIATE_FAILURE is
// what remoteDestination raises for an unusable address.
void P2PCERelayMedia::handleRemoteAssociateError() {
    state_ = REMOTE_ASSOCIATE_FAILED;
    zlog_error(serviceName_.c_str(), __func__, "failure");
    raise(ASSOCIATE_FAILURE);
}

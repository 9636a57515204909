#include "sdk/p2p/P2PCERelayChannel.h"

#include "sdk/p2p/P2PCENetManager.h"
#include "sdk/p2p/P2PCEProxySocket.h"
#include "sdk/p2p/P2PCERelayUdpMedia.h"
#include "sdk/p2p/P2PCERtspMedia.h"
#include "sdk/p2p/ZTurnRelyClt.h"
#include "sdk/zcl/log/zlog.h"

using namespace znet::socket;

const char* const P2PCERelayChannel::TransportName[2] = {"RTSP", "UDP"};

namespace {

constexpr unsigned int kAllocSendBuffer = 4096;

P2PString dotted(uint32_t ip) {
    NetAddr a;
    a.ip = ip;
    P2PString host;
    unsigned short port = 0;
    P2PCESocketImp_NSPR::extractInfoFromNetAddr(a, host, port);
    return host;
}

}  // namespace

P2PCERelayChannel::P2PCERelayChannel(P2PCEChannel_* channel, P2PCEConnectInfo_* localInfo,
                                     int channelId, IP2PCEChannelCBBase* callback,
                                     P2PCENetManager* netManager, TransportType transport)
    : P2PCEChannelBase(channel, localInfo, channelId, callback, netManager), transport_(transport) {
    useIce_ = false;
    relayServer_ = channel_.host + ":" + std::to_string(channel_.port);
    server_ = P2PCEProxySocket(channel_.proxy, this, netManager_, serviceName_.c_str());
}

P2PCERelayChannel::~P2PCERelayChannel() = default;

void P2PCERelayChannel::connect() {}

int P2PCERelayChannel::readData(char* /*buffer*/, int /*length*/) {
    return 0;
}

int P2PCERelayChannel::write(const char* data, int length) {
    P2PCERelayMedia* session = sendSession_.load();
    if (!iceInProgress_ || session == nullptr) {
        return 0;
    }
    return session->write(data, length);
}

int P2PCERelayChannel::sendData(char const* data, int length) {
    P2PCERelayMedia* session = sendSession_.load();
    if (!connected_ || session == nullptr) {
        zlog_error(serviceName_.c_str(), __func__, "**** Error ***** relay not in connect state");
        return 0;
    }
    return session->write(data, length);
}

void P2PCERelayChannel::reportInfo(const P2PCEConnectInfo_* info, bool ok) {
    infoReported_ = true;
    if (owner_ != nullptr) {
        owner_->onInfoDetected(channelId_, info, ok);
    }
}

void P2PCERelayChannel::reportConnected(bool ok) {
    connected_ = ok;
    if (owner_ != nullptr) {
        owner_->onConnected(channelId_, ok);
    }
}

void P2PCERelayChannel::detectConnectionInfo() {
    noAllocation_ = false;
    switch (localInfo_.relayInfo) {
        case RRT_Allocate:
        case RRT_AllocateSession: {
            zlog_debug(serviceName_.c_str(), __func__, "connecting to %s", relayServer_.c_str());
            NetAddr server;
            P2PCESocketImp_NSPR::createNetAddr(channel_.host, channel_.port, server);
            bool ok = server.ip != 0;
            server_->connect(server, true, ok, INTERVAL_NO_TIMEOUT);
            if (!ok) {
                zlog_error(serviceName_.c_str(), __func__, "connect failed to %s",
                           relayServer_.c_str());
                localInfo_.state = FAILED;
                reportInfo(&localInfo_, false);
                return;
            }
            server_->armConnectedNotice();
            if (netManager_ != nullptr) {
                netManager_->startProcessing(server_.get());
            }
            return;
        }
        case RRT_OpenSession:
            noAllocation_ = true;
            relayCandidate_ = localInfo_;
            relayCandidate_.host = channel_.host;
            createSession();
            session_->allocate();
            return;
        default:
            reportInfo(&localInfo_, true);
            return;
    }
}

void P2PCERelayChannel::createSession() {
    if (session_) {
        retired_.push_back(session_);
    }
    const unsigned int contentType = static_cast<unsigned int>(contentType_);
    if (transport_ == UDP) {
        session_ =
            std::make_shared<P2PCERelayUdpMedia>(this, owner_, relayCandidate_, channel_.auth.token,
                                                 channel_.port, contentType, netManager_, channel_);
    } else {
        session_ =
            std::make_shared<P2PCERtspMedia>(this, owner_, relayCandidate_, channel_.auth.token,
                                             channel_.port, contentType, netManager_, channel_);
    }
    sendSession_ = session_.get();
}

void P2PCERelayChannel::allocateTurn() {
    std::vector<char> buffer(zturn::RequestBufferSize, 0);
    unsigned int length = zturn::RequestBufferSize;
    unsigned int p1000 = 1;
    unsigned int p1001 = 0;
    unsigned int p1003 = 1;
    if (ZTurnRelyClt::Instance().Allocate(buffer.data(), length, channel_.auth.token.c_str(), p1000,
                                          p1001, p1003, 0) != 0) {
        zlog_error(serviceName_.c_str(), __func__, "**** failed to build the allocate request");
        return;
    }
    const int sent = server_->write(buffer.data(), static_cast<int>(length));
    if (sent != static_cast<int>(length)) {
        zlog_error(serviceName_.c_str(), __func__,
                   "**** failed to send message actual-len=%u sent-len=%d to %s", length, sent,
                   relayServer_.c_str());
        return;
    }
    zlog_debug(serviceName_.c_str(), __func__, "sent %d bytes to %s \n %s", sent,
               relayServer_.c_str(), P2PRelayMessageToHex(buffer.data(), sent).c_str());
}

void P2PCERelayChannel::stopServer() {
    if (!serverStopped_ && netManager_ != nullptr) {
        serverStopped_ = true;
        (void)netManager_->stopProcessing(server_.get());
    }
}

void P2PCERelayChannel::serverFailure() {
    zlog_error(serviceName_.c_str(), __func__, "connection failed");
    stopServer();
    localInfo_.state = FAILED;
    reportInfo(&localInfo_, false);
}

void P2PCERelayChannel::readAllocateAnswer() {
    const size_t held = answer_.size();
    answer_.resize(kAnswerBuffer);
    const int n = server_->read(answer_.data() + held, static_cast<int>(kAnswerBuffer - held));
    if (n <= 0) {
        answer_.resize(held);
        if (n < 0 && GetError() == WOULD_BLOCK_ERROR) {
            return;
        }
        serverFailure();
        return;
    }
    answer_.resize(held + static_cast<size_t>(n));
    zlog_debug(serviceName_.c_str(), __func__, "recd msg len=%d from %s \n %s", n,
               relayServer_.c_str(),
               P2PRelayMessageToHex(answer_.data(), static_cast<int>(answer_.size())).c_str());
    ZTurnMessage m;
    char* cursor = answer_.data();
    unsigned int available = static_cast<unsigned int>(answer_.size());
    const int r = ZTurnRelyClt::Instance().HandleResponseMsg(cursor, available, m);
    const bool fits =
        answer_.size() < zturn::HeaderSize ||
        zturn::HeaderSize + zturnRead16(answer_.data() + 2) <= static_cast<size_t>(kAnswerBuffer);
    if (r == -2 && fits) {
        return;  // the rest of the answer is still to come
    }
    answer_.clear();
    stopServer();
    if (r != 0 || m.hasErrorCode || !m.hasMappedAddress) {
        zlog_error(serviceName_.c_str(), __func__, "server %s rejected allocate",
                   relayServer_.c_str());
        reportInfo(nullptr, false);
        return;
    }
    relayCandidate_ = localInfo_;
    relayCandidate_.host = dotted(m.mappedAddress.address);
    relayCandidate_.port = m.mappedAddress.port;
    if (localInfo_.relayInfo == RRT_AllocateSession) {
        createSession();
        session_->allocate();
        return;
    }
    reportInfo(&relayCandidate_, true);
}

void P2PCERelayChannel::processEvent(void* source, int event) {
    if (event >= P2PCERelayMedia::ALLOCATE_SUCCESS) {
        if (source == session_.get()) {
            relayEvent(event);
        }
        return;
    }
    if (serverStopped_ || infoReported_) {
        return;  // the allocation is over
    }
    switch (event) {
        case EV_CONNECTED:
            serverConnected_ = true;
            zlog_debug(serviceName_.c_str(), __func__, "connected to relay");
            if (!noAllocation_) {
                bool ok = true;
                server_->setNoDelay(true, ok);
                server_->setSendBufferSize(kAllocSendBuffer, ok);
                allocateTurn();
            }
            return;
        case EV_READ:
            readAllocateAnswer();
            return;
        case EV_CONNECT_ERROR:
        case EV_ERROR:
            (void)server_->takePendingError();
            serverFailure();
            return;
        case EV_CLOSED:
            // A tunnel that was not opened.
            if (!serverConnected_) {
                serverFailure();
            }
            return;
        default:
            return;
    }
}

void P2PCERelayChannel::relayEvent(int event) {
    switch (event) {
        case P2PCERelayMedia::ALLOCATE_SUCCESS:
            if (relayState_ == RS_CONNECT_PENDING) {
                if (remoteAssociate_.relayInfo == RRT_None) {
                    zlog_debug(serviceName_.c_str(), __func__, "%s calling connect %s",
                               serviceName_.c_str(), relayServer_.c_str());
                    session_->connect();
                    relayState_ = RS_CONNECTED;
                    if (!connectReported_) {
                        connectReported_ = true;
                        reportConnected(true);
                    }
                } else {
                    zlog_debug(serviceName_.c_str(), __func__, "%s calling connect remoteassoc %s",
                               serviceName_.c_str(), relayServer_.c_str());
                    session_->connect(&remoteAssociate_);
                }
            } else {
                relayState_ = RS_ALLOCATED;
            }
            if (!candidateReported_) {
                zlog_debug(serviceName_.c_str(), __func__, "calling onInfoDetected success");
                candidateReported_ = true;
                relayCandidate_ = session_->getPortInfo();
                reportInfo(&relayCandidate_, true);
            }
            return;
        case P2PCERelayMedia::ALLOCATE_FAILURE: {
            const bool awaited = relayState_ == RS_CONNECT_PENDING || connected_;
            relayState_ = RS_ALLOCATE_FAILED;
            zlog_debug(serviceName_.c_str(), __func__, "calling onInfoDetected failure");
            noAllocation_ = true;
            if (!candidateReported_) {
                candidateReported_ = true;
                reportInfo(nullptr, false);
            }
            if (awaited) {
                reportConnected(false);
            }
            return;
        }
        case P2PCERelayMedia::CONNECT_SUCCESS:
            relayState_ = RS_CONNECTED;
            if (!connectReported_) {
                zlog_debug(serviceName_.c_str(), __func__, "reporting success");
                connectReported_ = true;
                reportConnected(true);
            }
            return;
        case P2PCERelayMedia::ASSOCIATE_FAILURE:
        case P2PCERelayMedia::REMOTE_ASSOCIATE_FAILURE:
            relayState_ = RS_CONNECT_FAILED;
            reportConnected(false);
            return;
        default:
            return;
    }
}

void P2PCERelayChannel::connect(P2PCEConnectInfoList* remoteList, bool useIce,
                                P2PCEIceVersion_ version, unsigned int /*timeout*/) {
    useIce_ = useIce;
    iceVersion_ = version;
    setRemoteCandidates(remoteList);
    zlog_debug(serviceName_.c_str(), __func__, "server=%s", relayServer_.c_str());
    for (const P2PCEConnectInfo_& peer : remoteList_) {
        if (peer.channelType == PCT_RelayTcp && peer.relayInfo == RRT_Join) {
            zlog_debug(serviceName_.c_str(), __func__, "relay type is associate");
            relayCandidate_ = localInfo_;
            relayCandidate_.host = peer.host;
            relayCandidate_.port = peer.port;
            relayCandidate_.tid = peer.tid;
            relayCandidate_.sessionID = peer.sessionID;
            createSession();
            session_->connect();
            return;
        }
        if (peer.channelType == PCT_localUdp && peer.relayInfo == RRT_RemoteAssociate) {
            zlog_debug(serviceName_.c_str(), __func__, "relay type is remote associate");
            remoteAssociate_ = peer;
            connectReported_ = false;
            if (session_ && (relayState_ == RS_ALLOCATED || relayState_ == RS_CONNECTED)) {
                zlog_debug(serviceName_.c_str(), __func__, "calling connect for udp");
                session_->connect(&remoteAssociate_);
            } else {
                relayState_ = RS_CONNECT_PENDING;
            }
            return;
        }
    }
    const RelayRequestType own = localInfo_.relayInfo;
    const bool allocating = own == RRT_AllocateSession || own == RRT_OpenSession;
    if (!allocating || !session_ || relayState_ == RS_ALLOCATE_FAILED) {
        // No session can carry the media (an allocation-only candidate, a
        // failed allocation, or nothing to connect to).
        zlog_error(serviceName_.c_str(), __func__, "no relay session to carry data");
        reportConnected(false);
        return;
    }
    zlog_debug(serviceName_.c_str(), __func__, "relay type is allocate");
    if (relayState_ == RS_ALLOCATED) {
        zlog_debug(serviceName_.c_str(), __func__, "calling connect for udp");
        session_->connect();
        relayState_ = RS_CONNECTED;
        connectReported_ = true;
        reportConnected(true);
    } else {
        // Reported once the allocation has finished.
        relayState_ = RS_CONNECT_PENDING;
    }
}

void P2PCERelayChannel::processData(char* data, unsigned int length) {
    if (iceInProgress_) {
        int remaining = 0;
        if (processMessage(data, static_cast<int>(length), NetAddr(), this, remaining)) {
            return;
        }
    } else if (!connected_) {
        zlog_debug(serviceName_.c_str(), __func__,
                   "Received data on a channel that is not connected");
        return;
    }
    if (owner_ != nullptr) {
        owner_->onDataRcvd(channelId_, data, static_cast<int>(length));
    }
}

void P2PCERelayChannel::release() {
    // The sessions it replaced too: one it opened before it joined the
    // peer's is still open on the relay.
    for (const auto& retired : retired_) {
        retired->release();
    }
    if (session_) {
        session_->release();
    }
}

void P2PCERelayChannel::close() {
    for (const auto& retired : retired_) {
        retired->close();
    }
    if (session_) {
        session_->close();
    }
    stopServer();
    P2PCEChannelBase::close();
}

#include "sdk/p2p/P2PCEChannelBase.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/os/Assert.h"
#include "platform/os/ByteOrder.h"
#include "sdk/p2p/P2PCENetManager.h"
#include "sdk/p2p/p2p_stun.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/sys/settings.h"

using namespace znet::socket;

const char* const P2PCEChannelBase::kDefaultIceId = "52806147";

namespace {

constexpr char kDefaultIceKeySetting[] = "P2PDefaultIceKey";
constexpr size_t kMaxOwnTid = 64;
constexpr size_t kMaxPair = 255;
constexpr size_t kTidBuffer = 256;
constexpr int kMessageBuffer = 2048;
// Checks put this into the first byte of their transaction ids.
constexpr unsigned int kCheckTag = 10;

P2PString addressText(const P2PString& host, unsigned short port) {
    return host + ":" + std::to_string(port);
}

P2PString addressTextOf(const NetAddr& address) {
    P2PString host;
    unsigned short port = 0;
    P2PCESocketImp_NSPR::extractInfoFromNetAddr(address, host, port);
    return addressText(host, port);
}

// The user name carried by a message: its characters up to the zero
// padding. A value with anything but zeros after its first zero is
// malformed and carries no user name.
P2PString userNameOf(const p2p_stun::StunAtrString& atr) {
    const size_t size = atr.sizeValue < sizeof atr.value ? atr.sizeValue : sizeof atr.value;
    const size_t text = strnlen(atr.value, size);
    for (size_t i = text; i < size; ++i) {
        if (atr.value[i] != '\0') {
            return P2PString();
        }
    }
    return P2PString(atr.value, text);
}

// "a.b.c.d:port" as a NAT-derived address is written into a candidate id.
bool isAddressText(const P2PString& text) {
    const size_t colon = text.rfind(':');
    if (colon == P2PString::npos || colon == 0 || colon + 1 >= text.size() ||
        text.size() - colon - 1 > 5) {
        return false;
    }
    unsigned long port = 0;
    for (size_t i = colon + 1; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        port = port * 10 + static_cast<unsigned long>(text[i] - '0');
    }
    in_addr a;
    return port <= 0xffff && inet_pton(AF_INET, text.substr(0, colon).c_str(), &a) == 1;
}

// `text` is head + an address text + tail.
bool isDerivedForm(const P2PString& text, const P2PString& head, const P2PString& tail) {
    if (head.empty() || tail.empty() || text.size() <= head.size() + tail.size() ||
        text.compare(0, head.size(), head) != 0 ||
        text.compare(text.size() - tail.size(), tail.size(), tail) != 0) {
        return false;
    }
    return isAddressText(text.substr(head.size(), text.size() - head.size() - tail.size()));
}

P2PString cut(P2PString text) {
    if (text.size() > kMaxPair) {
        text.resize(kMaxPair);
    }
    return text;
}

}  // namespace

P2PCEChannelBase::P2PCEChannelBase(P2PCEChannel_* channel, P2PCEConnectInfo_* localInfo,
                                   int channelId, IP2PCEChannelCBBase* callback,
                                   P2PCENetManager* netManager)
    : owner_(callback),
      channelId_(channelId),
      channel_(channel != nullptr ? *channel : P2PCEChannel_()),
      localInfo_(localInfo != nullptr ? *localInfo : P2PCEConnectInfo_()),
      connectionless_(false),
      netManager_(netManager) {
    buildServiceName();
    connectionless_ = localInfo_.channelType == PCT_localUdp || localInfo_.channelType == PCT_Stun;
    setLocalTID();
}

P2PCEChannelBase::~P2PCEChannelBase() = default;

bool P2PCEChannelBase::peerAddress(const P2PString& host, unsigned short port, NetAddr& out) {
    out = NetAddr();
    in_addr literal{};
    if (inet_pton(AF_INET, host.c_str(), &literal) != 1) {
        return false;
    }
    out.ip = ntohl(literal.s_addr);
    out.port = port;
    return true;
}

void P2PCEChannelBase::setRemoteCandidates(const P2PCEConnectInfoList* list) {
    remoteList_.clear();
    if (list == nullptr) {
        return;
    }
    for (const P2PCEConnectInfo_& candidate : *list) {
        NetAddr address;
        if (!peerAddress(candidate.host, candidate.port, address)) {
            // A peer's name is never looked up (it would block this thread,
            // and would let the peer steer our lookups): refused.
            zlog_warning(serviceName_.c_str(), __func__,
                         "peer candidate host %s is not an IPv4 address: refused",
                         candidate.host.c_str());
            continue;
        }
        remoteList_.push_back(candidate);
    }
}

void P2PCEChannelBase::setChosenRemote(const P2PCEConnectInfo_& remote) {
    remoteConn_.host = remote.host;
    remoteConn_.port = remote.port;
    NetAddr address;
    if (!peerAddress(remote.host, remote.port, address)) {
        zlog_error(serviceName_.c_str(), __func__, "remote host %s is not an IPv4 address",
                   remote.host.c_str());
    }
    setRemoteAddr(address);
    remoteAddrText_ = addressText(remote.host, remote.port);
}

bool P2PCEChannelBase::sendOn(P2PCESocketImp_NSPR* socket, const char* data, unsigned int length,
                              const NetAddr& to) {
    if (socket == nullptr || length == 0) {
        return false;
    }
    const int sent = connectionless_ ? socket->writeTo(data, static_cast<int>(length), to)
                                     : socket->write(data, static_cast<int>(length));
    if (sent != static_cast<int>(length)) {
        zlog_error(serviceName_.c_str(), __func__, "send of %u bytes failed: %d err=%d", length,
                   sent, GetError());
        return false;
    }
    return true;
}

P2PString P2PCEChannelBase::defaultIceKey() {
    P2PString key;
    zcl::sys::settings("P2P").GetStringValue(kDefaultIceKeySetting, key,
                                             p2p_stun::kDefaultIntegrityPlaceholder);
    if (key.empty()) {
        key = p2p_stun::kDefaultIntegrityPlaceholder;
    }
    return key;
}

void P2PCEChannelBase::setLocalTID() {
    localInfo_.tid = channel_.auth.tid.empty() ? P2PString(kDefaultIceId)
                                               : channel_.auth.tid.substr(0, kMaxOwnTid);
    localInfo_.password = channel_.auth.password.empty() ? defaultIceKey() : channel_.auth.password;
}

void P2PCEChannelBase::buildServiceName() {
    serviceName_ = P2PString("p2p-") + P2PCEContentTypeText(contentType_) + ":" +
                   P2PCEChannelTypeText(localInfo_.channelType);
}

void P2PCEChannelBase::setContentType(int const& contentType) {
    contentType_ = contentType;
    buildServiceName();
}

bool P2PCEChannelBase::isRelayKind() const {
    return localInfo_.channelType == PCT_RelayTcp || localInfo_.channelType == PCT_RelayUdp;
}

NetAddr P2PCEChannelBase::getRemoteAddr() const {
    const uint64_t packed = remoteAddr_.load();
    NetAddr a;
    a.ip = static_cast<uint32_t>(packed >> 16);
    a.port = static_cast<uint16_t>(packed);
    return a;
}

void P2PCEChannelBase::setRemoteAddr(NetAddr const& address) {
    remoteAddr_.store((static_cast<uint64_t>(address.ip) << 16) | address.port);
}

const P2PString& P2PCEChannelBase::originalTid(const P2PCEConnectInfo_& remote) const {
    const auto found = originalTids_.find(remote.tid);
    return found != originalTids_.end() ? found->second : remote.tid;
}

void P2PCEChannelBase::close() {}

void P2PCEChannelBase::processEvent(void* /*socket*/, int /*event*/) {}

void P2PCEChannelBase::setFailure(P2PCESocketImp_NSPR* /*socket*/) {}

bool P2PCEChannelBase::getRemoteConn(P2PCESocketImp_NSPR const* /*socket*/,
                                     P2PCEConnectInfo_& /*remote*/) {
    return false;
}

bool P2PCEChannelBase::checkRemoteAddress(NetAddr const& address) const {
    for (const NetAddr& a : remoteAddrList_) {
        if (a.ip == address.ip && a.port == address.port) {
            return true;
        }
    }
    return false;
}

void P2PCEChannelBase::populateRemoteAddressList() {
    remoteAddrList_.assign(remoteList_.size(), NetAddr());
    for (size_t i = 0; i < remoteList_.size(); ++i) {
        const P2PCEConnectInfo_& r = remoteList_[i];
        if (peerAddress(r.host, r.port, remoteAddrList_[i])) {
            zlog_debug(serviceName_.c_str(), __func__, "Populating address %s:%d", r.host.c_str(),
                       r.port);
        }
    }
}

void P2PCEChannelBase::getTIDPair(char* userName, unsigned int& userNameLength, char* password,
                                  unsigned int& passwordLength, P2PCEConnectInfo_ const& remote) {
    P2PString user = remote.tid;
    if (iceVersion_ != ICE_VERSION_0) {
        user += localInfo_.tid;
    }
    if (user.size() >= kTidBuffer) {
        user.clear();
    }
    const P2PString key = remote.password.size() < kTidBuffer ? remote.password : P2PString();

    auto fill = [](char* buffer, unsigned int& length, const P2PString& text) {
        ZELVO_ASSERT(text.size() < kTidBuffer);  // padded to a multiple of 4, it still fits
        std::memset(buffer, 0, kTidBuffer);
        std::memcpy(buffer, text.data(), text.size());
        length = static_cast<unsigned int>((text.size() + 3) / 4 * 4);
    };
    fill(userName, userNameLength, user);
    fill(password, passwordLength, key);
}

bool P2PCEChannelBase::sendCheck(P2PCEConnectInfo_ const& remote, NetAddr const& destination,
                                 P2PCESocketImp_NSPR* socket,
                                 P2PCEPathVerifier::TransactionId& id) {
    const P2PString destinationText = addressText(remote.host, remote.port);

    char user[kTidBuffer];
    char key[kTidBuffer];
    unsigned int userLength = 0;
    unsigned int keyLength = 0;
    getTIDPair(user, userLength, key, keyLength, remote);

    p2p_stun::StunAtrString userAtr{};
    std::memcpy(userAtr.value, user, userLength);
    userAtr.sizeValue = static_cast<uint16_t>(userLength);
    p2p_stun::StunMessage request;
    p2p_stun::stunBuildReqSimple(&request, userAtr, false, false, kCheckTag);
    request.hasChangeRequest = false;
    if (keyLength > 0) {
        request.hasPassword = true;
        std::memcpy(request.password.value, key, keyLength);
        request.password.sizeValue = static_cast<uint16_t>(keyLength);
    }
    std::memcpy(id.data(), request.msgHdr.id, id.size());

    char buffer[kMessageBuffer];
    const p2p_stun::StunAtrString integrityKey{};
    const unsigned int length =
        p2p_stun::stunEncodeMessage(request, buffer, sizeof buffer, integrityKey, false);
    zlog_debug(serviceName_.c_str(), __func__,
               "Encoding Request UserName=<%.*s> UsernameLen=%u PasswordLen=%u KeyLen=%u",
               static_cast<int>(strnlen(user, userLength)), user, userLength, keyLength,
               static_cast<unsigned int>(integrityKey.sizeValue));
    zlog_debug(serviceName_.c_str(), __func__, "Request Len=%u, dest=%s", length,
               destinationText.c_str());
    return sendOn(socket, buffer, length, destination);
}

void P2PCEChannelBase::sendIceStunBindingRequest(P2PCEConnectInfo_ const& remote,
                                                 P2PCESocketImp_NSPR* socket) {
    NetAddr destination;
    if (!peerAddress(remote.host, remote.port, destination) && connectionless_) {
        zlog_debug(serviceName_.c_str(), __func__, "no address for %s: no check",
                   remote.host.c_str());
        return;
    }
    P2PCEPathVerifier::TransactionId id{};
    if (sendCheck(remote, destination, socket, id)) {
        paths_.noteCheck(id);
    }
}

void P2PCEChannelBase::startIceDetection() {
    triggered_.clear();
    populateRemoteAddressList();
    bool sent = false;
    if (connectionless_) {
        for (const P2PCEConnectInfo_& remote : remoteList_) {
            if (remote.channelType != PCT_localUdp && remote.channelType != PCT_Stun) {
                continue;
            }
            zlog_debug(serviceName_.c_str(), __func__, "RemoteHost=%s, RemotePort=%d",
                       remote.host.c_str(), remote.port);
            iceInProgress_ = true;
            sendIceStunBindingRequest(remote, this);
            sent = true;
        }
    } else if (isRelayKind()) {
        zlog_debug(serviceName_.c_str(), __func__, "relay channel");
        iceInProgress_ = true;
        sendIceStunBindingRequest(P2PCEConnectInfo_(), this);
        sent = true;
    }
    if (!sent) {
        zlog_debug(serviceName_.c_str(), __func__,
                   "No available channel for ICE detection source=%s:%d Connection Failed!!!",
                   localInfo_.host.c_str(), localInfo_.port);
        iceInProgress_ = false;
        if (owner_ != nullptr) {
            owner_->onConnected(channelId_, false);
        }
        return;
    }
    if (netManager_ != nullptr) {
        netManager_->startTimer(static_cast<int>(retryInterval_), this);
    }
    if (retryCount_ > 0) {
        --retryCount_;
    }
}

void P2PCEChannelBase::on_timer_event() {
    if (!iceInProgress_) {
        return;
    }
    moveVerifiedPaths();
    if (retryCount_ == 0) {
        iceInProgress_ = false;
        if (connected_ && getRemoteAddr().port != 0) {
            zlog_debug(serviceName_.c_str(), __func__,
                       "ICE detection succeeded source=%s:%d remote=%s", localInfo_.host.c_str(),
                       localInfo_.port, remoteAddrText_.c_str());
        } else {
            zlog_debug(serviceName_.c_str(), __func__,
                       "ICE detection timed out source=%s:%d Connection Failed!!!",
                       localInfo_.host.c_str(), localInfo_.port);
            if (owner_ != nullptr) {
                owner_->onConnected(channelId_, false);
            }
        }
        return;
    }
    zlog_debug(serviceName_.c_str(), __func__, "retrycnt=%d", retryCount_);
    if (isRelayKind()) {
        sendIceStunBindingRequest(P2PCEConnectInfo_(), this);
    } else {
        // Copies: a check may learn a new address and change the list.
        const P2PCEConnectInfoList remotes = remoteList_;
        for (const P2PCEConnectInfo_& remote : remotes) {
            if ((remote.channelType == PCT_localUdp || remote.channelType == PCT_Stun) &&
                remote.state != SEND_READY && remote.state != SEND_RECV_READY) {
                sendIceStunBindingRequest(remote, this);
            }
        }
    }
    --retryCount_;
    if (netManager_ != nullptr) {
        netManager_->startTimer(static_cast<int>(retryInterval_), this);
    }
}

bool P2PCEChannelBase::processMessage(char const* buffer, int const& length, NetAddr from,
                                      P2PCESocketImp_NSPR* socket, int& remaining) {
    remaining = 0;
    if (length > 0 && (static_cast<unsigned char>(buffer[0]) & 0xC0) != 0) {
        return false;
    }
    if (length <= 22) {
        return true;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer);
    const uint16_t type = os::loadBE16(bytes);
    const int total = 20 + os::loadBE16(bytes + 2);
    remaining = length - total;
    if (total > length) {
        // The message claims more than arrived: never read past the datagram.
        zlog_debug(serviceName_.c_str(), __func__, "message of %d bytes claims %d, dropped", length,
                   total);
        return true;
    }
    bool matched = true;
    switch (type) {
        case p2p_stun::BindResponseMsg:
            zlog_debug(serviceName_.c_str(), __func__, "Calling processIceResponse");
            matched = processICEResponse(buffer, total, from, socket);
            break;
        case p2p_stun::BindErrorResponseMsg:
            zlog_debug(serviceName_.c_str(), __func__, "Calling processIceError");
            break;
        case p2p_stun::BindRequestMsg:
            zlog_debug(serviceName_.c_str(), __func__, "Calling processIceRequest");
            matched = processICERequest(buffer, total, from, socket);
            break;
        default:
            matched = false;
            break;
    }
    if (!matched && !connectionless_) {
        setFailure(socket);
    }
    return true;
}

bool P2PCEChannelBase::getRemoteConn(char const* userName, bool isRequest,
                                     P2PCEConnectInfo_& remote) {
    const P2PString user = userName != nullptr ? userName : "";
    const P2PString& own = localInfo_.tid;
    const bool newScheme = iceVersion_ != ICE_VERSION_0;
    if (user.empty() || own.empty()) {
        zlog_debug(serviceName_.c_str(), __func__, "empty user name matches nothing");
        return false;
    }

    if (newScheme && isRelayKind()) {
        // A relay channel checks over its one association: requests carry
        // "own id + peer id", or the peer relay channel's id alone; the
        // answer to this end's check echoes its own id.
        bool matched = false;
        if (isRequest) {
            for (const P2PCEConnectInfo_& p : remoteList_) {
                const P2PString& base = originalTid(p);
                if (!p.tid.empty() &&
                    (user == own + p.tid || user == own + base || user == p.tid || user == base)) {
                    matched = true;
                    break;
                }
            }
        } else {
            matched = user == own;
        }
        if (matched) {
            remote = localInfo_;
        }
        return matched;
    }

    if (newScheme && user.find(own) == P2PString::npos) {
        zlog_debug(serviceName_.c_str(), __func__, "localID=%s not found in RemoteIdPair=%s",
                   own.c_str(), user.c_str());
        return false;
    }

    bool remembered = false;
    for (const P2PCEConnectInfo_& p : remoteList_) {
        if (p.channelType == PCT_RelayTcp || p.tid.empty()) {
            continue;
        }
        const P2PString& base = originalTid(p);
        const P2PString pair = cut(isRequest ? own + p.tid : p.tid + own);
        zlog_debug(serviceName_.c_str(), __func__,
                   "Checking for ID=%s in RemoteIdPair=%s, ICE Version=%d", user.c_str(),
                   pair.c_str(), static_cast<int>(iceVersion_));
        if (!newScheme) {
            // The old scheme's user name is the receiver's id alone.
            zlog_debug(serviceName_.c_str(), __func__,
                       "OLD ICE with Checking for CurTID=%s in RemoteIdPair=%s", user.c_str(),
                       pair.c_str());
            if (isRequest ? user == own : (user == p.tid || user == base)) {
                remote = p;
                return true;
            }
            continue;
        }
        zlog_debug(serviceName_.c_str(), __func__,
                   " NEW ICE with Checking for CurTID=%s in RemoteIdPair=%s", user.c_str(),
                   pair.c_str());
        // The peer does not know that this end added an address to the
        // candidate's id, so its requests still carry the id it gave.
        const P2PString original = cut(isRequest ? own + base : base + own);
        if (user == pair || user == original) {
            remote = p;
            return true;
        }
        // The peer added this end's address (as a NAT showed it) to this
        // end's id: "own id + address + peer id" in a request.
        const bool derived =
            isRequest ? isDerivedForm(user, own, base) : isDerivedForm(user, base, own);
        if (derived) {
            zlog_debug(serviceName_.c_str(), __func__,
                       " NEW ICE with PeerDerivedCheck tidPair=%s tid=%s strSearch=%s",
                       pair.c_str(), p.tid.c_str(), user.c_str());
            remote = p;
            remembered = true;
        }
    }
    return remembered;
}

bool P2PCEChannelBase::processICERequest(char const* buffer, int length, NetAddr from,
                                         P2PCESocketImp_NSPR* socket) {
    P2PString fromHost;
    unsigned short fromPort = 0;
    extractInfoFromNetAddr(from, fromHost, fromPort);
    const P2PString fromText = addressText(fromHost, fromPort);
    zlog_debug(serviceName_.c_str(), __func__, "RemoteAddress=%s", fromText.c_str());

    NetAddr own;
    if (StringToNetAddr(localInfo_.host.c_str(), &own) != NET_SUCCESS) {
        zlog_error(serviceName_.c_str(), __func__, "Cannot get local address string");
        return false;
    }
    p2p_stun::StunAddress4 source{from.port, from.ip};
    p2p_stun::StunAddress4 mine{localInfo_.port, own.ip};
    p2p_stun::StunAddress4 alternate = mine;
    p2p_stun::StunAddress4 destination{};
    p2p_stun::StunMessage response;
    p2p_stun::StunAtrString integrityKey{};
    bool changePort = false;
    bool changeIp = false;
    const bool built = p2p_stun::stunServerProcessMsg(
        buffer, static_cast<unsigned int>(length), source, mine, alternate, &response, &destination,
        &integrityKey, &changePort, &changeIp, false);
    const P2PString user =
        built && response.msgHdr.msgType == p2p_stun::BindResponseMsg && response.hasUsername
            ? userNameOf(response.username)
            : P2PString();
    zlog_debug(serviceName_.c_str(), __func__, "ICE Request with Incoming UserValue=%s",
               user.c_str());

    P2PCEConnectInfo_ remote;
    if (!getRemoteConn(user.c_str(), true, remote)) {
        zlog_debug(serviceName_.c_str(), __func__, "****  GetRemoteConnFail Result=%d", 0);
        return false;
    }
    zlog_debug(serviceName_.c_str(), __func__,
               " GetRemoteConnSuccess with m_bUdp=%d, remoteConn.Host=%s RemoteAddr=%s",
               connectionless_ ? 1 : 0, remote.host.c_str(), fromText.c_str());
    const bool elsewhere = arrivedElsewhere(fromHost, remote);
    if (elsewhere && !connected_) {
        // A check goes to the new address with it: none is triggered.
        triggered_.insert(fromText);
        updatePeerDerivedConnection(from, true, remote);
    }

    zlog_debug(serviceName_.c_str(), __func__, "Result=%d", 1);
    char out[kMessageBuffer];
    const unsigned int outLength =
        p2p_stun::stunEncodeMessage(response, out, sizeof out, integrityKey, false);
    if (sendOn(socket, out, outLength, from)) {
        zlog_debug(serviceName_.c_str(), __func__, " Sent Ice Response msgLen=%u", outLength);
    }

    if (elsewhere && connected_) {
        // The pair was checked from another address: that proves nothing
        // about the candidate's own path, and moves nothing by itself.
        probeNewAddress(remote, from);
        return true;
    }
    if (owner_ != nullptr) {
        owner_->onRecvReady(channelId_);
    }
    const bool unanswered = remote.state != SEND_READY && remote.state != SEND_RECV_READY;
    setRecvReady(remote, socket);
    if (unanswered && !elsewhere && iceInProgress_ && !isRelayKind() &&
        (remote.channelType == PCT_localUdp || remote.channelType == PCT_Stun) &&
        triggered_.insert(fromText).second) {
        // The peer's check came through while ours is unanswered (lost,
        // most likely, before the peer listened): the path works, so ours
        // goes again now, once, rather than at the next round of repeats.
        zlog_debug(serviceName_.c_str(), __func__, "check of %s triggered", fromText.c_str());
        sendIceStunBindingRequest(remote, this);
    }
    return true;
}

bool P2PCEChannelBase::processICEResponse(char const* buffer, int length, NetAddr from,
                                          P2PCESocketImp_NSPR* socket) {
    p2p_stun::StunMessage response;
    const bool parsed =
        p2p_stun::stunParseMessage(buffer, static_cast<unsigned int>(length), response, false);
    const P2PString user =
        parsed && response.hasUsername ? userNameOf(response.username) : P2PString();
    zlog_debug(serviceName_.c_str(), __func__, "ICE response with Len=%d,Incoming UserValue=%s",
               length, user.c_str());
    if (!parsed) {
        return false;
    }
    P2PCEPathVerifier::TransactionId id{};
    std::memcpy(id.data(), response.msgHdr.id, id.size());

    P2PCEConnectInfo_ remote;
    if (!getRemoteConn(user.c_str(), false, remote)) {
        zlog_debug(serviceName_.c_str(), __func__,
                   "**** P2PCEChannelBase::processICEResponse Failure!!! ");
        return false;
    }
    P2PCEConnectInfo_ probed;
    if (paths_.probeAnswered(id, from, P2PCENetManager::nowMs(), probed)) {
        if (probed != remote) {
            zlog_debug(serviceName_.c_str(), __func__, "answer to a probe names another pair");
            return false;
        }
        zlog_debug(serviceName_.c_str(), __func__, "probe of %s answered",
                   addressTextOf(from).c_str());
        moveVerifiedPaths();
        return true;
    }
    if (!paths_.isOwnCheck(id)) {
        // The user names travel in clear: only the answer to a check this
        // end sent (its transaction id) tells that the check arrived.
        zlog_debug(serviceName_.c_str(), __func__, "response to no check of ours, dropped");
        return false;
    }
    P2PString fromHost;
    unsigned short fromPort = 0;
    extractInfoFromNetAddr(from, fromHost, fromPort);
    zlog_debug(serviceName_.c_str(), __func__, "Success RemoteAddress=%s, RemoteConnHost=%s",
               addressText(fromHost, fromPort).c_str(), remote.host.c_str());
    if (arrivedElsewhere(fromHost, remote)) {
        if (connected_) {
            probeNewAddress(remote, from);
            return true;
        }
        updatePeerDerivedConnection(from, false, remote);
    }
    setSendReady(remote, socket);
    return true;
}

bool P2PCEChannelBase::arrivedElsewhere(const P2PString& fromHost,
                                        const P2PCEConnectInfo_& remote) const {
    return connectionless_ && iceVersion_ != ICE_VERSION_0 && fromHost != remote.host;
}

void P2PCEChannelBase::probeNewAddress(const P2PCEConnectInfo_& remote, NetAddr const& from) {
    const uint32_t now = P2PCENetManager::nowMs();
    if (!paths_.probeDue(remote, from, now)) {
        moveVerifiedPaths();
        return;
    }
    // The check the peer would get once the candidate had moved: its id
    // grown by the new address, sent there with a fresh transaction id.
    P2PCEConnectInfo_ target = remote;
    target.tid += addressTextOf(from);
    extractInfoFromNetAddr(from, target.host, target.port);
    P2PCEPathVerifier::TransactionId id{};
    if (sendCheck(target, from, this, id)) {
        paths_.probeSent(remote, from, id, now);
        zlog_debug(serviceName_.c_str(), __func__, "probing %s for id=%s",
                   addressTextOf(from).c_str(), remote.tid.c_str());
    }
}

void P2PCEChannelBase::heardFrom(NetAddr const& from) {
    if (checkRemoteAddress(from)) {
        paths_.heard(from, P2PCENetManager::nowMs());
    }
}

bool P2PCEChannelBase::moveVerifiedPaths() {
    const uint32_t now = P2PCENetManager::nowMs();
    bool moved = false;
    for (const P2PCEPathVerifier::Move& move : paths_.answeredProbes(now)) {
        auto stored = std::find(remoteList_.begin(), remoteList_.end(), move.candidate);
        if (stored == remoteList_.end()) {
            paths_.forget(move.candidate);
            continue;
        }
        NetAddr current;
        if (!peerAddress(stored->host, stored->port, current)) {
            continue;
        }
        if (!paths_.silent(current, now)) {
            zlog_debug(serviceName_.c_str(), __func__, "%s:%d is still heard: not moved to %s",
                       stored->host.c_str(), stored->port, addressTextOf(move.to).c_str());
            continue;
        }
        const bool chosen = stored->host == remoteConn_.host && stored->port == remoteConn_.port;
        P2PCEConnectInfo_ candidate = *stored;
        paths_.forget(candidate);
        updatePeerDerivedConnection(move.to, false, candidate);
        ZELVO_ASSERT(candidate.port == move.to.port);
        paths_.heard(move.to, now);
        if (chosen) {
            setChosenRemote(candidate);
        }
        zlog_status(serviceName_.c_str(), __func__, "path moved to %s",
                    addressTextOf(move.to).c_str());
        moved = true;
    }
    return moved;
}

void P2PCEChannelBase::updatePeerDerivedConnection(NetAddr from, bool /*isRequest*/,
                                                   P2PCEConnectInfo_& remote) {
    P2PString fromHost;
    unsigned short fromPort = 0;
    extractInfoFromNetAddr(from, fromHost, fromPort);
    const P2PString fromText = addressText(fromHost, fromPort);
    zlog_debug(serviceName_.c_str(), __func__,
               " trying to update id=%s address=%s:%d to address=%s", remote.tid.c_str(),
               remote.host.c_str(), remote.port, fromText.c_str());
    for (P2PCEConnectInfo_& stored : remoteList_) {
        if (stored != remote) {
            continue;
        }
        const P2PString original = originalTid(stored);
        const P2PString oldHost = stored.host;
        const unsigned short oldPort = stored.port;
        stored.tid += fromText;
        stored.host = fromHost;
        stored.port = fromPort;
        originalTids_[stored.tid] = original;
        remote = stored;
        populateRemoteAddressList();
        zlog_debug(serviceName_.c_str(), __func__, " updated address=%s:%d to address=%s:%d",
                   oldHost.c_str(), oldPort, fromHost.c_str(), fromPort);
        sendIceStunBindingRequest(remote, this);
        return;
    }
}

bool P2PCEChannelBase::updateConnectionState(P2PCEConnectInfo_& remote,
                                             P2PCEConnectionState const& state) {
    remote.state = state;
    if (isRelayKind()) {
        localInfo_.state = state;
        return true;
    }
    for (P2PCEConnectInfo_& stored : remoteList_) {
        if (stored == remote) {
            stored.state = state;
            return true;
        }
    }
    return false;
}

void P2PCEChannelBase::advanceState(P2PCEConnectInfo_& remote, P2PCEConnectionState other,
                                    P2PCEConnectionState own) {
    // `own` is the direction that just worked; with `other` done before,
    // both have and the pair is usable.
    const P2PCEConnectionState next = remote.state == other ? SEND_RECV_READY : own;
    if (remote.state == SEND_RECV_READY) {
        return;
    }
    zlog_debug(serviceName_.c_str(), __func__,
               " Setting %s localaddress=%s:%d, remoteaddress=%s:%d",
               next == SEND_RECV_READY ? "SEND_RECV_READY"
               : next == SEND_READY    ? "SEND_READY"
                                       : "RECV_READY",
               localInfo_.host.c_str(), localInfo_.port, remote.host.c_str(), remote.port);
    updateConnectionState(remote, next);
    if (next == SEND_RECV_READY) {
        updateRemoteConn(remote);
    }
}

void P2PCEChannelBase::setSendReady(P2PCEConnectInfo_& remote, P2PCESocketImp_NSPR* /*socket*/) {
    advanceState(remote, RECV_READY, SEND_READY);
}

void P2PCEChannelBase::setRecvReady(P2PCEConnectInfo_& remote, P2PCESocketImp_NSPR* /*socket*/) {
    advanceState(remote, SEND_READY, RECV_READY);
}

void P2PCEChannelBase::updateRemoteConn(P2PCEConnectInfo_& remote) {
    bool update = false;
    if (connected_ && connectionless_) {
        zlog_debug(serviceName_.c_str(), __func__, " Connected=%d check remote address priority",
                   1);
        int newRank = -1;
        int currentRank = -1;
        for (size_t i = 0; i < remoteList_.size(); ++i) {
            const P2PCEConnectInfo_& p = remoteList_[i];
            if (currentRank < 0 && p.host == remoteConn_.host && p.port == remoteConn_.port) {
                currentRank = static_cast<int>(i);
            }
            if (newRank < 0 && p.host == remote.host && p.port == remote.port) {
                newRank = static_cast<int>(i);
            }
        }
        zlog_debug(serviceName_.c_str(), __func__, " new rank=%d, current rank=%d", newRank,
                   currentRank);
        update = newRank >= 0 && (currentRank < 0 || newRank < currentRank);
    }
    zlog_debug(serviceName_.c_str(), __func__, " Connected=%d, updateConnection=%d",
               connected_ ? 1 : 0, update ? 1 : 0);
    if (connected_ && !update) {
        return;
    }
    setChosenRemote(remote);
    paths_.heard(getRemoteAddr(), P2PCENetManager::nowMs());
    connected_ = true;
    if (owner_ != nullptr) {
        owner_->onConnected(channelId_, true);
    }
}

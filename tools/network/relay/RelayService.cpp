#include "tools/network/relay/RelayService.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/os/Random.h"
#include "sdk/p2p/ZTurn.h"
#include "tools/network/common/NetworkSecretFile.h"
#include "tools/network/relay/RelayServiceRequest.h"

namespace network {

namespace {

constexpr char kName[] = "relay";
constexpr size_t kDatagram = 65536;
constexpr unsigned int kUnit = 1024;
constexpr uint16_t kAnswerBit = 0x0100;
constexpr uint16_t kErrorBits = 0x0110;

uint64_t keyOf(const sockaddr_in& a) {
    return (static_cast<uint64_t>(ntohl(a.sin_addr.s_addr)) << 16) | ntohs(a.sin_port);
}

sockaddr_in addressOf(uint64_t key) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(static_cast<uint32_t>(key >> 16));
    a.sin_port = htons(static_cast<uint16_t>(key & 0xFFFF));
    return a;
}

int listenOn(int type, int port, int* bound) {
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    if (type == SOCK_STREAM) {
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t size = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        (type == SOCK_STREAM && listen(fd, 8) != 0) ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
        close(fd);
        return -1;
    }
    *bound = ntohs(a.sin_port);
    return fd;
}

// The session id as the log shows it.
constexpr char kMaskedSession[] = "********";

// Waits until `fd` is readable (or writable); false when the service stops
// first or, with a limit, when that much time passes.
bool waitOn(int fd, short events, int wake,
            std::chrono::milliseconds limit = std::chrono::milliseconds(-1)) {
    pollfd entries[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
    int ready;
    while ((ready = poll(entries, 2, static_cast<int>(limit.count()))) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return ready > 0 && (entries[1].revents & POLLIN) == 0;
}

// Whether a request of `type` gets an answer: the re-connect form and the
// release do not (their sender no longer waits for one).
bool isAnswered(uint16_t type) {
    return type != zturn::ReconnectSendRequestMsg && type != zturn::ReleaseSessionMsg;
}

// The reason text of an error answer's number.
const char* reasonOf(int number) {
    static constexpr std::pair<int, const char*> kReasons[] = {
        {1, "Unauthorized"}, {3, "Forbidden"}, {4, "Not Found"}, {86, "Quota Reached"}};
    for (const auto& [n, text] : kReasons) {
        if (n == number) {
            return text;
        }
    }
    return "Refused";
}

bool readFully(int fd, char* buffer, size_t length, int wake, std::chrono::milliseconds limit) {
    while (length > 0) {
        if (!waitOn(fd, POLLIN, wake, limit)) {
            return false;
        }
        const ssize_t n = recv(fd, buffer, length, 0);
        if (n <= 0) {
            return false;
        }
        buffer += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool writeFully(int fd, const char* data, size_t length, int wake,
                std::chrono::milliseconds limit) {
    while (length > 0) {
        if (!waitOn(fd, POLLOUT, wake, limit)) {
            return false;
        }
        const ssize_t n = send(fd, data, length, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Seconds and microseconds of the process clock.
void stamp(char* out) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        os::Clock::shared().now().time_since_epoch())
                        .count();
    const ZTurn& codec = ZTurn::Instance();
    codec.Encode32(codec.Encode32(out, static_cast<unsigned int>(us / 1000000)),
                   static_cast<unsigned int>(us % 1000000));
}

os::Duration atRate(uint64_t bits, unsigned int kbps) {
    // Bits per millisecond are kilobits per second.
    return std::chrono::microseconds(bits * 1000 / kbps);
}

static_assert(kRelayTokenLimit == zturn::MaxString, "a token fits a RELAY-TOKEN attribute");

// The tokens of a token file: one a line, blank lines left out; each of
// letters, digits and "-._~+/=" only, as the SIP server writes them into
// its answers' XML as they are.
constexpr size_t kTokenFileLimit = 4096;

bool readTokenFile(const std::string& path, std::vector<std::string>* tokens, std::string* error) {
    const auto text = readSecretFile(path, kTokenFileLimit, error);
    if (!text) {
        return false;
    }
    for (size_t start = 0; start < text->size();) {
        const size_t end = std::min(text->find('\n', start), text->size());
        std::string line = text->substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty()) {
            continue;
        }
        const bool plain = std::all_of(line.begin(), line.end(), [](unsigned char c) {
            return std::isalnum(c) != 0 || (c != 0 && std::strchr("-._~+/=", c) != nullptr);
        });
        if (!plain) {
            *error = path + ": a token of other characters than letters, digits and -._~+/=";
            return false;
        }
        tokens->push_back(std::move(line));
    }
    if (tokens->empty()) {
        *error = path + ": holds no token";
        return false;
    }
    return true;
}

}  // namespace

NetworkServiceEntry RelayService::entry() {
    return {
        kName,
        {{"relay-port", "UDP port of the media relay (0: any free port)"},
         {"relay-tcp-port", "TCP port of the media relay (0: any free port)"},
         {"bandwidth-port", "TCP port of the bandwidth test (0: any free port)"},
         {"relay-token-file",
          "a file of the tokens the relay accepts, one a line; its owner's alone (mode 600)"},
         {"bandwidth-rate", "kilobits per second of the bandwidth test (0: unlimited)"}},
        [](const NetworkOptions& options, NetworkContext& context,
           std::string* error) -> std::unique_ptr<NetworkService> {
            RelaySettings settings;
            if ((options.has("relay-port") && !options.port("relay-port", &settings.relayPort)) ||
                (options.has("relay-tcp-port") &&
                 !options.port("relay-tcp-port", &settings.relayTcpPort)) ||
                (options.has("bandwidth-port") &&
                 !options.port("bandwidth-port", &settings.bandwidthPort))) {
                *error = "--relay-port, --relay-tcp-port and --bandwidth-port take port numbers";
                return nullptr;
            }
            if (options.has("relay-token-file") &&
                !readTokenFile(options.value("relay-token-file"), &settings.tokens, error)) {
                return nullptr;
            }
            const std::string rate = options.value("bandwidth-rate", "0");
            if (rate.empty() || rate.find_first_not_of("0123456789") != std::string::npos ||
                rate.size() > 9) {
                *error = "--bandwidth-rate takes a number of kilobits per second";
                return nullptr;
            }
            settings.bandwidthRateKbps = static_cast<unsigned int>(std::stoul(rate));
            context.relay = NetworkContext::Relay{"127.0.0.1", settings.tokens};
            return std::make_unique<RelayService>(context.log, std::move(settings));
        }};
}

RelayService::RelayService(NetworkLog* log, RelaySettings settings)
    : log_(log), settings_(std::move(settings)) {
    if (!settings_.pace) {
        settings_.pace = [](os::Duration d) { os::Clock::shared().sleepFor(d); };
    }
}

RelayService::~RelayService() {
    stop();
}

void RelayService::note(const std::string& text) {
    if (log_ != nullptr) {
        log_->note(kName, text);
    }
}

bool RelayService::start(std::string* error) {
    if (pipe2(wake_, O_CLOEXEC) != 0 || pipe2(flush_, O_CLOEXEC | O_NONBLOCK) != 0) {
        *error = "relay: no wake-up pipe";
        return false;
    }
    udp_ = listenOn(SOCK_DGRAM, settings_.relayPort, &relayPort_);
    tcp_ = listenOn(SOCK_STREAM, settings_.bandwidthPort, &bandwidthPort_);
    streamListener_ = listenOn(SOCK_STREAM, settings_.relayTcpPort, &relayTcpPort_);
    if (udp_ < 0 || tcp_ < 0 || streamListener_ < 0) {
        *error = "relay: cannot listen on the relay or bandwidth port";
        stop();
        return false;
    }
    running_ = true;
    relayThread_ = std::thread([this] { serveRelay(); });
    bandwidthThread_ = std::thread([this] { serveBandwidth(); });
    streamThread_ = std::thread([this] { serveStreams(); });
    return true;
}

void RelayService::stop() {
    const bool started = relayThread_.joinable();
    if (wake_[1] >= 0) {
        const char byte = 1;
        (void)!write(wake_[1], &byte, 1);
    }
    running_ = false;
    if (relayThread_.joinable()) {
        relayThread_.join();
    }
    if (bandwidthThread_.joinable()) {
        bandwidthThread_.join();
    }
    if (streamThread_.joinable()) {
        streamThread_.join();
    }
    {
        std::lock_guard<std::mutex> lock(bandwidthLock_);
        for (auto& run : bandwidthRuns_) {
            run->thread.join();
        }
        bandwidthRuns_.clear();
    }
    {
        std::lock_guard<std::mutex> lock(streamsLock_);
        for (auto& entry : streams_) {
            close(entry.second->fd);
        }
        streams_.clear();
    }
    if (started) {
        // What a test of the stand-in program reads to know the media took the relay.
        note("stopped; relayed " + std::to_string(relayedPackets_.load()) + " media packets");
    }
    for (int* fd : {&udp_, &tcp_, &streamListener_, &wake_[0], &wake_[1], &flush_[0], &flush_[1]}) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
}

std::vector<std::string> RelayService::endpoints() const {
    return {"relay udp 127.0.0.1:" + std::to_string(relayPort_),
            "relay tcp 127.0.0.1:" + std::to_string(relayTcpPort_),
            "bandwidth-test tcp 127.0.0.1:" + std::to_string(bandwidthPort_)};
}

int RelayService::requestCount(uint16_t type) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = requests_.find(type);
    return found == requests_.end() ? 0 : found->second;
}

size_t RelayService::sessionCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sessions_.size();
}

std::optional<RelayTokenHolder> RelayService::holderOf(const std::string& token) const {
    if (fault_ == RelayFault::RefuseTokens) {
        return std::nullopt;
    }
    return relayTokenHolder(settings_.tokens, token, os::Clock::shared().wallNow());
}

void RelayService::serveRelay() {
    std::vector<char> buffer(kDatagram);
    while (running_ && waitOn(udp_, POLLIN, wake_[0])) {
        sockaddr_in from{};
        socklen_t size = sizeof from;
        const ssize_t n = recvfrom(udp_, buffer.data(), buffer.size(), 0,
                                   reinterpret_cast<sockaddr*>(&from), &size);
        if (n < 0) {
            continue;
        }
        relayDatagram(std::string(buffer.data(), static_cast<size_t>(n)), keyOf(from));
    }
}

void RelayService::sendTo(uint64_t to, const char* data, size_t length) {
    if (isStream(to)) {
        sendOnStream(to, data, length);
        return;
    }
    // A datagram that does not fit now is dropped, as the network would.
    const sockaddr_in a = addressOf(to);
    (void)sendto(udp_, data, length, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&a), sizeof a);
}

void RelayService::answer(uint64_t to, uint16_t type, const std::string& transaction,
                          const std::string& sessionId, int errorClass, int errorNumber) {
    ZTurnMessage m;
    m.clear();
    m.type = static_cast<uint16_t>(type | (errorClass != 0 ? kErrorBits : kAnswerBit));
    std::memcpy(m.transactionId, transaction.data(), sizeof m.transactionId);
    if (!sessionId.empty()) {
        m.hasSessionId = true;
        std::memcpy(m.sessionId.value, sessionId.data(), sessionId.size());
        m.sessionId.length = static_cast<uint16_t>(sessionId.size());
    }
    if (errorClass != 0) {
        const char* reason = reasonOf(errorNumber);
        m.hasErrorCode = true;
        m.errorCode.errorClass = static_cast<uint8_t>(errorClass);
        m.errorCode.number = static_cast<uint8_t>(errorNumber);
        m.errorCode.reasonLength = static_cast<uint16_t>(std::strlen(reason));
        std::memcpy(m.errorCode.reason, reason, m.errorCode.reasonLength);
    }
    char buffer[zturn::RequestBufferSize];
    unsigned int n = ZTurn::Instance().EncodeZTurnMessage(m, buffer, sizeof buffer);
    if (fault_ == RelayFault::Truncated) {
        n /= 2;
    }
    if (isStream(to)) {
        // Media follows a successful set-up on this connection, in frames.
        sendSetupOnStream(to, buffer, n, errorClass == 0);
        return;
    }
    sendTo(to, buffer, n);
}

void RelayService::relayDatagram(const std::string& bytes, uint64_t from) {
    const std::optional<RelayRequest> request = readRelayRequest(bytes);
    if (!request) {
        forward(bytes, from);
        return;
    }
    const std::string transaction = bytes.substr(4, 16);
    std::lock_guard<std::mutex> lock(mutex_);
    ++requests_[request->type];
    expireIdleSessions();
    if (fault_ == RelayFault::Silent) {
        return;
    }
    const std::optional<RelayTokenHolder> holder = holderOf(request->token);
    if (!holder) {
        note("refused a request of type " + std::to_string(request->type) +
             ": unknown or expired token");
        if (isAnswered(request->type)) {
            answer(from, request->type, transaction, "", 4, 1);
        }
        if (request->type == zturn::ReleaseSessionMsg) {
            ++refusedReleases_;  // noted above
        }
        return;
    }
    serveRequest(*request, *holder, transaction, from);
}

void RelayService::serveRequest(const RelayRequest& request, const RelayTokenHolder& holder,
                                const std::string& transaction, uint64_t from) {
    const bool reconnect = request.type == zturn::ReconnectSendRequestMsg;
    const auto refuse = [&](int number) {
        if (isAnswered(request.type)) {
            answer(from, request.type, transaction, "", 4, number);
        }
    };
    if (request.type == zturn::AllocateMsg) {
        answerAllocate(from, transaction);
        return;
    }
    const auto mine = memberOf_.find(from);
    if (request.type == zturn::OpenSessionMsg) {
        // A repeated request (its answer was lost) gets the same session.
        if (mine != memberOf_.end() && sessions_.at(mine->second).members.front() == from) {
            Session& session = sessions_.at(mine->second);
            session.lastActive = os::Clock::shared().now();
            answer(from, request.type, transaction, session.id, 0, 0);
            return;
        }
        std::string id;
        if (const int refusal = openSession(holder, request.token, from, &id); refusal != 0) {
            refuse(refusal);
            return;
        }
        answer(from, request.type, transaction, id, 0, 0);
        return;
    }
    const auto found = sessions_.find(request.sessionId);
    if (found == sessions_.end()) {
        if (request.type == zturn::ReleaseSessionMsg) {
            refuseRelease("it names no open session");
        }
        refuse(4);
        return;
    }
    Session& session = found->second;
    if (request.type == zturn::ReleaseSessionMsg) {
        releaseSession(session, from, request.token);
        return;
    }
    if (request.type == zturn::AssociateMsg) {
        const bool member = mine != memberOf_.end() && mine->second == session.id;
        if (!member && session.members.size() >= settings_.membersPerSession) {
            refuse(86);
            return;
        }
        if (!member) {
            join(session, from, request.token);
        }
        session.lastActive = os::Clock::shared().now();
        answer(from, request.type, transaction, "", 0, 0);
        return;
    }
    // SendRequest: only a member names its session's peer.
    if (mine == memberOf_.end() || mine->second != session.id || !request.hasDestination) {
        refuse(3);
        return;
    }
    const auto named = peerOf_.find(session.peer);
    if (named != peerOf_.end() && named->second == session.id) {
        peerOf_.erase(named);
    }
    session.peer =
        (static_cast<uint64_t>(request.destinationAddress) << 16) | request.destinationPort;
    peerOf_[session.peer] = session.id;
    session.lastActive = os::Clock::shared().now();
    if (!reconnect) {
        answer(from, request.type, transaction, "", 0, 0);
    }
}

int RelayService::openSession(const RelayTokenHolder& holder, const std::string& token,
                              uint64_t from, std::string* id) {
    const uint32_t address = ipOf(from);
    // Bounded by the token, by its user and by the address, so that no one
    // client takes what the token's other users need.
    const auto atBound = [](const auto& counts, const auto& key, size_t bound) {
        const auto found = counts.find(key);
        return found != counts.end() && found->second >= bound;
    };
    const auto refused = [this](const char* what, size_t bound) {
        note(std::string("refused a session: its ") + what + " has " + std::to_string(bound) +
             " open");
        return 86;
    };
    // The token's share is every user's: no session ends for it.
    if (atBound(sessionsOfToken_, holder.key, settings_.sessionsPerToken)) {
        return refused("token", settings_.sessionsPerToken);
    }
    // A session whose members went without releasing it (a client that
    // ended, or whose release was lost) outlives its call by up to
    // sessionIdleLimit: at a user's or an address's bound, one of them that
    // has carried nothing longest makes room, once it has been quiet for
    // sessionReclaimIdle. It must lift every bound in the way, so that one
    // ended session always makes room and a request that is refused ends
    // none.
    const bool userFull =
        !holder.user.empty() && atBound(sessionsOfUser_, holder.user, settings_.sessionsPerUser);
    const bool addressFull = atBound(sessionsOfAddress_, address, settings_.sessionsPerAddress);
    if ((userFull || addressFull) && !reclaimIdleSession([&](const Session& s) {
            return (!userFull || s.user == holder.user) && (!addressFull || s.address == address);
        })) {
        return userFull ? refused("user", settings_.sessionsPerUser)
                        : refused("address", settings_.sessionsPerAddress);
    }
    Session session;
    session.id = os::randomHex(16);
    session.token = holder.key;
    session.user = holder.user;
    session.address = address;
    session.opener = from;
    ++sessionsOfToken_[holder.key];
    if (!holder.user.empty()) {
        ++sessionsOfUser_[holder.user];
    }
    ++sessionsOfAddress_[address];
    Session& made = sessions_[session.id] = std::move(session);
    join(made, from, token);
    note(std::string("opened session ") + kMaskedSession);
    *id = made.id;
    return 0;
}

void RelayService::releaseSession(Session& session, uint64_t from, const std::string& token) {
    // Only a member releases, and only the session it is in: a release
    // that comes late (from an address a later session's member now uses)
    // names another session and changes nothing. A datagram's source may
    // be forged: the release must also carry the member's own token, which
    // another holder of a valid token does not know.
    const auto mine = memberOf_.find(from);
    if (mine == memberOf_.end() || mine->second != session.id) {
        refuseRelease("it is not from a member of the session");
        return;
    }
    const auto own = session.memberTokens.find(from);
    if (own == session.memberTokens.end() || !sameSecret(own->second, token)) {
        refuseRelease("it is not with the member's own token");
        return;
    }
    if (from == session.opener) {
        note(std::string("released session ") + kMaskedSession);
        endSession(std::string(session.id));
        return;
    }
    leave(from);
}

void RelayService::refuseRelease(const char* why) {
    ++refusedReleases_;
    note(std::string("refused a release: ") + why);
}

uint32_t RelayService::ipOf(uint64_t member) {
    if (!isStream(member)) {
        return static_cast<uint32_t>(member >> 16);
    }
    const std::shared_ptr<Stream> stream = findStream(member);
    return stream ? stream->address : 0;
}

template <class Mine>
bool RelayService::reclaimIdleSession(Mine&& mine) {
    const os::MonoTime now = os::Clock::shared().now();
    const Session* quietest = nullptr;
    for (const auto& [id, session] : sessions_) {
        if (mine(session) && now - session.lastActive >= settings_.sessionReclaimIdle &&
            (quietest == nullptr || session.lastActive < quietest->lastActive)) {
            quietest = &session;
        }
    }
    if (quietest == nullptr) {
        return false;
    }
    note("ended a quiet session to make room for a new one");
    endSession(std::string(quietest->id));
    return true;
}

void RelayService::join(Session& session, uint64_t member, const std::string& token) {
    leave(member);
    session.members.push_back(member);
    session.memberTokens[member] = token;
    memberOf_[member] = session.id;
    session.lastActive = os::Clock::shared().now();
    noteStreamJoined(member);
}

void RelayService::leave(uint64_t member) {
    const auto found = memberOf_.find(member);
    if (found == memberOf_.end()) {
        return;
    }
    const std::string id = found->second;
    memberOf_.erase(found);
    noteStreamLeft(member);
    Session& session = sessions_.at(id);
    session.memberTokens.erase(member);
    auto& members = session.members;
    members.erase(std::remove(members.begin(), members.end(), member), members.end());
    if (members.empty()) {
        endSession(id);
    }
}

void RelayService::endSession(const std::string& id) {
    const auto found = sessions_.find(id);
    if (found == sessions_.end()) {
        return;
    }
    Session& session = found->second;
    for (uint64_t m : session.members) {
        memberOf_.erase(m);
        noteStreamLeft(m);
    }
    const auto named = peerOf_.find(session.peer);
    if (named != peerOf_.end() && named->second == id) {
        peerOf_.erase(named);
    }
    const auto release = [](auto& counts, const auto& key) {
        if (--counts[key] == 0) {
            counts.erase(key);
        }
    };
    release(sessionsOfToken_, session.token);
    if (!session.user.empty()) {
        release(sessionsOfUser_, session.user);
    }
    release(sessionsOfAddress_, session.address);
    sessions_.erase(found);
}

void RelayService::expireIdleSessions() {
    const os::MonoTime now = os::Clock::shared().now();
    if (now - lastSweep_ < std::chrono::seconds(1)) {
        return;
    }
    lastSweep_ = now;
    std::vector<std::string> idle;
    for (const auto& [id, session] : sessions_) {
        if (now - session.lastActive >= settings_.sessionIdleLimit) {
            idle.push_back(id);
        }
    }
    for (const auto& id : idle) {
        endSession(id);
    }
    if (!idle.empty()) {
        note("ended " + std::to_string(idle.size()) + " idle sessions");
    }
}

void RelayService::forward(const std::string& bytes, uint64_t from) {
    std::vector<uint64_t> targets;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        expireIdleSessions();
        if (const auto mine = memberOf_.find(from); mine != memberOf_.end()) {
            Session& s = sessions_.at(mine->second);
            s.lastActive = os::Clock::shared().now();
            for (uint64_t m : s.members) {
                if (m != from) {
                    targets.push_back(m);
                }
            }
            if (s.peer != 0 && s.peer != from &&
                std::find(s.members.begin(), s.members.end(), s.peer) == s.members.end()) {
                targets.push_back(s.peer);
            }
        } else if (const auto named = peerOf_.find(from); named != peerOf_.end()) {
            Session& s = sessions_.at(named->second);
            s.lastActive = os::Clock::shared().now();
            targets.push_back(s.members.front());
        }
    }
    relayedPackets_ += static_cast<long>(targets.size());
    for (uint64_t to : targets) {
        sendTo(to, bytes.data(), bytes.size());
    }
}

void RelayService::serveBandwidth() {
    while (running_ && waitOn(tcp_, POLLIN, wake_[0])) {
        const int connection = accept4(tcp_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            continue;
        }
        std::lock_guard<std::mutex> lock(bandwidthLock_);
        // The tests that ended make room.
        for (auto it = bandwidthRuns_.begin(); it != bandwidthRuns_.end();) {
            if ((*it)->done) {
                (*it)->thread.join();
                it = bandwidthRuns_.erase(it);
            } else {
                ++it;
            }
        }
        if (bandwidthRuns_.size() >= settings_.bandwidthConnections) {
            note("refused a bandwidth test: " + std::to_string(bandwidthRuns_.size()) +
                 " are running");
            close(connection);
            continue;
        }
        auto run = std::make_unique<BandwidthRun>();
        BandwidthRun* running = run.get();
        run->thread = std::thread([this, connection, running] {
            bandwidthTest(connection);
            close(connection);
            running->done = true;
        });
        bandwidthRuns_.push_back(std::move(run));
    }
}

void RelayService::bandwidthTest(int connection) {
    const ZTurn& codec = ZTurn::Instance();
    const unsigned int rate = settings_.bandwidthRateKbps;
    const std::chrono::milliseconds idle = settings_.bandwidthIdleLimit;
    char head[zturn::HeaderSize];
    if (!readFully(connection, head, sizeof head, wake_[0], idle) ||
        zturnRead16(head) != zturn::BandwidthTestMsg) {
        return;
    }
    const auto started = os::Clock::shared().now();
    char answer[44] = {};
    stamp(answer + 24);
    const unsigned int units = zturnRead16(head + 2);
    std::vector<char> block(kUnit);
    for (unsigned int i = 0; i < units; ++i) {
        if (!readFully(connection, block.data(), kUnit, wake_[0], idle)) {
            return;
        }
    }
    const uint64_t bits = static_cast<uint64_t>(units) * kUnit * 8;
    if (rate != 0) {
        const os::Duration left = atRate(bits, rate) - (os::Clock::shared().now() - started);
        if (left > os::Duration::zero()) {
            settings_.pace(left);
        }
    }
    stamp(answer + 36);
    ++uploads_;
    lastUploadBytes_ = static_cast<long>(zturn::HeaderSize + units * kUnit);
    if (fault_ == RelayFault::Silent) {
        // Holds the connection open, answering nothing.
        char byte;
        while (waitOn(connection, POLLIN, wake_[0], idle) && recv(connection, &byte, 1, 0) > 0) {
        }
        return;
    }
    char* p = codec.Encode16(answer, static_cast<uint16_t>(zturn::BandwidthTestMsg | kAnswerBit));
    codec.Encode16(p, static_cast<uint16_t>(units));
    codec.Encode16(codec.Encode16(answer + 20, zturn::TimestampAAttr), 8);
    codec.Encode16(codec.Encode16(answer + 32, zturn::TimestampBAttr), 8);
    if (fault_ == RelayFault::Truncated) {
        (void)writeFully(connection, answer, sizeof answer / 2, wake_[0], idle);
        return;
    }
    if (rate != 0) {
        // A small send buffer: the bulk is written only as fast as the
        // client reads it, so the held-back last unit leaves after it.
        const int small = 4096;
        setsockopt(connection, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    }
    int64_t filler = static_cast<int64_t>(units) * kUnit - 24;
    const int64_t last = std::min<int64_t>(std::max<int64_t>(filler, 0), kUnit);
    std::fill(block.begin(), block.end(), 0);
    if (!writeFully(connection, answer, sizeof answer, wake_[0], idle)) {
        return;
    }
    const auto sending = os::Clock::shared().now();
    for (filler -= last; filler > 0; filler -= kUnit) {
        if (!writeFully(connection, block.data(),
                        static_cast<size_t>(std::min<int64_t>(filler, kUnit)), wake_[0], idle)) {
            return;
        }
    }
    if (rate != 0) {
        const os::Duration left = atRate(bits, rate) - (os::Clock::shared().now() - sending);
        if (left > os::Duration::zero()) {
            settings_.pace(left);
        }
    }
    (void)writeFully(connection, block.data(), static_cast<size_t>(last), wake_[0], idle);
    // The client reads to the end; wait for it to close.
    char byte;
    while (waitOn(connection, POLLIN, wake_[0], idle) && recv(connection, &byte, 1, 0) > 0) {
    }
}

}  // namespace network

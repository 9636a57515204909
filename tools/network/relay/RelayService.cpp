#include "tools/network/relay/RelayService.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/os/Random.h"
#include "sdk/p2p/ZTurn.h"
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

// Waits until `fd` is readable (or writable) or the service stops.
bool waitOn(int fd, short events, int wake) {
    pollfd entries[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
    while (poll(entries, 2, -1) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return (entries[1].revents & POLLIN) == 0;
}

bool readFully(int fd, char* buffer, size_t length, int wake) {
    while (length > 0) {
        if (!waitOn(fd, POLLIN, wake)) {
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

bool writeFully(int fd, const char* data, size_t length, int wake) {
    while (length > 0) {
        if (!waitOn(fd, POLLOUT, wake)) {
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

}  // namespace

NetworkServiceEntry RelayService::entry() {
    return {
        kName,
        {{"relay-port", "UDP port of the media relay (0: any free port)"},
         {"relay-tcp-port", "TCP port of the media relay (0: any free port)"},
         {"bandwidth-port", "TCP port of the bandwidth test (0: any free port)"},
         {"relay-token", "a relay token the relay accepts (more than once for several)"},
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
            settings.tokens = options.values("relay-token");
            const std::string rate = options.value("bandwidth-rate", "0");
            if (rate.empty() || rate.find_first_not_of("0123456789") != std::string::npos ||
                rate.size() > 9) {
                *error = "--bandwidth-rate takes a number of kilobits per second";
                return nullptr;
            }
            settings.bandwidthRateKbps = static_cast<unsigned int>(std::stoul(rate));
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
    if (pipe2(wake_, O_CLOEXEC) != 0) {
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
        std::lock_guard<std::mutex> lock(streamsLock_);
        for (auto& entry : streams_) {
            close(entry.second->fd);
        }
        streams_.clear();
    }
    for (int* fd : {&udp_, &tcp_, &streamListener_, &wake_[0], &wake_[1]}) {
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

bool RelayService::accepted(const std::string& token) const {
    return fault_ != RelayFault::RefuseTokens && !token.empty() &&
           std::find(settings_.tokens.begin(), settings_.tokens.end(), token) !=
               settings_.tokens.end();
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
    const sockaddr_in a = addressOf(to);
    (void)sendto(udp_, data, length, 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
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
        static constexpr char kReason[] = "Unauthorized";
        m.hasErrorCode = true;
        m.errorCode.errorClass = static_cast<uint8_t>(errorClass);
        m.errorCode.number = static_cast<uint8_t>(errorNumber);
        std::memcpy(m.errorCode.reason, kReason, sizeof kReason - 1);
        m.errorCode.reasonLength = sizeof kReason - 1;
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
    if (fault_ == RelayFault::Silent) {
        return;
    }
    const bool reconnect = request->type == zturn::ReconnectSendRequestMsg;
    if (!accepted(request->token)) {
        note("refused a request of type " + std::to_string(request->type) + ": unknown token");
        if (!reconnect) {
            answer(from, request->type, transaction, "", 4, 1);
        }
        return;
    }
    if (request->type == zturn::AllocateMsg) {
        answerAllocate(from, transaction);
        return;
    }
    if (request->type == zturn::OpenSessionMsg) {
        // A repeated request (its answer was lost) gets the same session.
        for (const auto& entry : sessions_) {
            if (!entry.second.members.empty() && entry.second.members.front() == from) {
                answer(from, request->type, transaction, entry.first, 0, 0);
                return;
            }
        }
        Session session;
        session.id = os::randomHex(16);
        session.members.push_back(from);
        sessions_[session.id] = session;
        note("opened session " + session.id);
        answer(from, request->type, transaction, session.id, 0, 0);
        return;
    }
    const auto found = sessions_.find(request->sessionId);
    if (found == sessions_.end()) {
        if (!reconnect) {
            answer(from, request->type, transaction, "", 4, 4);
        }
        return;
    }
    Session& session = found->second;
    if (request->type == zturn::AssociateMsg) {
        if (std::find(session.members.begin(), session.members.end(), from) ==
            session.members.end()) {
            session.members.push_back(from);
        }
        answer(from, request->type, transaction, "", 0, 0);
        return;
    }
    // SendRequest: only a member names its session's peer.
    if (std::find(session.members.begin(), session.members.end(), from) == session.members.end() ||
        !request->hasDestination) {
        if (!reconnect) {
            answer(from, request->type, transaction, "", 4, 3);
        }
        return;
    }
    session.peer =
        (static_cast<uint64_t>(request->destinationAddress) << 16) | request->destinationPort;
    if (!reconnect) {
        answer(from, request->type, transaction, "", 0, 0);
    }
}

void RelayService::forward(const std::string& bytes, uint64_t from) {
    std::vector<uint64_t> targets;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& entry : sessions_) {
            const Session& s = entry.second;
            const bool member =
                std::find(s.members.begin(), s.members.end(), from) != s.members.end();
            if (member) {
                for (uint64_t m : s.members) {
                    if (m != from) {
                        targets.push_back(m);
                    }
                }
                if (s.peer != 0) {
                    targets.push_back(s.peer);
                }
            } else if (s.peer == from && !s.members.empty()) {
                targets.push_back(s.members.front());
            }
        }
    }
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
        bandwidthTest(connection);
        close(connection);
    }
}

void RelayService::bandwidthTest(int connection) {
    const ZTurn& codec = ZTurn::Instance();
    const unsigned int rate = settings_.bandwidthRateKbps;
    char head[zturn::HeaderSize];
    if (!readFully(connection, head, sizeof head, wake_[0]) ||
        zturnRead16(head) != zturn::BandwidthTestMsg) {
        return;
    }
    const auto started = os::Clock::shared().now();
    char answer[44] = {};
    stamp(answer + 24);
    const unsigned int units = zturnRead16(head + 2);
    std::vector<char> block(kUnit);
    for (unsigned int i = 0; i < units; ++i) {
        if (!readFully(connection, block.data(), kUnit, wake_[0])) {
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
        while (waitOn(connection, POLLIN, wake_[0]) && recv(connection, &byte, 1, 0) > 0) {
        }
        return;
    }
    char* p = codec.Encode16(answer, static_cast<uint16_t>(zturn::BandwidthTestMsg | kAnswerBit));
    codec.Encode16(p, static_cast<uint16_t>(units));
    codec.Encode16(codec.Encode16(answer + 20, zturn::TimestampAAttr), 8);
    codec.Encode16(codec.Encode16(answer + 32, zturn::TimestampBAttr), 8);
    if (fault_ == RelayFault::Truncated) {
        (void)writeFully(connection, answer, sizeof answer / 2, wake_[0]);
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
    if (!writeFully(connection, answer, sizeof answer, wake_[0])) {
        return;
    }
    const auto sending = os::Clock::shared().now();
    for (filler -= last; filler > 0; filler -= kUnit) {
        if (!writeFully(connection, block.data(),
                        static_cast<size_t>(std::min<int64_t>(filler, kUnit)), wake_[0])) {
            return;
        }
    }
    if (rate != 0) {
        const os::Duration left = atRate(bits, rate) - (os::Clock::shared().now() - sending);
        if (left > os::Duration::zero()) {
            settings_.pace(left);
        }
    }
    (void)writeFully(connection, block.data(), static_cast<size_t>(last), wake_[0]);
    // The client reads to the end; wait for it to close.
    char byte;
    while (waitOn(connection, POLLIN, wake_[0]) && recv(connection, &byte, 1, 0) > 0) {
    }
}

}  // namespace network

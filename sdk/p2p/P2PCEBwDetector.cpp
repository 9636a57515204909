#include "sdk/p2p/P2PCEBwDetector.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/os/Clock.h"
#include "sdk/p2p/P2PCENetManager.h"
#include "sdk/p2p/P2PCESocketImp_NSPR.h"
#include "sdk/p2p/ZTurn.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/sys/settings.h"

using namespace znet::socket;

namespace {

constexpr char kBandwidthModule[] = "p2p-bw";
constexpr int kStartDelayMs = 10;
constexpr unsigned int kBufferSize = 65536;

int64_t micros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               os::Clock::shared().now().time_since_epoch())
        .count();
}

unsigned int clampRate(int64_t rate) {
    return rate > std::numeric_limits<unsigned int>::max()
               ? std::numeric_limits<unsigned int>::max()
               : static_cast<unsigned int>(rate);
}

}  // namespace

P2PCEBwDetector::P2PCEBwDetector() {
    zcl::sys::settings settings("CallService");
    int count = kDefaultPacketCount;
    settings.GetIntValue("BwTestPacketSize", &count, kDefaultPacketCount);
    packetCount_ = static_cast<uint16_t>(count < 1 ? 1 : count > 0xFFFF ? 0xFFFF : count);
}

P2PCEBwDetector::~P2PCEBwDetector() {
    // An owner that did not close: the test must not outlive the detector.
    close();
    receiver_ = nullptr;
}

bool P2PCEBwDetector::detect(IP2PCEBwDetectorCB* receiver, const P2PString& server,
                             const unsigned short& port) {
    zlog_debug(kBandwidthModule, __func__, "server address=%s port=%d", server.c_str(), port);
    bool ok = true;
    try {
        manager_ = std::make_unique<P2PCENetManager>(1);
    } catch (...) {
        ok = false;
    }
    socket_ = std::make_unique<P2PCESocketImp_NSPR>();
    socket_->initialize(P2PCESocketImp_NSPR::ST_TCP, false, ok);
    if (!ok) {
        zlog_error(kBandwidthModule, __func__, "Failed to initialize socket");
        return false;
    }
    zlog_debug(kBandwidthModule, __func__, "created socket");
    socket_->bind("ADDR_ANY", 0, ok);
    if (!ok) {
        zlog_error(kBandwidthModule, __func__, "Failed to bind socket");
    }
    zlog_debug(kBandwidthModule, __func__, "socket bound");
    receiver_ = receiver;
    host_ = server;
    port_ = port;
    zlog_debug(kBandwidthModule, __func__, "starting timer");
    pending_ = true;
    manager_->startTimer(kStartDelayMs, this);
    return true;
}

void P2PCEBwDetector::on_timer_event() {
    zlog_debug(kBandwidthModule, __func__, "timer callback recd.");
    if (receiver_ == nullptr) {
        zlog_debug(kBandwidthModule, __func__, "returning; callback=null");
        return;
    }
    if (!pending_) {
        return;
    }
    zlog_debug(kBandwidthModule, __func__, "calling detect");
    pending_ = false;
    runTest();
}

void P2PCEBwDetector::close() {
    if (!manager_) {
        return;
    }
    // The test runs with the manager's lock held: the socket goes down
    // first, so that a running test ends and lets the lock go.
    closing_ = true;
    if (socket_) {
        socket_->shutdown();
    }
    manager_->stopTimer(this);
    manager_->shutdown();
    manager_.reset();
    socket_.reset();
}

void P2PCEBwDetector::fail(const char* what) {
    zlog_error(kBandwidthModule, "runTest", "%s", what);
    receiver_->onBWDetected(0, 0, false);
}

bool P2PCEBwDetector::waitFor(unsigned int action) {
    const auto deadline = os::Clock::shared().now() + std::chrono::milliseconds(kReceiveTimeoutMs);
    while (!closing_) {
        const auto left = deadline - os::Clock::shared().now();
        if (left <= os::Duration::zero()) {
            zlog_error(kBandwidthModule, __func__, "no progress within %u ms", kReceiveTimeoutMs);
            return false;
        }
        const auto slice = std::chrono::duration_cast<std::chrono::milliseconds>(
            os::Clock::shared().blockingWait(left));
        const auto wait = static_cast<unsigned int>(std::max<int64_t>(1, slice.count()));
        // An error or a shut-down socket reads as ready: the I/O call tells.
        if (socket_->select(action | P2PCESocketImp_NSPR::SA_ERROR, wait) != 0) {
            return true;
        }
    }
    return false;
}

bool P2PCEBwDetector::writeAll(const char* data, unsigned int length) {
    while (length > 0) {
        if (!waitFor(P2PCESocketImp_NSPR::SA_WRITE)) {
            return false;
        }
        const int n = socket_->write(data, static_cast<int>(length));
        if (n < 1) {
            return false;
        }
        data += n;
        length -= static_cast<unsigned int>(n);
    }
    return true;
}

bool P2PCEBwDetector::readAll(char* buffer, unsigned int length) {
    while (length > 0) {
        if (!waitFor(P2PCESocketImp_NSPR::SA_READ)) {
            return false;
        }
        const int n = socket_->read(buffer, static_cast<int>(length), kReceiveTimeoutMs, 0);
        if (n < 1) {
            return false;
        }
        buffer += n;
        length -= static_cast<unsigned int>(n);
    }
    return true;
}

bool P2PCEBwDetector::rates(uint16_t units, uint32_t s1, uint32_t us1, uint32_t s2, uint32_t us2,
                            int64_t downloadMicros, unsigned int& down, unsigned int& up) {
    down = up = 0;
    const int64_t uploadMicros = (static_cast<int64_t>(s2) - static_cast<int64_t>(s1)) * 1000000 +
                                 (static_cast<int64_t>(us2) - static_cast<int64_t>(us1));
    if (uploadMicros <= 0 || downloadMicros <= 0) {
        return false;
    }
    const int64_t bits = static_cast<int64_t>(units) * kUnit * 8;
    // Bits per millisecond are kilobits per second.
    up = clampRate(bits * 1000 / uploadMicros);
    down = clampRate(bits * 1000 / downloadMicros);
    return true;
}

void P2PCEBwDetector::runTest() {
    NetAddr address;
    P2PCESocketImp_NSPR::createNetAddr(host_, port_, address);
    bool ok = true;
    socket_->connect(address, false, ok, 0);
    if (!ok || closing_) {
        zlog_error(kBandwidthModule, __func__, "*** ERROR ***connect failed to %s:%d",
                   host_.c_str(), port_);
        receiver_->onBWDetected(0, 0, false);
        return;
    }
    socket_->setNoDelay(true, ok);
    struct Buffer {
        const char* name;
        unsigned int (P2PCESocketImp_NSPR::*get)(bool&);
        void (P2PCESocketImp_NSPR::*set)(unsigned int, bool&);
    };
    const Buffer buffers[] = {
        {"recv", &P2PCESocketImp_NSPR::recvBufferSize, &P2PCESocketImp_NSPR::setRecvBufferSize},
        {"send", &P2PCESocketImp_NSPR::sendBufferSize, &P2PCESocketImp_NSPR::setSendBufferSize},
    };
    for (const Buffer& b : buffers) {
        bool got = true;
        unsigned int size = (socket_.get()->*b.get)(got);
        zlog_debug(kBandwidthModule, __func__, "getsockopt current status=%d, %s-size=%u", got,
                   b.name, size);
        (socket_.get()->*b.set)(kBufferSize, got);
        size = (socket_.get()->*b.get)(got);
        zlog_debug(kBandwidthModule, __func__, "getsockopt new status=%d, %s-size=%u", got, b.name,
                   size);
    }

    const ZTurn& codec = ZTurn::Instance();
    const uint16_t n = packetCount_;
    std::vector<char> block(kUnit + 24, 0);
    char* p = codec.Encode16(block.data(), zturn::BandwidthTestMsg);
    p = codec.Encode16(p, n);
    std::memset(p, 0, 16);
    if (!writeAll(block.data(), zturn::HeaderSize)) {
        fail("*** ERROR ***connection closed/timeout");
        return;
    }
    zlog_debug(kBandwidthModule, __func__, "Sent header successfully");
    p = codec.Encode16(block.data(), zturn::DataAttr);
    codec.Encode16(p, static_cast<unsigned short>(n - 1));
    if (!writeAll(block.data(), 4)) {
        fail("*** ERROR ***connection closed/timeout");
        return;
    }
    zlog_debug(kBandwidthModule, __func__, "Sent attribute header successfully");
    std::memset(block.data(), 0, block.size());
    for (unsigned int i = 0; i + 1 < n; ++i) {
        if (!writeAll(block.data(), kUnit)) {
            fail("*** ERROR ***connection closed/timeout");
            return;
        }
    }
    if (!writeAll(block.data(), kUnit - 4)) {
        fail("*** ERROR ***connection closed/timeout");
        return;
    }

    if (!readAll(block.data(), kAnswerHead)) {
        fail("*** ERROR ***connection closed/timeout");
        return;
    }
    const int64_t t1 = micros();
    const uint32_t units = zturnRead16(block.data() + 2);
    AttrTimestamp first{};
    AttrTimestamp second{};
    (void)codec.ParseAttrTimestamp(block.data() + 24, 8, first);
    (void)codec.ParseAttrTimestamp(block.data() + 36, 8, second);
    int64_t rest = static_cast<int64_t>(units) * kUnit - 24;
    while (rest > 0) {
        const auto chunk = static_cast<unsigned int>(std::min<int64_t>(rest, kUnit));
        if (!readAll(block.data(), chunk)) {
            fail("*** ERROR ***connection closed/timeout");
            return;
        }
        rest -= chunk;
    }
    const int64_t t2 = micros();
    unsigned int down = 0;
    unsigned int up = 0;
    if (!rates(n, first.first, first.second, second.first, second.second, t2 - t1, down, up)) {
        fail("*** ERROR ***measured interval is not positive");
        return;
    }
    zlog_debug(kBandwidthModule, __func__, "reporting bandwidth up=%u down=%u", up, down);
    receiver_->onBWDetected(down, up, true);
}

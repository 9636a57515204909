// H.263 on payload type 34 against a peer the project did not write:
// ffmpeg's RTP muxer sends to our depacketiser and decoder (mode A, and
// mode B where packets are smaller than its groups of blocks), and its
// demuxer reads what our encoder and packetiser send, over UDP on the
// loopback network.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "platform/media/Rtp.h"
#include "platform/media/video/VideoCodec.h"
#include "tests/platform/media/video/VideoTestSupport.h"
#include "tests/support/ChildProcess.h"

namespace {

using media::video::findVideoCodec;
using media::video::I420Frame;
namespace fs = std::filesystem;

constexpr int kWidth = 176;
constexpr int kHeight = 144;
constexpr auto kBound = std::chrono::seconds(60);

std::string ffmpegPath() {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const fs::path candidate = fs::path(dir) / "ffmpeg";
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate.string();
        }
    }
    return {};
}

struct Udp {
    int fd = -1;
    uint16_t port = 0;
    explicit Udp(uint16_t wanted = 0) {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(wanted);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            fd = -1;
            return;
        }
        socklen_t size = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
        port = ntohs(a.sin_port);
    }
    ~Udp() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

class H263InteropTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ffmpeg_ = ffmpegPath();
        ASSERT_FALSE(ffmpeg_.empty()) << "ffmpeg is one of the test packages";
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-');
        folder_ =
            fs::temp_directory_path() / ("zelvo-h263-" + std::to_string(::getpid()) + "-" + name);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::string ffmpeg_;
    fs::path folder_;
};

// An RTP port with the RTCP port after it free too.
std::pair<std::unique_ptr<Udp>, std::unique_ptr<Udp>> rtpPair() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        auto rtp = std::make_unique<Udp>();
        if (rtp->fd < 0 || rtp->port % 2 != 0 || rtp->port == 65535) {
            continue;
        }
        auto rtcp = std::make_unique<Udp>(uint16_t(rtp->port + 1));
        if (rtcp->fd >= 0) {
            return {std::move(rtp), std::move(rtcp)};
        }
    }
    return {};
}

struct SendCase {
    const char* name;
    std::vector<std::string> encoderOptions;
    int packetSize;
};

class FfmpegSendsTest : public H263InteropTest, public ::testing::WithParamInterface<SendCase> {};

TEST_P(FfmpegSendsTest, EveryPictureOfFfmpegsStreamDecodes) {
    const SendCase c = GetParam();
    auto [rtp, rtcp] = rtpPair();
    ASSERT_TRUE(rtp && rtcp);
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> packets;
    std::atomic<bool> reading{true};
    // Reads while ffmpeg sends; once it has ended, what the loopback
    // network holds for the socket is there already.
    std::thread reader([&, fd = rtp->fd] {
        std::vector<uint8_t> buffer(2048);
        for (bool last = false; !last;) {
            last = !reading;
            pollfd p{fd, POLLIN, 0};
            if (!last && ::poll(&p, 1, 20) <= 0) {
                continue;
            }
            for (ssize_t n; (n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT)) > 0;) {
                std::lock_guard<std::mutex> lock(mutex);
                packets.emplace_back(buffer.begin(), buffer.begin() + n);
            }
        }
    });
    // ffmpeg sends at the pictures' own rate (-re): at full speed a burst
    // outruns a reader slowed by load and the loopback socket drops packets.
    std::vector<std::string> words = {
        ffmpeg_,     "-hide_banner", "-nostdin", "-loglevel", "error",
        "-re",       "-f",           "lavfi",    "-i",        "testsrc=size=352x288:rate=15",
        "-frames:v", "75",           "-c:v",     "h263",      "-b:v",
        "300k"};
    words.insert(words.end(), c.encoderOptions.begin(), c.encoderOptions.end());
    const std::vector<std::string> muxer = {
        "-rtpflags", "rfc2190",   "-payload_type",
        "34",        "-pkt_size", std::to_string(c.packetSize),
        "-progress", "pipe:1",    "-nostats",
        "-f",        "rtp",       "rtp://127.0.0.1:" + std::to_string(rtp->port)};
    words.insert(words.end(), muxer.begin(), muxer.end());
    {
        testsupport::ChildProcess sender(words, (folder_ / "ffmpeg.log").string());
        ASSERT_TRUE(sender.running());
        ASSERT_TRUE(sender.readUntil("progress=end", kBound).has_value()) << "ffmpeg did not end";
    }
    reading = false;
    reader.join();

    const auto* codec = findVideoCodec(uint8_t(34));
    ASSERT_NE(codec, nullptr);
    auto depacketizer = codec->makeDepacketizer();
    auto decoder = codec->makeDecoder();
    int pictures = 0;
    bool modeB = false;
    for (const auto& bytes : packets) {
        const auto packet = media::parseRtp(bytes.data(), bytes.size());
        ASSERT_TRUE(packet.has_value());
        ASSERT_EQ(packet->header.payloadType, 34);
        modeB = modeB || (packet->payloadLength > 0 && (packet->payload[0] & 0x80));
        const media::video::RtpPacketInfo info{packet->header.sequence, packet->header.timestamp,
                                               packet->header.marker};
        auto result = depacketizer->push(info, packet->payload, packet->payloadLength);
        EXPECT_FALSE(result.lossDetected) << "packet " << packet->header.sequence;
        for (const auto& frame : result.frames) {
            I420Frame picture;
            ASSERT_EQ(decoder->decode(frame, picture), media::video::DecodeStatus::Picture);
            EXPECT_EQ(picture.width(), 352);
            ++pictures;
        }
    }
    EXPECT_EQ(pictures, 75);
    if (c.packetSize < 600) {
        EXPECT_TRUE(modeB) << "small packets cut groups of blocks";
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, FfmpegSendsTest,
                         ::testing::Values(SendCase{"ModeA", {}, 1200},
                                           SendCase{"ModeB", {"-g", "15"}, 420}),
                         [](const auto& info) { return std::string(info.param.name); });

// Whether something listens on the UDP port (from the kernel's table).
bool udpPortBound(uint16_t port) {
    std::ifstream table("/proc/net/udp");
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot;
        std::string local;
        fields >> slot >> local;
        if (local.size() > 5 && local.compare(local.size() - 5, 5, wanted) == 0) {
            return true;
        }
    }
    return false;
}

TEST_F(H263InteropTest, FfmpegReadsEveryPictureWeSend) {
    uint16_t port = 0;
    {
        auto [rtp, rtcp] = rtpPair();
        ASSERT_TRUE(rtp && rtcp);
        port = rtp->port;
    }
    const fs::path sdp = folder_ / "in.sdp";
    const fs::path yuv = folder_ / "out.yuv";
    {
        std::ofstream out(sdp);
        out << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=h263\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
            << "m=video " << port << " RTP/AVP 34\r\na=rtpmap:34 H263/90000\r\n";
    }
    constexpr int kWanted = 60;
    testsupport::ChildProcess receiver({ffmpeg_,
                                        "-hide_banner",
                                        "-nostdin",
                                        "-loglevel",
                                        "error",
                                        "-protocol_whitelist",
                                        "file,udp,rtp",
                                        "-buffer_size",
                                        "4000000",
                                        "-i",
                                        sdp.string(),
                                        "-frames:v",
                                        std::to_string(kWanted),
                                        "-fps_mode",
                                        "passthrough",
                                        "-f",
                                        "rawvideo",
                                        "-pix_fmt",
                                        "yuv420p",
                                        "-progress",
                                        "pipe:1",
                                        "-nostats",
                                        "-y",
                                        yuv.string()},
                                       (folder_ / "ffmpeg.log").string());
    ASSERT_TRUE(receiver.running());
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (!udpPortBound(port)) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "ffmpeg does not listen";
        std::this_thread::yield();
    }

    const auto* codec = findVideoCodec(uint8_t(34));
    auto encoder = codec->makeEncoder();
    media::video::VideoEncoderSettings settings;
    settings.width = kWidth;
    settings.height = kHeight;
    settings.bitRateKbps = 100;
    ASSERT_TRUE(encoder->configure(settings));
    auto packetizer = codec->makePacketizer();
    auto decoder = codec->makeDecoder();
    Udp socket;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    // What our own decoder makes of each frame, for comparison.
    std::vector<I420Frame> sent;
    uint16_t sequence = 100;
    for (int i = 0; i < kWanted + 15; ++i) {
        media::video::EncodedFrame frame;
        ASSERT_TRUE(encoder->encode(videotest::testPattern(kWidth, kHeight, i), i == 0, frame));
        sent.emplace_back();
        ASSERT_EQ(decoder->decode(frame, sent.back()), media::video::DecodeStatus::Picture);
        std::vector<media::video::RtpPayload> payloads;
        ASSERT_TRUE(packetizer->packetize(frame, 1188, payloads));
        for (const auto& payload : payloads) {
            media::RtpHeader header;
            header.marker = payload.marker;
            header.payloadType = 34;
            header.sequence = sequence++;
            header.timestamp = frame.timestamp;
            header.ssrc = 0x2190;
            std::vector<uint8_t> bytes;
            media::writeRtp(header, payload.data.data(), payload.data.size(), bytes);
            ASSERT_EQ(::sendto(socket.fd, bytes.data(), bytes.size(), 0,
                               reinterpret_cast<const sockaddr*>(&to), sizeof to),
                      ssize_t(bytes.size()));
        }
    }
    ASSERT_TRUE(receiver.readUntil("progress=end", kBound).has_value()) << "ffmpeg did not end";

    std::ifstream in(yuv, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    const size_t pictureBytes = I420Frame::byteSize(kWidth, kHeight);
    ASSERT_EQ(bytes.size(), pictureBytes * kWanted);
    for (int i = 0; i < kWanted; ++i) {
        I420Frame picture(kWidth, kHeight);
        std::copy(bytes.begin() + ptrdiff_t(i * pictureBytes),
                  bytes.begin() + ptrdiff_t((i + 1) * pictureBytes), picture.y());
        EXPECT_GE(videotest::psnr(sent[size_t(i)], picture), 40.0) << "picture " << i;
    }
}

}  // namespace

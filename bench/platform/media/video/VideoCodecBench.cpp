// The processor cost of each video codec: encode, packetise, depacketise
// and decode of the moving test pattern, at CIF with 15 frames a second and
// at VGA with 30, as the share of one core that the stream takes in real
// time (core_share; 1.0 is a whole core). Beside it, the same pictures
// through the codec library's own calls (library_core_share) and the ratio
// of the two (ratio_to_library); and the ratio of the bytes the two encoded
// the pictures in (bytes_ratio_to_library: 1 when both encode alike; VP8,
// whose settings the two share, fails unless it is). Each iteration runs
// one picture through both, the two taking turns at going first. Times are
// the thread's processor time; every codec runs on the calling thread.

#include <benchmark/benchmark.h>
#include <time.h>

#include <optional>
#include <string>
#include <vector>

#include "bench/platform/media/video/BareCodecs.h"
#include "bench/platform/os/Alternate.h"
#include "platform/media/video/VideoCodec.h"
#include "tests/platform/media/video/VideoTestSupport.h"

namespace {

using namespace media::video;

constexpr size_t kMaxPayload = 1188;
constexpr int kPictures = 60;

double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

std::vector<I420Frame> patternOf(int width, int height) {
    std::vector<I420Frame> pictures;
    for (int i = 0; i < kPictures; ++i) {
        pictures.push_back(videotest::testPattern(width, height, i));
    }
    return pictures;
}

void codecCost(benchmark::State& state, const char* name, int width, int height, int fps,
               int kbps) {
    const VideoCodecInfo& codec = *findVideoCodec(name);
    auto encoder = codec.makeEncoder();
    auto decoder = codec.makeDecoder();
    auto packetizer = codec.makePacketizer();
    auto depacketizer = codec.makeDepacketizer();
    VideoEncoderSettings settings;
    settings.width = width;
    settings.height = height;
    settings.frameRate = fps;
    settings.bitRateKbps = kbps;
    if (!encoder->configure(settings)) {
        state.SkipWithError("the codec does not take this picture size");
        return;
    }
    const auto pictures = patternOf(width, height);
    auto bare = videobench::makeBareCodec(codec.type, settings);
    EncodedFrame encoded;
    std::vector<RtpPayload> payloads;
    I420Frame decoded;
    uint16_t sequence = 0;
    size_t index = 0;
    size_t bareIndex = 0;
    size_t pictureCount = 0;
    double bytes = 0;
    double libraryBytes = 0;
    // One picture through our codec: encode, packetise, depacketise, decode.
    const auto oursOnce = [&]() -> std::optional<double> {
        const double start = threadSeconds();
        if (!encoder->encode(pictures[index++ % pictures.size()], false, encoded) ||
            !packetizer->packetize(encoded, kMaxPayload, payloads)) {
            return std::nullopt;
        }
        bytes += double(encoded.data.size());
        for (const auto& payload : payloads) {
            auto result = depacketizer->push({sequence++, encoded.timestamp, payload.marker},
                                             payload.data.data(), payload.data.size());
            for (const auto& frame : result.frames) {
                pictureCount += decoder->decode(frame, decoded) == DecodeStatus::Picture;
            }
        }
        return threadSeconds() - start;
    };
    const auto bareOnce = [&]() -> std::optional<double> {
        const double start = threadSeconds();
        libraryBytes += double(bare->run(pictures[bareIndex++ % pictures.size()]));
        return threadSeconds() - start;
    };
    double ours = 0;
    double library = 0;
    if (!benchsupport::alternateSelfTimedUntilFailure(state, oursOnce, bareOnce, ours, library)) {
        state.SkipWithError("encoding failed");
        return;
    }
    // Both sides set VP8 up from Vp8Settings.h and so encode the same bytes:
    // a figure beside another encoding of the pictures is no yardstick.
    if (codec.type == VideoCodecType::Vp8 && bytes != libraryBytes) {
        state.SkipWithError("the two sides encoded different bytes: their settings differ");
        return;
    }

    const double frames = double(state.iterations());
    state.counters["fps"] = fps;
    state.counters["core_share"] = ours / frames * fps;
    state.counters["library_core_share"] = library / frames * fps;
    state.counters["ratio_to_library"] = library > 0 ? ours / library : 0;
    state.counters["pictures_decoded"] = double(pictureCount) / frames;
    state.counters["bytes_ratio_to_library"] = libraryBytes > 0 ? bytes / libraryBytes : 0;
}

void registerAll() {
    struct Shape {
        const char* label;
        int width, height, fps, kbps;
    };
    const Shape shapes[] = {{"CIF15", 352, 288, 15, 300}, {"VGA30", 640, 480, 30, 1000}};
    for (const auto& codec : videoCodecs()) {
        for (const auto& shape : shapes) {
            const std::string label =
                std::string("BM_VideoCodec/") + std::string(codec.name) + "/" + shape.label;
            const char* name = codec.name.data();  // the table's names end in a NUL
            benchmark::RegisterBenchmark(label.c_str(),
                                         [=](benchmark::State& state) {
                                             codecCost(state, name, shape.width, shape.height,
                                                       shape.fps, shape.kbps);
                                         })
                ->Unit(benchmark::kMillisecond)
                ->MinTime(2.0);
        }
    }
}

[[maybe_unused]] const int registered = (registerAll(), 0);

}  // namespace

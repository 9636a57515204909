// The cost of handing one received RTP packet to an audio channel through
// its RTP input pin (rmc_audio_recieved_transport_data: the pin lookup,
// the packet trace and the engine call), beside the bare engine call on a
// channel of the same engine, measured in the same run, the two taking
// turns at going first. The goal: the pin
// path stays within a few times the engine call (ratio), so that the
// receiving thread hands packets on at once.

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "bench/platform/os/Alternate.h"
#include "platform/media/Engine.h"
#include "platform/media/VoiceEngine.h"
#include "sdk/include/rmc_audio/rmc_audio.h"
#include "sdk/rmc_audio/gips_engine_manager.h"

namespace {

// A PCMU packet of 20 ms; sequence and time stamp advance per call.
struct packet_maker {
    std::vector<char> bytes = std::vector<char>(12 + 160, 0x7f);
    uint16_t seq = 0;
    uint32_t ts = 0;
    const char* next() {
        bytes[0] = char(0x80);
        bytes[1] = 0;
        bytes[2] = char(seq >> 8), bytes[3] = char(seq);
        for (int i = 0; i < 4; ++i) {
            bytes[4 + i] = char(ts >> (24 - 8 * i));
            bytes[8 + i] = char(0x11);
        }
        ++seq;
        ts += 160;
        return bytes.data();
    }
};

void BM_ReceivedRtpThroughThePin(benchmark::State& state) {
    rmc_audio::engine_environment environment;
    environment.create_engine = [] {
        media::EngineSettings settings;
        settings.ownThreads = false;
        return GIPSVoiceEngine::Create(settings);
    };
    rmc_audio::set_engine_environment(environment);
    rmc_audio_init();
    tag_rmc_audio_create_info info{};
    info.priority = 1;
    info.version_major = 1;
    info.real_time = true;
    info.rendering_mask = 1;
    info.capture_mask = 1;
    tag_service_handle* h = rmc_audio_create(&info);
    rmc_audio_start(h);
    rmc_audio_count_codecs(h);
    const rmc_audio_transport_input_pin_info in{rmc_pin_rtp_input, {9, 1, 0, 0}, 5};
    tag_pin_dummy* pin = rmc_audio_create_transport_input_pin(h, &in);
    rmc_audio_codec_list list{};
    list.codecs[0] = rmc_audio_codec_info{0, "PCMU", 8000, 160, 1, 64000};
    list.numCodecs = 1;
    rmc_audio_update_recv_codec(h, pin, &list);

    rmc_audio_eng_info eng{};
    rmc_audio_get_audio_eng(h, &eng);
    GIPSVEBase* base = GIPSVEBase::GIPSVE_GetInterface(eng.engine);
    GIPSVECodec* codec = GIPSVECodec::GetInterface(eng.engine);
    GIPSVENetwork* net = GIPSVENetwork::GetInterface(eng.engine);
    const int bare = base->GIPSVE_CreateChannel();
    GIPS_CodecInst pcmu{0, "PCMU", 8000, 160, 1, 64000};
    codec->GIPSVE_SetRecPayloadType(bare, pcmu);
    base->GIPSVE_StartListen(bare);

    packet_maker to_pin;
    packet_maker to_engine;
    using clock = std::chrono::steady_clock;
    const auto seconds = [](clock::time_point start) {
        return std::chrono::duration<double>(clock::now() - start).count();
    };
    int64_t n = 0;
    const auto through_pin = [&] {
        const rmc_data p{uint32_t(to_pin.bytes.size()), to_pin.next()};
        const auto start = clock::now();
        benchmark::DoNotOptimize(rmc_audio_recieved_transport_data(pin, &p, 0));
        const double s = seconds(start);
        if (++n % 50 == 0) {
            eng.engine->impl().driveFrames(100);  // keeps the jitter buffers moving
        }
        return s;
    };
    const auto to_the_engine = [&] {
        const char* bytes = to_engine.next();
        const auto start = clock::now();
        benchmark::DoNotOptimize(
            net->GIPSVE_ReceivedRTPPacket(bare, bytes, unsigned(to_engine.bytes.size())));
        return seconds(start);
    };
    double pin_seconds = 0;
    double bare_seconds = 0;
    benchsupport::alternateSelfTimed(state, through_pin, to_the_engine, pin_seconds, bare_seconds);
    if (n == 0 || bare_seconds <= 0) {
        state.SkipWithError("no packet was timed");
    } else {
        const double pin_ns = pin_seconds * 1e9 / double(n);
        const double bare_ns = bare_seconds * 1e9 / double(n);
        state.counters["pin_ns"] = pin_ns;
        state.counters["engine_ns"] = bare_ns;
        state.counters["ratio"] = pin_ns / bare_ns;
    }

    base->GIPSVE_DeleteChannel(bare);
    net->Release();
    codec->Release();
    base->GIPSVE_Release();
    rmc_audio_release_pin(h, pin);
    rmc_audio_stop(h);
    rmc_audio_release(h);
}
BENCHMARK(BM_ReceivedRtpThroughThePin)->Iterations(20000);

}  // namespace

/*
 * Serves the input to the voice-message reader as its file through a callback, then checks each
 * frame result until the reader stops. A broken promise calls abort, which the fuzzer and the
 * replay test both see as a crash.
 */
#include "tests/sdk/rmc_audio/fuzz/RmcAudioFuzzTargets.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "sdk/rmc_audio/zvm_reader.h"

namespace rmcaudiofuzz {

int fuzzZvmReader(const uint8_t* data, size_t size) {
    std::size_t at = 0;
    int calls = 0;
    rmc_audio::zvm_reader reader([&](void* buffer, int wanted) {
        // Clamping to what is left keeps at from passing size; at the end n is 0.
        const std::size_t n = std::min<std::size_t>(std::size_t(wanted), size - at);
        std::memcpy(buffer, data + at, n);
        at += n;
        // Every third answer overstates what it delivered.
        return ++calls % 3 == 0 ? int(n) + 1000 : int(n);
    });
    if (reader.read_header() != rmc_audio::zvm_reader::header_result::ok) {
        return 0;
    }
    // The unsigned cast keeps a negative code from giving a negative size: -1 becomes 95 + 1 = 96.
    const int bytes = 1 + int(uint32_t(reader.codec_code()) % 400);
    if (!reader.set_frame(bytes, 20)) {
        std::abort();
    }
    int64_t last = 0;
    for (int i = 0; i < 100000; ++i) {
        const auto r = reader.read_next_frame();
        if (reader.playback_ms() < last || at > size) {
            std::abort();
        }
        last = reader.playback_ms();
        if (r != rmc_audio::zvm_reader::frame_result::frame) {
            break;
        }
        if (reader.frame_size() != bytes) {
            std::abort();
        }
    }
    return 0;
}

}  // namespace rmcaudiofuzz

#include "tests/sdk/zcl/mp3/fuzz/Mp3FuzzTargets.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sdk/zcl/mp3/wav_converter.h"

namespace mp3fuzz {

namespace {

// Reads the whole conversion in reads of `chunk` bytes; false when it
// gives other than its header and announced data.
bool convertsWhole(const uint8_t* data, size_t size, unsigned startMs, double gain, int chunk) {
    size_t given = 0;
    zcl::mp3::wav_converter converter(
        [data, size, &given](char* buffer, int length) {
            const size_t n = std::min(size - given, static_cast<size_t>(length));
            std::memcpy(buffer, data + given, n);
            given += n;
            return static_cast<int>(n);
        },
        0, startMs, gain);
    const uint64_t expected = 44 + uint64_t{converter.data_size()};
    std::vector<unsigned char> buffer(static_cast<size_t>(chunk));
    uint64_t total = 0;
    for (int n; (n = converter.read(buffer.data(), chunk)) > 0;) {
        if (n > chunk) {
            return false;
        }
        total += static_cast<uint64_t>(n);
        if (total > expected) {
            return false;
        }
    }
    return total == expected;
}

}  // namespace

int fuzzMp3Tune(const uint8_t* data, size_t size) {
    if (!convertsWhole(data, size, 0, 1.0, 4096) || !convertsWhole(data, size, 250, 3.5, 7)) {
        std::abort();
    }
    return 0;
}

}  // namespace mp3fuzz

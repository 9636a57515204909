/*
 * Passes each libFuzzer input to fuzzVideoPackets and returns its result.
 */
#include "tests/platform/media/video/engine/fuzz/VideoFuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return videofuzz::fuzzVideoPackets(data, size);
}

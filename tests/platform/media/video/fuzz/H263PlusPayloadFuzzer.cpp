/*
 * Runs libFuzzer inputs through the H263-1998 depacketiser and traps on a nonzero result, since
 * libFuzzer looks for crashes.
 */
#include "tests/platform/media/video/fuzz/VideoFuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (videofuzz::fuzzDepacketizer("H263-1998", data, size) != 0) {
        __builtin_trap();
    }
    return 0;
}

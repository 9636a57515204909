#include "tests/platform/media/fuzz/MediaFuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return mediafuzz::fuzzReceive(data, size);
}

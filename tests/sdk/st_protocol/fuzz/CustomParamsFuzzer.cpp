#include "tests/sdk/st_protocol/fuzz/ProtocolFuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return protofuzz::fuzzCustomParams(data, size);
}

#include "tests/sdk/st_protocol/fuzz/SdpFuzzTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return protofuzz::fuzzSdp(data, size);
}

/*
 * Hands each libFuzzer input unchanged to the shared target function.
 */
#include "tests/sdk/st_reg/fuzz/RegFuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return regfuzz::fuzzKeepalive(data, size);
}

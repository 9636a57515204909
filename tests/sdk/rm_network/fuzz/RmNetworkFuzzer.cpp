/*
 * Hands each libFuzzer input to the shared target and returns its result.
 */
#include "tests/sdk/rm_network/fuzz/RmNetworkFuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return rmnetworkfuzz::fuzzCandidate(data, size);
}

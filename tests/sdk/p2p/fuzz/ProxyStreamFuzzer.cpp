/*
 * Hands each libFuzzer input to the proxy and relay stream target.
 */
#include "tests/sdk/p2p/fuzz/P2PFuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return p2pfuzz::fuzzProxyStream(data, size);
}

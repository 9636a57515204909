/*
 * Passes libFuzzer's input to fuzzRelayToken, which aborts on a failed check.
 */
#include "tests/tools/network/fuzz/NetworkFuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return networkfuzz::fuzzRelayToken(data, size);
}

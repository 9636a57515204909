#include "tests/sdk/p2p/fuzz/P2PFuzzTargets.h"
#include "tests/support/FuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The decoder's failure lines are not wanted here.
    testsupport::prepareFuzzProcess(true);
    return p2pfuzz::fuzzStunDecoder(data, size);
}

#include "tests/support/FuzzEntry.h"
#include "tests/tools/network/fuzz/NetworkFuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    testsupport::prepareFuzzProcess(false);
    return networkfuzz::fuzzVoiceRoutes(data, size);
}

// libFuzzer entry point (see RtttlFuzzTargets.h).
#include "tests/sdk/zcl/rtttl/fuzz/RtttlFuzzTargets.h"
#include "tests/support/FuzzEntry.h"

// libFuzzer calls this once per input, so the preparation must bear being repeated.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    testsupport::prepareFuzzProcess(false);
    return rtttlfuzz::fuzzRingTone(data, size);
}

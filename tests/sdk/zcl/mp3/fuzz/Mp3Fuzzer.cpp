// libFuzzer entry point (see Mp3FuzzTargets.h).
#include "tests/sdk/zcl/mp3/fuzz/Mp3FuzzTargets.h"
#include "tests/support/FuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    testsupport::prepareFuzzProcess(false);
    return mp3fuzz::fuzzMp3Tune(data, size);
}

// libFuzzer entry point (see OsFuzzTargets.h).
#include "tests/platform/os/fuzz/OsFuzzTargets.h"
#include "tests/support/FuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    testsupport::prepareFuzzProcess(false);
    return osfuzz::fuzzPreferencesFile(data, size);
}

// libFuzzer entry point (see GfxFuzzTargets.h).
#include "tests/platform/gfx/fuzz/GfxFuzzTargets.h"
#include "tests/support/FuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    testsupport::prepareFuzzProcess(false);
    return gfxfuzz::fuzzImageData(data, size);
}

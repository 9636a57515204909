// libFuzzer entry point (see MediaKitFuzzTargets.h).
#include "tests/app/mediakit/fuzz/MediaKitFuzzTargets.h"
#include "tests/support/FuzzEntry.h"

// libFuzzer calls this once for each input, so the process is prepared again every time.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    testsupport::prepareFuzzProcess(false);
    return mediakitfuzz::fuzzVoiceSettingsReply(data, size);
}

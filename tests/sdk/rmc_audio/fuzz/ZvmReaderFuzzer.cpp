/*
 * Passes libFuzzer's input on unchanged, so both builds run the same checks.
 */
#include "tests/sdk/rmc_audio/fuzz/RmcAudioFuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return rmcaudiofuzz::fuzzZvmReader(data, size);
}

#include "tests/app/shell/fuzz/ShellFuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return shellfuzz::fuzzURLRouter(data, size);
}

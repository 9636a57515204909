#include "tests/loomkit/fuzz/RichTextFuzzTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return richtextfuzz::fuzzImage(data, size);
}

// libFuzzer's entry point for the vCard reader.

#include "tests/platform/addressbook/fuzz/VCardFuzzTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return vcardfuzz::fuzzVCards(data, size);
}

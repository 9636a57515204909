// libFuzzer entry of the message-content target.

#include <cstddef>
#include <cstdint>

#include "tests/app/chat/fuzz/MessageContentFuzzTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return chatfuzz::fuzzMessageContent(data, size);
}

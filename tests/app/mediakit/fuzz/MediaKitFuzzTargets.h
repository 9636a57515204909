#pragma once
// The media kit's fuzz entry points, shared by the libFuzzer programs and
// the test that replays their corpora in the normal build.

#include <cstddef>
#include <cstdint>

namespace mediakitfuzz {

// The account information the calling SDK reports, as an account takes it.
int fuzzAccountInformation(const uint8_t* data, size_t size);
// A call-log reply, as the call-record loader reads its "result".
int fuzzCallRecords(const uint8_t* data, size_t size);

}  // namespace mediakitfuzz

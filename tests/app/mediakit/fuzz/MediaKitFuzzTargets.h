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
// A reply of the features feed, as the features manager takes it.
int fuzzFeaturesFeed(const uint8_t* data, size_t size);
// A whole call-log reply body, as the call-record loader reads it when its
// load finishes: records, a reissued session id, or a failure, only one.
int fuzzCallRecordReply(const uint8_t* data, size_t size);
// A reply of the voicemail or forwarding settings (XML), as those loaders
// read it: the envelope, then the addresses and the forwarding it holds.
int fuzzVoiceSettingsReply(const uint8_t* data, size_t size);

}  // namespace mediakitfuzz

/*
 * Parses a voice message from a byte source into one codec frame at a time, keeping the position
 * in the packet and in the message. read_header comes first, because the codec code it yields
 * decides the sizes given to set_frame; after that read_next_frame is called until it returns
 * something other than a frame. It fetches packet headers as needed, so callers do not see packet
 * boundaries.
 */
#include "sdk/rmc_audio/zvm_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace rmc_audio {

namespace {

const char kMagic[4] = {'Z', '!', 'V', 'M'};  // TAG_TEXT_BASE
constexpr int kPacketHeader1 = 12;
constexpr int kPacketHeader2 = 6;
constexpr int kTag1 = 0xFC1D;
constexpr int kTag2 = 0x12;

// The bytes are widened before the shift, since a top byte of 0x80 or more shifted by 24 would
// overflow a signed int.
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t le16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}

}  // namespace

int zvm_reader::read(void* buffer, int size) {
    if (size <= 0) {
        return 0;
    }
    // A negative result from the source counts as no data, and one above the request cannot make
    // callers believe they hold more than they asked for.
    return std::clamp(source_(buffer, size), 0, size);
}

zvm_reader::header_result zvm_reader::read_header() {
    uint8_t h[header_size] = {};
    if (read(h, header_size) < header_size) {
        return header_result::short_read;
    }
    if (std::memcmp(h, kMagic, sizeof kMagic) != 0) {
        return header_result::bad_magic;
    }
    // Stored before the check so that the caller can log a refused version.
    version_ = char(h[4]);
    if (version_ != '1' && version_ != '2') {
        return header_result::bad_version;
    }
    codec_code_ = int32_t(le32(h + 10));
    // Two 32-bit factors always fit the unsigned 64-bit product; the cap then keeps the signed
    // length from turning negative. Factors 20 and 500 give 10000 ms.
    const uint64_t product = uint64_t(le32(h + 18)) * uint64_t(le32(h + 22));
    length_ms_ =
        int64_t(std::min<uint64_t>(product, uint64_t(std::numeric_limits<int64_t>::max())));
    packet_position_ = packet_length_ = playback_ms_ = 0;
    ended_ = false;
    return header_result::ok;
}

// A refused call keeps the previous frame settings. A duration of 0 would leave the playback
// position standing still.
bool zvm_reader::set_frame(int bytes, int duration_ms) {
    if (bytes <= 0 || bytes > max_frame_bytes || duration_ms <= 0) {
        return false;
    }
    frame_bytes_ = bytes;
    frame_ms_ = duration_ms;
    frame_.assign(std::size_t(bytes), 0);
    return true;
}

zvm_reader::frame_result zvm_reader::end_of_data(int read) {
    // The data ending between two packets ends the message; a header cut
    // short is a damaged file.
    if (read == 0) {
        ended_ = true;
        return frame_result::end_of_message;
    }
    return frame_result::packet_cut;
}

zvm_reader::frame_result zvm_reader::read_packet_header() {
    // An empty packet holds no frame: the next header follows at once.
    while (packet_position_ >= packet_length_) {
        uint8_t h[kPacketHeader1] = {};
        int64_t length = 0;
        if (version_ == '1') {
            const int n = read(h, kPacketHeader1);
            if (n < kPacketHeader1) {
                return end_of_data(n);
            }
            if (le16(h) != kTag1) {
                bad_tag_ = le16(h);
                return frame_result::bad_packet;
            }
            // Widened from 32 unsigned bits to 64 signed, so large lengths stay positive.
            length = le32(h + 2);
        } else {
            const int n = read(h, kPacketHeader2);
            if (n < kPacketHeader2) {
                return end_of_data(n);
            }
            if (h[0] != kTag2) {
                bad_tag_ = h[0];
                return frame_result::bad_packet;
            }
            length = int16_t(le16(h + 1));
            // Bytes FF FF read as -1 and are refused. bad_tag_ then holds the valid tag 0x12, so a
            // log showing 18 points to the length.
            if (length < 0) {
                bad_tag_ = h[0];
                return frame_result::bad_packet;
            }
        }
        packet_position_ = 0;
        packet_length_ = length;
    }
    return frame_result::frame;
}

zvm_reader::frame_result zvm_reader::read_next_frame() {
    // The length is tested before reading, so data beyond it is ignored. A length of 50 with 20 ms
    // frames gives three frames, ending at 60.
    if (ended_ || length_ms_ <= playback_ms_) {
        ended_ = true;
        return frame_result::end_of_message;
    }
    if (frame_bytes_ <= 0) {
        return frame_result::packet_cut;
    }
    const frame_result packet = read_packet_header();
    if (packet != frame_result::frame) {
        return packet;
    }
    if (read(frame_.data(), frame_bytes_) < frame_bytes_) {
        ended_ = true;
        return frame_result::frame_cut;
    }
    // Both positions advance after a whole frame has arrived, so a cut frame does not count as
    // played.
    packet_position_ += frame_bytes_;
    playback_ms_ += frame_ms_;
    return frame_result::frame;
}

}  // namespace rmc_audio

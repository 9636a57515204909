#pragma once
// The reader of voice-message files ("Z!VM"); the player is zvm.h.
//
// File (all fields little-endian):
//   header, 26 bytes: "Z!VM", version '1' or '2', 5 bytes, codec code
//     (int32: <= 96 an RTP payload type, 97 SPEEX at 8 kHz), 4 bytes, two
//     uint32 factors whose product is the message length in ms.
//   packets until the end: a header, then whole frames of the codec's size
//     version '1': tag 0xFC1D (uint16), payload length (uint32), 6 bytes
//     version '2': tag 0x12 (byte), payload length (int16), 3 bytes
//
// The reader takes the file through a byte source and never trusts it:
// reads are clamped to what was asked, the length is 64-bit, a negative
// packet length is a bad packet and an empty packet is skipped. The
// message ends at its length or where the data ends between two packets;
// a packet header or a frame cut short is a damaged file. One thread at a
// time.

#include <cstdint>
#include <functional>
#include <vector>

namespace rmc_audio {

class zvm_reader {
  public:
    enum { header_size = 26, codec_speex_8k = 97, max_frame_bytes = 1500 };
    // Gives up to `size` bytes into `buffer`; returns how many.
    using source = std::function<int(void* buffer, int size)>;

    enum class header_result { ok, short_read, bad_magic, bad_version };
    enum class frame_result { frame, end_of_message, bad_packet, packet_cut, frame_cut };

    explicit zvm_reader(source s) : source_(std::move(s)) {}

    header_result read_header();
    char version() const { return version_; }
    int32_t codec_code() const { return codec_code_; }
    int64_t message_length_ms() const { return length_ms_; }
    // Frame size and duration of the codec; both must be above 0 (and the
    // size at most max_frame_bytes).
    [[nodiscard]] bool set_frame(int bytes, int duration_ms);

    frame_result read_next_frame();
    const uint8_t* frame() const { return frame_.data(); }
    int frame_size() const { return frame_bytes_; }
    int64_t playback_ms() const { return playback_ms_; }
    // The packet tag of the last bad packet header.
    int bad_tag() const { return bad_tag_; }

  private:
    int read(void* buffer, int size);
    frame_result read_packet_header();
    frame_result end_of_data(int read);

    source source_;
    char version_ = 0;
    int32_t codec_code_ = 0;
    int64_t length_ms_ = 0;
    int frame_bytes_ = 0;
    int frame_ms_ = 0;
    std::vector<uint8_t> frame_;
    int64_t packet_position_ = 0;
    int64_t packet_length_ = 0;
    int64_t playback_ms_ = 0;
    int bad_tag_ = 0;
    bool ended_ = false;
};

}  // namespace rmc_audio

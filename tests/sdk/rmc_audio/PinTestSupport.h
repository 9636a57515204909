#pragma once
// Helpers of the pin tests: what the channel callbacks reported for each
// pin, an owner that serves a pin's read requests from bytes in memory, a
// relay that carries one channel's outgoing packets to another channel's
// input pins, sound fixtures, and a voice-message writer.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/include/rmc_audio/rmc_audio.h"
#include "tests/sdk/rmc_audio/RmcAudioTestSupport.h"

namespace rmcatest {

// One report of a channel callback: code, the pin it names (null for
// rmc_event_channel_error) and its values (rmc_event_channel_error: the
// error; rmc_pin_event_error: the error code; rmc_pin_event_stream_position:
// position and length; rmc_pin_event_dtmf: the event; rmc_pin_event_local_rtcp,
// rmc_pin_event_remote_rtcp: the quality word).
struct pin_event {
    int code;
    tag_pin_dummy* pin;
    std::vector<int> values;
};

// Records every report and answers read requests (rmc_pin_event_read_data)
// for the pins it was given data for.
class pin_owner {
  public:
    static void callback(int code, void* data, void* context);

    void serve(tag_pin_dummy* pin, std::vector<uint8_t> bytes);
    // Converted audio (rmc_pin_event_write_data) is collected and taken whole.
    std::vector<int16_t> written();

    std::vector<pin_event> events();
    std::vector<pin_event> events(int code, tag_pin_dummy* pin = nullptr);
    int reads(tag_pin_dummy* pin);
    // Waits (real time, bounded) until `done` holds.
    bool wait_for(const std::function<bool()>& done);

  private:
    void add(int code, void* data);
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<pin_event> events_;
    struct source {
        std::vector<uint8_t> bytes;
        std::size_t at = 0;
        int reads = 0;
    };
    std::map<tag_pin_dummy*, source> sources_;
    std::vector<uint8_t> written_;
};

// Takes the packets of an RTP output pin (its pin callback) and hands them
// to the input pins of another channel when delivered.
class relay {
  public:
    static void callback(int code, void* data, void* context);
    void to(tag_pin_dummy* rtp_input, tag_pin_dummy* rtcp_input);
    void deliver();
    void drop(bool on) { dropping_ = on; }
    int rtp_packets() const { return rtp_; }
    // Payload types of the RTP packets carried.
    std::vector<int> payload_types();

  private:
    std::mutex mutex_;
    std::deque<std::pair<bool, std::vector<char>>> pending_;
    std::vector<int> types_;
    tag_pin_dummy* rtp_in_ = nullptr;
    tag_pin_dummy* rtcp_in_ = nullptr;
    bool dropping_ = false;
    int rtp_ = 0;
};

// PCMU and telephone events, as the SDK negotiates them.
rmc_audio_codec_list pcmu_list();
// A sine of `hz` at about -6 dBFS, `seconds` long, as 16-bit mono samples.
std::vector<int16_t> sine(int rate, double hz, double seconds);
std::vector<uint8_t> wav_bytes(const std::vector<int16_t>& samples, int rate);
void write_wav(const std::string& path, const std::vector<int16_t>& samples, int rate);
// The tune in `samples` as an MP3 made with lame.
std::vector<uint8_t> mp3_bytes(const std::string& dir, const std::vector<int16_t>& samples,
                               int rate);

// A voice-message file: header and packets of whole frames.
struct zvm_file {
    char version = '2';
    int32_t codec = 0;
    uint32_t factor_a = 0;
    uint32_t factor_b = 1;
    std::vector<std::vector<uint8_t>> packets;  // payloads
    std::vector<uint8_t> bytes() const;
};

// The engine's speech output level (0..9) of a channel's engine channel.
unsigned output_level(tag_service_handle* h);

}  // namespace rmcatest

namespace rmcatest {
// A started channel whose callbacks go to `owner`; stop and release it with
// close_channel.
tag_service_handle* open_channel(const tag_rmc_audio_create_info& info, pin_owner& owner);
void close_channel(tag_service_handle* h);
}  // namespace rmcatest

#pragma once
// Codec records between the SDK and the voice engine, the codec
// capabilities the SDK's media streams read, the per-channel engine
// settings (util::gips) and the packet trace of the transport pins.
//
// util::gips runs on the audio channel's machine thread; every operation
// obtains the interfaces it needs, makes its engine calls on the channel
// and releases them again, also when it throws. Failures throw
// zcl::exception with the engine's last error; success returns true.

#include <string>

#include "platform/media/VoiceEngine.h"
#include "sdk/include/rmc_audio/rmc_audio.h"

namespace rmc_audio {

class gips_engine_manager;

// Field-by-field copies; the name is cut to the target's size and always
// terminated.
void rmccodec_to_gipscodec(const rmc_audio_codec_info& from, GIPS_CodecInst& to);
void gipscodec_to_rmccodec(const GIPS_CodecInst& from, rmc_audio_codec_info& to);

namespace util {

// The engine codec for a pin data format: true for AMR, iLBC and WAV;
// false (record zero) for raw PCM; throws "invalid format type" otherwise.
[[nodiscard]] bool get_codec_inst(GIPS_CodecInst& codec, int format);

// Logs "<label>[ch=<ch>]<length>:<hex of the first bytes>": at most
// `most_shown` bytes (and at most 450), at status level for the first 500
// calls with one counter and at detail-debug level afterwards.
void log_hex(int ch, const void* data, int length, int most_shown, int& counter, const char* label);
// The same under another component's log module.
void log_hex_in(const char* module, int ch, const void* data, int length, int most_shown,
                int& counter, const char* label);
// The hexadecimal text log_hex writes (upper case, no separators).
std::string hex_text(const void* data, int length, int most_shown);

class gips {
  public:
    gips(gips_engine_manager* manager, int channel);

    int ch() const { return channel_; }

    bool add_to_conference(const rmc_audio_add_to_conference_info* info);
    bool get_output_volume_pan(float* left, float* right);
    bool set_output_volume_pan(float left, float right);
    bool get_output_volume_scale(float* value);
    bool get_mic_volume(int* value);
    bool set_mic_volume(int level);
    bool get_speaker_volume(int* value);
    bool set_speaker_volume(int level);
    bool set_agc_info(const rmc_audio_agc_info* info);
    bool set_noise_suppression_info(const rmc_audio_noise_suppression_info* info);
    // Echo mode 4 when suppression_ is set, else 3; on when either field is.
    bool set_echo_info(const rmc_audio_echo_info* info);
    bool set_vad_info(const rmc_audio_vad_info* info);
    bool mute(bool flag);
    bool set_dtmf_payload(int type);
    // Throws "error=%d" for an index the engine has no codec at.
    void gipscodec_capability(int index, rmc_audio_codec_capability& capability);

  private:
    GIPSVoiceEngine* engine() const;

    gips_engine_manager* manager_;
    int channel_;
};

}  // namespace util
}  // namespace rmc_audio

/*
 * Copies codec records between the SDK's and the voice engine's layouts, writes hex traces of
 * packets, and applies channel and device settings to the engine. Each util::gips operation asks
 * the manager for the engine, holds the sub-interfaces it needs in engine_interface objects for
 * the length of the call, and turns a non-zero engine result into an exception. The base interface
 * is held next to the working one because it supplies the error number for that exception. The
 * four volume methods share volume_call, and gipscodec_capability joins a codec read from the
 * engine with a fixed table keyed by payload type.
 */
#include "sdk/rmc_audio/codec_util.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "sdk/rmc_audio/engine_interface.h"
#include "sdk/rmc_audio/gips_engine_manager.h"
#include "sdk/rmc_audio/names.h"
#include "sdk/zcl/log/zlog.h"

namespace rmc_audio {

namespace {

// Both sides are bounded: strnlen stops at from_size, so a source without a terminator is not read
// past its end, and N - 1 keeps room for the terminator. With N = 4, "L16" is copied whole and
// "ilbc" becomes "ilb".
template <std::size_t N>
void copy_name(char (&to)[N], const char* from, std::size_t from_size) {
    const std::size_t n = std::min(strnlen(from, from_size), N - 1);
    std::memcpy(to, from, n);
    to[n] = '\0';
}

// A template because both record types carry the same field names. The caller passes its own
// function name, so the log line shows which direction was converted.
template <class Record>
void log_codec(const char* function, const Record& r) {
    zlog_status(kModule, function,
                "pltype=%d, plname=%s, plfreq=%d, pacsize=%d, channels=%d, rate=%d", int(r.pltype),
                r.plname, int(r.plfreq), int(r.pacsize), int(r.channels), int(r.rate));
}

}  // namespace

void rmccodec_to_gipscodec(const rmc_audio_codec_info& from, GIPS_CodecInst& to) {
    to.pltype = from.pltype;
    copy_name(to.plname, from.plname, sizeof from.plname);
    to.plfreq = from.plfreq;
    to.pacsize = from.pacsize;
    to.channels = from.channels;
    to.rate = from.rate;
    // Logs the target, not the source, so a name that was cut shows up cut in the log.
    log_codec(__PRETTY_FUNCTION__, to);
}

void gipscodec_to_rmccodec(const GIPS_CodecInst& from, rmc_audio_codec_info& to) {
    to.pltype = from.pltype;
    copy_name(to.plname, from.plname, sizeof from.plname);
    to.plfreq = from.plfreq;
    to.pacsize = from.pacsize;
    to.channels = from.channels;
    to.rate = from.rate;
    log_codec(__PRETTY_FUNCTION__, to);
}

namespace util {

bool get_codec_inst(GIPS_CodecInst& codec, int format) {
    // Cleared before the format is looked at, so the record is zero for PCM and also when the
    // format is refused. For the other formats pltype, channels and rate stay 0; only the name,
    // frequency and packet size are filled in.
    codec = GIPS_CodecInst{};
    auto set = [&](const char* name, int freq, int pacsize) {
        std::snprintf(codec.plname, sizeof codec.plname, "%s", name);
        codec.plfreq = freq;
        codec.pacsize = pacsize;
        // Returning true lets each case fill the record and return in one statement.
        return true;
    };
    switch (format) {
        case rmc_audio_format_pcm:
            return false;
        case rmc_audio_format_amr:
            return set("amr", 8000, 160);
        case rmc_audio_format_ilbc:
            return set("ilbc", 8000, 240);
        case rmc_audio_format_wav:
            return set("L16", 16000, 0);
        default:
            RMCA_THROW("invalid format type");
    }
}

std::string hex_text(const void* data, int length, int most_shown) {
    // The outer max turns a negative length or limit into 0, and then data is not read at all. A
    // length of 1000 with a limit of 600 gives 450 bytes, which is 900 characters.
    const int n = std::max(0, std::min({length, most_shown, 450}));
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(std::size_t(n) * 2);
    // Unsigned bytes keep the table index within 0 to 15: 0xA5 gives digits[10] and digits[5],
    // "A5". A signed char could shift to a negative index.
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (int i = 0; i < n; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0f];
    }
    return text;
}

void log_hex(int ch, const void* data, int length, int most_shown, int& counter,
             const char* label) {
    log_hex_in(kModule, ch, data, length, most_shown, counter, label);
}

void log_hex_in(const char* module, int ch, const void* data, int length, int most_shown,
                int& counter, const char* label) {
    // The text is built before the log level is chosen, so its cost is paid on each call,
    // including those that go to detail-debug.
    const std::string text = hex_text(data, length, most_shown);
    // A counter that starts at 0 passes here with the values 0 to 499, which makes 500 status
    // lines. It then stays at 500, so it cannot overflow however long the call lasts. The length
    // printed is the full packet length, not the number of bytes shown.
    if (counter > 499) {
        zlog_detail_debug(module, "log_hex", "%s[ch=%d]%d:%s", label, ch, length, text.c_str());
    } else {
        ++counter;
        zlog_status(module, "log_hex", "%s[ch=%d]%d:%s", label, ch, length, text.c_str());
    }
}

gips::gips(gips_engine_manager* manager, int channel) : manager_(manager), channel_(channel) {}

// The engine is looked up anew for each operation instead of being kept. A null manager gives a
// null engine, which engine_interface turns into "unable to get GIPS interface".
GIPSVoiceEngine* gips::engine() const {
    return manager_ != nullptr ? manager_->engine() : nullptr;
}

// Serves both directions: enable is handed to the engine as it is, so the same call puts the
// channel into the conference or takes it out. The info pointer is read at once and must not be
// null.
bool gips::add_to_conference(const rmc_audio_add_to_conference_info* info) {
    zlog_status(kModule, __PRETTY_FUNCTION__,
                "ch=%d, enable=%d, includeCSRCs=%d, includeVoiceLevel=%d", ch(), info->enable,
                info->includeCSRCs, info->includeVoiceLevel);
    engine_interface<GIPSVEBase> base(engine());
    if (base->GIPSVE_SetConferenceStatus(ch(), info->enable, info->includeCSRCs,
                                         info->includeVoiceLevel) != 0) {
        // The error number is fetched while base is still held; the interfaces are released only
        // when the exception unwinds the scope.
        RMCA_THROW("GIPSVE_AddToConference failed error=%d", base->GIPSVE_LastError());
    }
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "GIPSVE_AddToConference success");
    return true;
}

bool gips::get_output_volume_pan(float* left, float* right) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
    engine_interface<GIPSVEBase> base(engine());
    engine_interface<GIPSVEVolumeControl> vol(engine());
    // The engine writes straight into the caller's two floats, so both pointers must be valid.
    if (vol->GIPSVE_GetChannelOutputVolumePan(ch(), *left, *right) != 0) {
        RMCA_THROW("GIPSVE_GetChannelOutputVolumePan failed error=%d", base->GIPSVE_LastError());
    }
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "GIPSVE_GetChannelOutputVolumePan done");
    return true;
}

bool gips::set_output_volume_pan(float left, float right) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "left=%3.1f, right=%3.1f", double(left),
                double(right));
    engine_interface<GIPSVEBase> base(engine());
    engine_interface<GIPSVEVolumeControl> vol(engine());
    if (vol->GIPSVE_SetChannelOutputVolumePan(ch(), left, right) != 0) {
        RMCA_THROW("GIPSVE_SetChannelOutputVolumePan failed error=%d", base->GIPSVE_LastError());
    }
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "done");
    return true;
}

bool gips::get_output_volume_scale(float* value) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
    engine_interface<GIPSVEBase> base(engine());
    engine_interface<GIPSVEVolumeControl> vol(engine());
    if (vol->GIPSVE_GetChannelOutputVolumeScaling(ch(), *value) != 0) {
        RMCA_THROW("GIPSVE_getChannelOutputVolumeScale failed error=%d", base->GIPSVE_LastError());
    }
    zlog_status(kModule, __PRETTY_FUNCTION__, "GIPSVE_getChannelOutputVolumeScale=%3.1f",
                double(*value));
    return true;
}

namespace {

// A device volume of the engine (microphone or speaker): its getter and
// setter and the names its log lines and failures carry.
struct device_volume {
    // Pointers to members let volume_call run the same steps for the microphone and the speaker.
    int (GIPSVEVolumeControl::*get)(unsigned int&);
    int (GIPSVEVolumeControl::*set)(unsigned int);
    const char* get_name;
    const char* set_name;
};
const device_volume mic_volume{&GIPSVEVolumeControl::GIPSVE_GetMicVolume,
                               &GIPSVEVolumeControl::GIPSVE_SetMicVolume, "GIPSVE_GetMicVolume",
                               "GIPSVE_SetMicVolume"};
const device_volume speaker_volume{&GIPSVEVolumeControl::GIPSVE_GetSpeakerVolume,
                                   &GIPSVEVolumeControl::GIPSVE_SetSpeakerVolume,
                                   "GIPSVE_GetSpeakerVolume", "GIPSVE_SetSpeakerVolume"};

// Reads the volume; with a level, sets it first (the value read back is logged).
int volume_call(GIPSVoiceEngine* engine, const device_volume& v, const int* level,
                const char* function) {
    engine_interface<GIPSVEBase> base(engine);
    engine_interface<GIPSVEVolumeControl> vol(engine);
    // The sign is tested before the cast, since -1 would become 4294967295 as unsigned. A negative
    // level thus fails without reaching the engine's setter. The call goes through vol.get()
    // because ->* needs the plain pointer.
    if (level != nullptr && (*level < 0 || (vol.get()->*v.set)(unsigned(*level)) != 0)) {
        RMCA_THROW("%s failed error=%d", v.set_name, base->GIPSVE_LastError());
    }
    unsigned value = 0;
    if ((vol.get()->*v.get)(value) != 0) {
        // A failed read-back after a set is reported under the setter's name, as that is the
        // operation the caller asked for. The set therefore throws although the engine had
        // accepted the level.
        RMCA_THROW("%s failed error=%d", level != nullptr ? v.set_name : v.get_name,
                   base->GIPSVE_LastError());
    }
    zlog_status(kModule, function, "%s=%d", v.get_name, int(value));
    return int(value);
}

}  // namespace

// Works on the device, so the channel number plays no part. The caller's value is assigned only
// after volume_call returns and keeps its old content if that throws.
bool gips::get_mic_volume(int* value) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
    *value = volume_call(engine(), mic_volume, nullptr, __PRETTY_FUNCTION__);
    return true;
}

bool gips::set_mic_volume(int level) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "level=%d", level);
    // The address of level is what tells volume_call to set; the getters pass null. The value read
    // back is logged there and dropped here.
    volume_call(engine(), mic_volume, &level, __PRETTY_FUNCTION__);
    return true;
}

bool gips::get_speaker_volume(int* value) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
    *value = volume_call(engine(), speaker_volume, nullptr, __PRETTY_FUNCTION__);
    return true;
}

bool gips::set_speaker_volume(int level) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "level=%d", level);
    volume_call(engine(), speaker_volume, &level, __PRETTY_FUNCTION__);
    return true;
}

bool gips::set_agc_info(const rmc_audio_agc_info* info) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "ch() =%d, mode_=%d", ch(), info->mode_);
    engine_interface<GIPSVEBase> base(engine());
    engine_interface<GIPSVEVQE> vqe(engine());
    // mode_ acts only as a switch here: 1 and 2 both enable, and the mode argument is fixed at 0.
    // The channel is logged but not passed, so the setting is not tied to it.
    if (vqe->GIPSVE_SetAGCStatus(info->mode_ != 0, 0) != 0) {
        RMCA_THROW("GIPSVE_SetAGCStatus failed error=%d", base->GIPSVE_LastError());
    }
    return true;
}

bool gips::set_noise_suppression_info(const rmc_audio_noise_suppression_info* info) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "ch() =%d, mode_=%d, suppression_policy_=%d", ch(),
                info->mode_, info->suppression_policy_);
    engine_interface<GIPSVEBase> base(engine());
    engine_interface<GIPSVEVQE> vqe(engine());
    // The policy is passed on even when mode_ is 0 and the call switches suppression off.
    if (vqe->GIPSVE_SetNSStatus(info->mode_ != 0, info->suppression_policy_) != 0) {
        RMCA_THROW("GIPSVE_SetNRStatus failed error=%d", base->GIPSVE_LastError());
    }
    return true;
}

bool gips::set_echo_info(const rmc_audio_echo_info* info) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "ch() =%d, mode_=%d, suppression_=%d", ch(),
                info->mode_, info->suppression_);
    engine_interface<GIPSVEBase> base(engine());
    engine_interface<GIPSVEVQE> vqe(engine());
    // With mode_ 0 and suppression_ 1 the result is on with mode 4; with mode_ 1 and suppression_
    // 0 it is on with mode 3. With both 0 it is off, and 3 is still passed as the mode.
    const bool enable = info->mode_ != 0 || info->suppression_ != 0;
    const int mode = info->suppression_ != 0 ? 4 : 3;
    if (vqe->GIPSVE_SetECStatus(enable, mode, 0, 28) != 0) {
        RMCA_THROW("GIPSVE_SetECStatus failed error=%d", base->GIPSVE_LastError());
    }
    bool enabled = false;
    int read_mode = 0;
    // Read back for the log only. The result is not checked, so a failed read does not fail a
    // setting that was already made.
    vqe->GIPSVE_GetECStatus(enabled, read_mode);
    zlog_status(kModule, __PRETTY_FUNCTION__, "GIPSVE_GetECStatus=%d", enabled ? 1 : 0);
    return true;
}

bool gips::set_vad_info(const rmc_audio_vad_info* info) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "ch() =%d, enabled_=%d, mode_=%d, disableDTX_=%d",
                ch(), info->enabled_, info->mode_, info->disableDTX_ ? 1 : 0);
    engine_interface<GIPSVEBase> base(engine());
    engine_interface<GIPSVECodec> codec(engine());
    // Unlike the gain, noise and echo settings, this one is made for the channel.
    if (codec->GIPSVE_SetVADStatus(ch(), info->enabled_ != 0, info->mode_, info->disableDTX_) !=
        0) {
        RMCA_THROW("GIPSVE_SetVADStatus failed ch()=%d, error=%d", ch(), base->GIPSVE_LastError());
    }
    bool enabled = false;
    int mode = 0;
    bool dtx = false;
    codec->GIPSVE_GetVADStatus(ch(), enabled, mode, dtx);
    zlog_status(kModule, __PRETTY_FUNCTION__, "ch()=%d, GIPSVE_GetVADStatus=%d", ch(),
                enabled ? 1 : 0);
    return true;
}

bool gips::mute(bool flag) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
    engine_interface<GIPSVEBase> base(engine());
    engine_interface<GIPSVEVolumeControl> vol(engine());
    // Mutes the input of this channel only, though the log texts speak of the microphone.
    if (vol->GIPSVE_SetInputMute(ch(), flag) != 0) {
        RMCA_THROW("GIPSVE_MuteMic failed ch=%d flag=%d, code=%d", ch(), flag ? 1 : 0,
                   base->GIPSVE_LastError());
    }
    zlog_status(kModule, __PRETTY_FUNCTION__, "GIPSVE_MuteMic success for flag=%d", flag ? 1 : 0);
    return true;
}

bool gips::set_dtmf_payload(int type) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "ch() =%d, ptype=%d", ch(), type);
    engine_interface<GIPSVEBase> base(engine());
    engine_interface<GIPSVEDTMF> dtmf(engine());
    // The range is checked before the cast to unsigned char, which would otherwise wrap: 357 would
    // arrive as 101. RTP payload types have seven bits, hence 127.
    if (type < 0 || type > 127 ||
        dtmf->GIPSVE_SetSendDTMFPayloadType(ch(), static_cast<unsigned char>(type)) != 0) {
        RMCA_THROW("GIPSVE_SetDTMFPayloadType failed ch=%d, ptype=%d, error=%d", ch(), type,
                   base->GIPSVE_LastError());
    }
    return true;
}

void gips::gipscodec_capability(int index, rmc_audio_codec_capability& c) {
    engine_interface<GIPSVEBase> base(engine());
    engine_interface<GIPSVECodec> codec(engine());
    GIPS_CodecInst inst{};
    // An index without a codec throws before the capability record is touched.
    if (codec->GIPSVE_GetCodec(index, inst) != 0) {
        RMCA_THROW("error=%d", base->GIPSVE_LastError());
    }
    // Set ahead of the table search, so a codec without a row still gets these values; a matching
    // row replaces codec_group further down.
    c.codec_group = 1;
    c.tail_value = 13;
    gipscodec_to_rmccodec(inst, c.codec);
    c.head_a = 1;
    c.head_b = 1;
    struct row {
        int pltype;
        std::initializer_list<int> pacsizes;
        std::initializer_list<int> rates;  // a pair is a range
        int group;
    };
    // Static, so the arrays behind the initializer lists live as long as the table. Payload types
    // must stay unique, because the search ends at the first match.
    static const row rows[] = {
        {0, {80, 160, 240, 320}, {64000}, 1},
        {8, {80, 160, 240, 320}, {64000}, 1},
        {13, {1}, {0}, 1},
        {18, {80, 160, 240, 320, 400, 480}, {8000}, 3},
        {98, {160, 320, 480}, {11000}, 2},
        {99, {160, 320, 480}, {22000}, 2},
        {102, {240}, {13300}, 1},
        {103, {480, 960}, {10000, 32000}, 2},
        {106, {1600}, {0}, 1},
    };
    for (const row& r : rows) {
        if (r.pltype != inst.pltype) {
            continue;
        }
        // Restarted from 0 so that a reused record does not keep older sizes. The loop has no
        // bound of its own: the row for 18 writes six entries, and a longer row has to fit
        // c.pacsizes.
        c.pacsize_count = 0;
        for (int p : r.pacsizes) {
            c.pacsizes[c.pacsize_count++] = rmc_audio_codec_value{false, p, 0};
        }
        // For 103 this gives rates[0] = {true, 10000, 32000}, followed by an entry with -1, and a
        // count of 2. The other rows give one plain value and a count of 1.
        if (r.rates.size() == 2) {
            c.rates[0] = rmc_audio_codec_value{true, *r.rates.begin(), *(r.rates.begin() + 1)};
            c.rates[1] = rmc_audio_codec_value{false, -1, 0};
            c.rate_count = 2;
        } else {
            c.rates[0] = rmc_audio_codec_value{false, *r.rates.begin(), 0};
            c.rate_count = 1;
        }
        c.codec_group = r.group;
        return;
    }
    // Not a failure: the codec record and the defaults are filled in, but the size and rate lists
    // and their counts stay as the caller passed them. A caller that reads them has to clear the
    // record first.
    zlog_status(kModule, __PRETTY_FUNCTION__, "unhandled codec=%d, plname=%s", inst.pltype,
                inst.plname);
}

}  // namespace util
}  // namespace rmc_audio

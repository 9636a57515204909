#include "platform/media/VoiceProcessing.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <cmath>

#include "platform/media/AudioDevice.h"
#include "platform/media/VoiceEngineErrors.h"
#include "platform/os/Assert.h"
#include "platform/os/Log.h"
#include "platform/os/SharedLibrary.h"

namespace media {

namespace {

constexpr int kMaxAesAttenuation = 60;
// The gain control aims at this level (dB below full scale), with at most
// this much digital gain (adaptive) or exactly this much (fixed).
constexpr int kAgcTargetDbfs = 3;
constexpr int kAdaptiveGainDb = 15;
constexpr int kFixedGainDb = 12;

// The module's library, opened at the first chain (a call's first frames
// with voice quality on): its one function is a static member, bound by the
// name it has in the library built against the headers.
struct AudioProcessingLibrary {
    static constexpr const char* kSoname = ZELVO_WEBRTC_APM_SONAME;
    webrtc::AudioProcessing* (*create)(const webrtc::Config&) = nullptr;
    bool bind(os::SharedLibrary& library) {
        return library.isOpen() &&
               library.bind("_ZN6webrtc15AudioProcessing6CreateERKNS_6ConfigE", create);
    }
};

webrtc::EchoCancellation::SuppressionLevel suppressionFor(int ecMode) {
    return ecMode == 4 ? webrtc::EchoCancellation::kHighSuppression
                       : webrtc::EchoCancellation::kModerateSuppression;
}

webrtc::NoiseSuppression::Level noiseLevelFor(int nsMode) {
    switch (nsMode) {
        case 1:
            return webrtc::NoiseSuppression::kHigh;
        case 2:
            return webrtc::NoiseSuppression::kVeryHigh;
        default:
            return webrtc::NoiseSuppression::kModerate;
    }
}

webrtc::GainControl::Mode gainModeFor(int agcMode) {
    switch (agcMode) {
        case 1:
            return webrtc::GainControl::kAdaptiveAnalog;
        case 2:
            return webrtc::GainControl::kFixedDigital;
        default:
            return webrtc::GainControl::kAdaptiveDigital;
    }
}

void fillFrame(webrtc::AudioFrame& f, const int16_t* samples) {
    f.sample_rate_hz_ = kEngineRate;
    f.num_channels_ = 1;
    f.samples_per_channel_ = kFrameSamples;
    std::copy(samples, samples + kFrameSamples, f.data_);
}

}  // namespace

VoiceProcessing::VoiceProcessing() {
    webrtc::Config config;
    // The canceller finds the delay between playout and capture itself, and
    // its longer filter covers the echo tail of a room.
    config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
    // The gain control is the plain one whose mode the caller chooses.
    config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
    std::string error;
    const auto* library = os::openedTable<AudioProcessingLibrary>(&error);
    if (!library) {
        os::log("voice processing: " + error);
    }
    ZELVO_ASSERT_MSG(library, "the audio-processing library is missing");
    apm_.reset(library->create(config));
    ZELVO_ASSERT(apm_ != nullptr);
    apm_->Initialize(kEngineRate, kEngineRate, kEngineRate, webrtc::AudioProcessing::kMono,
                     webrtc::AudioProcessing::kMono, webrtc::AudioProcessing::kMono);
    apm_->gain_control()->set_analog_level_limits(0, 255);
}

VoiceProcessing::~VoiceProcessing() = default;

int VoiceProcessing::check(const ProcessingSettings& s) {
    const bool ecOk = s.ecMode == 0 || s.ecMode == 3 || s.ecMode == 4;
    const bool aesOk = (s.aesMode == 0 || s.aesMode == 1) && s.aesAttenuation >= 0 &&
                       s.aesAttenuation <= kMaxAesAttenuation;
    const bool nsOk = s.nsMode >= 0 && s.nsMode <= 2;
    const bool agcOk = s.agcMode >= 0 && s.agcMode <= 2;
    return ecOk && aesOk && nsOk && agcOk ? 0 : int(kVeInvalidArgument);
}

void VoiceProcessing::configure(const ProcessingSettings& s) {
    auto* ec = apm_->echo_cancellation();
    ec->set_suppression_level(suppressionFor(s.ecMode));
    ec->Enable(s.ec);
    auto* ns = apm_->noise_suppression();
    ns->set_level(noiseLevelFor(s.nsMode));
    ns->Enable(s.ns);
    auto* agc = apm_->gain_control();
    if (!s.agc || s.agcMode != settings_.agcMode || !settings_.agc) {
        agc->set_mode(gainModeFor(s.agcMode));
        agc->set_target_level_dbfs(kAgcTargetDbfs);
        agc->set_compression_gain_db(s.agcMode == 2 ? kFixedGainDb : kAdaptiveGainDb);
        agc->enable_limiter(true);
    }
    agc->Enable(s.agc);
    if (!s.ec) {
        haveRender_ = false;
    }
    settings_ = s;
}

bool VoiceProcessing::active() const {
    return settings_.agc || settings_.ns || settings_.ec;
}

void VoiceProcessing::analyseRender(const int16_t* frame) {
    if (!settings_.ec) {
        return;
    }
    webrtc::AudioFrame f;
    fillFrame(f, frame);
    apm_->ProcessReverseStream(&f);
    haveRender_ = true;
}

void VoiceProcessing::processCapture(int16_t* frame, int delayMs, unsigned& micVolume) {
    if (!active()) {
        return;
    }
    webrtc::AudioFrame f;
    fillFrame(f, frame);
    apm_->set_stream_delay_ms(std::clamp(delayMs, 0, 500));
    const bool analog = settings_.agc && settings_.agcMode == 1;
    if (analog) {
        apm_->gain_control()->set_stream_analog_level(int(std::min(micVolume, 255u)));
    }
    if (apm_->ProcessStream(&f) != webrtc::AudioProcessing::kNoError) {
        return;  // the frame stays as it was
    }
    if (analog) {
        micVolume = unsigned(std::clamp(apm_->gain_control()->stream_analog_level(), 0, 255));
    }
    float gain = 1.0f;
    if (settings_.ec && settings_.aesMode == 1 && haveRender_ &&
        apm_->echo_cancellation()->stream_has_echo()) {
        gain = std::pow(10.0f, -float(settings_.aesAttenuation) / 20.0f);
    }
    for (size_t i = 0; i < kFrameSamples; ++i) {
        frame[i] = static_cast<int16_t>(std::lround(f.data_[i] * gain));
    }
}

}  // namespace media

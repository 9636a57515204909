#include "platform/media/VoiceEngine.h"

#include <cstdio>
#include <cstring>

#include "platform/media/Codecs.h"
#include "platform/media/Engine.h"
#include "platform/media/VoiceEngineErrors.h"

using media::Channel;
using media::Engine;

struct GIPSVoiceEngine::Interfaces {
    explicit Interfaces(Engine& e)
        : base(e), hardware(e), codec(e), dtmf(e), rtp(e), vqe(e), volume(e), network(e), file(e) {}
    GIPSVEBase base;
    GIPSVEHardware hardware;
    GIPSVECodec codec;
    GIPSVEDTMF dtmf;
    GIPSVERTP_RTCP rtp;
    GIPSVEVQE vqe;
    GIPSVEVolumeControl volume;
    GIPSVENetwork network;
    GIPSVEFile file;

    int held() const {
        return base.references() + hardware.references() + codec.references() + dtmf.references() +
               rtp.references() + vqe.references() + volume.references() + network.references() +
               file.references();
    }
};

GIPSVoiceEngine::GIPSVoiceEngine(std::unique_ptr<Engine> impl)
    : impl_(std::move(impl)), interfaces_(std::make_unique<Interfaces>(*impl_)) {}

GIPSVoiceEngine::~GIPSVoiceEngine() = default;

GIPSVoiceEngine* GIPSVoiceEngine::Create() {
    return Create(media::EngineSettings{});
}

GIPSVoiceEngine* GIPSVoiceEngine::Create(const media::EngineSettings& settings) {
    try {
        return new GIPSVoiceEngine(std::make_unique<Engine>(settings));
    } catch (...) {
        return nullptr;
    }
}

bool GIPSVoiceEngine::Delete(GIPSVoiceEngine*& engine, bool ignoreRefCounters) {
    if (engine == nullptr) {
        return false;
    }
    if (!ignoreRefCounters && engine->interfaces_->held() > 0) {
        engine->impl_->setError(media::kVeInterfacesInUse);
        return false;
    }
    try {
        delete engine;
    } catch (...) {
    }
    engine = nullptr;
    return true;
}

int GIPSVoiceEngine::SetEncryptedTraceFile(const char* fileName, bool) {
    return impl_->call([&] { return impl_->setTraceFile(fileName); });
}

int GIPSVoiceEngine::SetTraceFilter(unsigned int filter) {
    impl_->setTraceFilter(filter);
    return 0;
}

int GIPSVoiceEngine::SetTraceCallback(GIPSTraceCallback* callback) {
    impl_->setTraceCallback(callback);
    return 0;
}

int GIPSVEInterface::releaseReference() {
    int current = references_.load();
    while (current > 0 && !references_.compare_exchange_weak(current, current - 1)) {
    }
    if (current <= 0) {
        engine_.setError(media::kVeInvalidArgument);
        return -1;
    }
    return current - 1;
}

namespace {

template <typename T>
T* handOut(T& object) {
    object.addReference();
    return &object;
}

// Runs `f` on the channel: 0 or an error code.
template <typename F>
int onChannel(Engine& engine, int ch, F&& f) {
    return engine.call([&]() -> int {
        auto c = engine.channel(ch);
        if (!c) {
            return engine.lastError();
        }
        return f(*c);
    });
}

}  // namespace

#define ZELVO_GET_INTERFACE(Type, member)                               \
    Type* Type::GetInterface(GIPSVoiceEngine* engine) {                 \
        return engine ? handOut(engine->interfaces().member) : nullptr; \
    }

ZELVO_GET_INTERFACE(GIPSVEHardware, hardware)
ZELVO_GET_INTERFACE(GIPSVECodec, codec)
ZELVO_GET_INTERFACE(GIPSVEDTMF, dtmf)
ZELVO_GET_INTERFACE(GIPSVERTP_RTCP, rtp)
ZELVO_GET_INTERFACE(GIPSVEVQE, vqe)
ZELVO_GET_INTERFACE(GIPSVEVolumeControl, volume)
ZELVO_GET_INTERFACE(GIPSVENetwork, network)
ZELVO_GET_INTERFACE(GIPSVEFile, file)

#undef ZELVO_GET_INTERFACE

// --- base

GIPSVEBase* GIPSVEBase::GIPSVE_GetInterface(GIPSVoiceEngine* engine) {
    return engine ? handOut(engine->interfaces().base) : nullptr;
}

int GIPSVEBase::GIPSVE_Init(int, int, int, bool externalAudio, int) {
    return engine_.call([&] { return engine_.init(externalAudio); });
}

int GIPSVEBase::GIPSVE_Terminate() {
    return engine_.call([&] { return engine_.terminate(); });
}

int GIPSVEBase::GIPSVE_SetObserver(GIPSVoiceEngineObserver& observer, bool remove) {
    return engine_.call([&] { return engine_.setObserver(&observer, remove); });
}

int GIPSVEBase::GIPSVE_GetVersion(char* buffer, int length) {
    return engine_.call([&]() -> int {
        static const char kVersion[] =
            "VoiceEngine 1.0 (codecs PCMU, PCMA, G729, SPEEX, AMR; CN, telephone-event)";
        if (buffer == nullptr || length < int(sizeof(kVersion))) {
            return media::kVeInvalidArgument;
        }
        std::memcpy(buffer, kVersion, sizeof(kVersion));
        return 0;
    });
}

int GIPSVEBase::GIPSVE_LastError() {
    return engine_.lastError();
}

int GIPSVEBase::GIPSVE_CreateChannel() {
    int channel = -1;
    const int result = engine_.call([&] { return engine_.createChannel(channel); });
    return result == 0 ? channel : -1;
}

int GIPSVEBase::GIPSVE_DeleteChannel(int channel) {
    return engine_.call([&] { return engine_.deleteChannel(channel); });
}

int GIPSVEBase::GIPSVE_StartListen(int channel) {
    return engine_.call([&] { return engine_.startListen(channel); });
}

int GIPSVEBase::GIPSVE_StopListen(int channel) {
    return engine_.call([&] { return engine_.stopListen(channel); });
}

int GIPSVEBase::GIPSVE_StartPlayout(int channel) {
    return engine_.call([&] { return engine_.startPlayout(channel); });
}

int GIPSVEBase::GIPSVE_StopPlayout(int channel) {
    return engine_.call([&] { return engine_.stopPlayout(channel); });
}

int GIPSVEBase::GIPSVE_StartSend(int channel) {
    return engine_.call([&] { return engine_.startSend(channel); });
}

int GIPSVEBase::GIPSVE_StopSend(int channel) {
    return engine_.call([&] { return engine_.stopSend(channel); });
}

int GIPSVEBase::GIPSVE_SetConferenceStatus(int channel, bool enable, bool includeCSRCs,
                                           bool includeVoiceLevel) {
    return onChannel(engine_, channel, [&](Channel& c) {
        c.setConference(enable, includeCSRCs, includeVoiceLevel);
        return 0;
    });
}

int GIPSVEBase::GIPSVE_SetPacketTimeoutNotification(int channel, bool enable, int seconds) {
    return engine_.call([&] { return engine_.setPacketTimeout(channel, enable, seconds); });
}

int GIPSVEBase::GIPSVE_StartRTPToFileConversion(int channel) {
    return engine_.call([&] { return engine_.startRtpToFile(channel); });
}

int GIPSVEBase::GIPSVE_StopRTPToFileConversion(int channel) {
    return engine_.call([&] { return engine_.stopRtpToFile(channel); });
}

// --- hardware

int GIPSVEHardware::GIPSVE_SetSoundDevices(const char* captureDevice, const char* playoutDevice) {
    return engine_.call([&]() -> int {
        if (captureDevice == nullptr || playoutDevice == nullptr) {
            return media::kVeInvalidArgument;
        }
        return engine_.setSoundDevices(captureDevice, playoutDevice);
    });
}

int GIPSVEHardware::GIPSVE_GetSoundDevices(std::string& captureDevice, std::string& playoutDevice) {
    return engine_.call([&] {
        engine_.soundDevices(captureDevice, playoutDevice);
        return 0;
    });
}

int GIPSVEHardware::GIPSVE_ResetSoundDevice() {
    return engine_.call([&] { return engine_.resetSoundDevices(); });
}

// --- codec

int GIPSVECodec::GIPSVE_NumOfCodecs() {
    return static_cast<int>(media::codecList().size());
}

int GIPSVECodec::GIPSVE_GetCodec(int index, GIPS_CodecInst& codec) {
    return engine_.call([&]() -> int {
        const auto& list = media::codecList();
        if (index < 0 || index >= int(list.size())) {
            return media::kVeInvalidArgument;
        }
        codec = list[size_t(index)].inst;
        return 0;
    });
}

int GIPSVECodec::GIPSVE_SetSendCodec(int channel, const GIPS_CodecInst& codec) {
    return onChannel(engine_, channel, [&](Channel& c) { return c.setSendCodec(codec); });
}

int GIPSVECodec::GIPSVE_GetSendCodec(int channel, GIPS_CodecInst& codec) {
    return onChannel(engine_, channel, [&](Channel& c) { return c.sendCodec(codec); });
}

int GIPSVECodec::GIPSVE_SetSendCodecAuto(int channel, bool enable, int, int) {
    return onChannel(engine_, channel,
                     [&](Channel&) { return enable ? int(media::kVeNotSupported) : 0; });
}

int GIPSVECodec::GIPSVE_SetRecPayloadType(int channel, const GIPS_CodecInst& codec) {
    return onChannel(engine_, channel, [&](Channel& c) { return c.setRecPayloadType(codec); });
}

int GIPSVECodec::GIPSVE_GetRecCodec(int channel, GIPS_CodecInst& codec) {
    return onChannel(engine_, channel, [&](Channel& c) { return c.recCodec(codec); });
}

int GIPSVECodec::GIPSVE_SetSendCNPayloadType(int channel, int type, int frequency) {
    return onChannel(engine_, channel,
                     [&](Channel& c) { return c.setSendCnPayloadType(type, frequency); });
}

int GIPSVECodec::GIPSVE_SetVADStatus(int channel, bool enable, int mode, bool disableDTX) {
    return onChannel(engine_, channel,
                     [&](Channel& c) { return c.setVad(enable, mode, disableDTX); });
}

int GIPSVECodec::GIPSVE_GetVADStatus(int channel, bool& enabled, int& mode, bool& disabledDTX) {
    return onChannel(engine_, channel, [&](Channel& c) {
        c.vad(enabled, mode, disabledDTX);
        return 0;
    });
}

// --- DTMF

int GIPSVEDTMF::GIPSVE_SendDTMF(int channel, int eventCode, bool outOfBand, int lengthMs,
                                int attenuationDb) {
    return onChannel(engine_, channel, [&](Channel& c) {
        return c.sendDtmf(eventCode, outOfBand, lengthMs, attenuationDb);
    });
}

int GIPSVEDTMF::GIPSVE_PlayDTMFTone(int eventCode, int lengthMs, int attenuationDb) {
    return engine_.call([&] { return engine_.playDtmfTone(eventCode, lengthMs, attenuationDb); });
}

int GIPSVEDTMF::GIPSVE_SetSendDTMFPayloadType(int channel, unsigned char type) {
    return onChannel(engine_, channel, [&](Channel& c) { return c.setSendDtmfPayloadType(type); });
}

int GIPSVEDTMF::GIPSVE_SetDTMFDetection(int channel, bool enable, GIPSVEDTMFCallback* callback) {
    return onChannel(engine_, channel,
                     [&](Channel& c) { return c.setDtmfDetection(enable, callback); });
}

// --- RTP/RTCP

int GIPSVERTP_RTCP::GIPSVE_SetRTCPStatus(int channel, bool enable) {
    return onChannel(engine_, channel, [&](Channel& c) { return c.setRtcp(enable); });
}

int GIPSVERTP_RTCP::GIPSVE_GetRTCPStatus(int channel, bool& enabled) {
    return onChannel(engine_, channel, [&](Channel& c) {
        enabled = c.rtcpEnabled();
        return 0;
    });
}

int GIPSVERTP_RTCP::GIPSVE_SetLocalSSRC(int channel, unsigned int ssrc) {
    return onChannel(engine_, channel, [&](Channel& c) {
        if (c.isSending()) {
            return int(media::kVeAlreadySending);
        }
        c.setLocalSsrc(ssrc);
        return 0;
    });
}

int GIPSVERTP_RTCP::GIPSVE_GetLocalSSRC(int channel, unsigned int& ssrc) {
    return onChannel(engine_, channel, [&](Channel& c) {
        ssrc = c.localSsrc();
        return 0;
    });
}

int GIPSVERTP_RTCP::GIPSVE_GetRemoteSSRC(int channel, unsigned int& ssrc) {
    return onChannel(engine_, channel, [&](Channel& c) {
        ssrc = c.remoteSsrc();
        return 0;
    });
}

int GIPSVERTP_RTCP::GIPSVE_GetRTCPStatistics(int channel, GIPS_CallStatistics& stats) {
    return onChannel(engine_, channel, [&](Channel& c) {
        c.statistics(stats);
        return 0;
    });
}

// --- voice quality

int GIPSVEVQE::GIPSVE_SetAGCStatus(bool enable, int mode) {
    return engine_.call([&] {
        auto p = engine_.processing();
        p.agc = enable;
        p.agcMode = mode;
        return engine_.setProcessing(p);
    });
}

int GIPSVEVQE::GIPSVE_GetAGCStatus(bool& enabled, int& mode) {
    const auto p = engine_.processing();
    enabled = p.agc;
    mode = p.agcMode;
    return 0;
}

int GIPSVEVQE::GIPSVE_SetNSStatus(bool enable, int mode) {
    return engine_.call([&] {
        auto p = engine_.processing();
        p.ns = enable;
        p.nsMode = mode;
        return engine_.setProcessing(p);
    });
}

int GIPSVEVQE::GIPSVE_GetNSStatus(bool& enabled, int& mode) {
    const auto p = engine_.processing();
    enabled = p.ns;
    mode = p.nsMode;
    return 0;
}

int GIPSVEVQE::GIPSVE_SetECStatus(bool enable, int mode, int aesMode, int aesAttenuation) {
    return engine_.call([&] {
        auto p = engine_.processing();
        p.ec = enable;
        p.ecMode = mode;
        p.aesMode = aesMode;
        p.aesAttenuation = aesAttenuation;
        return engine_.setProcessing(p);
    });
}

int GIPSVEVQE::GIPSVE_GetECStatus(bool& enabled, int& mode) {
    const auto p = engine_.processing();
    enabled = p.ec;
    mode = p.ecMode;
    return 0;
}

// --- volume

int GIPSVEVolumeControl::GIPSVE_SetInputMute(int channel, bool enable) {
    return onChannel(engine_, channel, [&](Channel& c) {
        c.setMute(enable);
        return 0;
    });
}

int GIPSVEVolumeControl::GIPSVE_GetInputMute(int channel, bool& enabled) {
    return onChannel(engine_, channel, [&](Channel& c) {
        enabled = c.isMuted();
        return 0;
    });
}

int GIPSVEVolumeControl::GIPSVE_SetMicVolume(unsigned int volume) {
    return engine_.call([&]() -> int {
        if (volume > 255) {
            return media::kVeInvalidArgument;
        }
        engine_.setMicVolume(volume);
        return 0;
    });
}

int GIPSVEVolumeControl::GIPSVE_GetMicVolume(unsigned int& volume) {
    volume = engine_.micVolume();
    return 0;
}

int GIPSVEVolumeControl::GIPSVE_SetSpeakerVolume(unsigned int volume) {
    return engine_.call([&]() -> int {
        if (volume > 255) {
            return media::kVeInvalidArgument;
        }
        engine_.setSpeakerVolume(volume);
        return 0;
    });
}

int GIPSVEVolumeControl::GIPSVE_GetSpeakerVolume(unsigned int& volume) {
    volume = engine_.speakerVolume();
    return 0;
}

int GIPSVEVolumeControl::GIPSVE_SetChannelOutputVolumePan(int channel, float left, float right) {
    return onChannel(engine_, channel, [&](Channel& c) -> int {
        if (!(left >= 0.0f && left <= 1.0f && right >= 0.0f && right <= 1.0f)) {
            return media::kVeInvalidArgument;
        }
        c.setPan(left, right);
        return 0;
    });
}

int GIPSVEVolumeControl::GIPSVE_GetChannelOutputVolumePan(int channel, float& left, float& right) {
    return onChannel(engine_, channel, [&](Channel& c) {
        c.pan(left, right);
        return 0;
    });
}

int GIPSVEVolumeControl::GIPSVE_SetChannelOutputVolumeScaling(int channel, float scaling) {
    return onChannel(engine_, channel, [&](Channel& c) -> int {
        if (!(scaling >= 0.0f && scaling <= 10.0f)) {
            return media::kVeInvalidArgument;
        }
        c.setScaling(scaling);
        return 0;
    });
}

int GIPSVEVolumeControl::GIPSVE_GetChannelOutputVolumeScaling(int channel, float& scaling) {
    return onChannel(engine_, channel, [&](Channel& c) {
        scaling = c.scaling();
        return 0;
    });
}

int GIPSVEVolumeControl::GIPSVE_GetSpeechInputLevel(unsigned int& level) {
    level = engine_.inputLevel().level();
    return 0;
}

int GIPSVEVolumeControl::GIPSVE_GetSpeechOutputLevel(int channel, unsigned int& level) {
    return onChannel(engine_, channel, [&](Channel& c) {
        level = c.outputLevel().level();
        return 0;
    });
}

int GIPSVEVolumeControl::GIPSVE_GetMaxSpeechLevels(int channel, unsigned int& input,
                                                   unsigned int& output) {
    return onChannel(engine_, channel, [&](Channel& c) {
        input = c.inputLevel().maxLevel();
        output = c.outputLevel().maxLevel();
        return 0;
    });
}

// --- network

int GIPSVENetwork::GIPSVE_SetExternalTransport(int channel, bool enable,
                                               GIPS_transport* transport) {
    return onChannel(engine_, channel, [&](Channel& c) -> int {
        if (enable && transport == nullptr) {
            return media::kVeInvalidArgument;
        }
        if (!enable && c.isSending()) {
            c.stopSend();
        }
        c.setTransport(enable ? transport : nullptr);
        return 0;
    });
}

int GIPSVENetwork::GIPSVE_ReceivedRTPPacket(int channel, const void* data, unsigned int length) {
    return onChannel(engine_, channel, [&](Channel& c) {
        return c.receivedRtp(static_cast<const uint8_t*>(data), length, engine_.nowMs());
    });
}

int GIPSVENetwork::GIPSVE_ReceivedRTCPPacket(int channel, const void* data, unsigned int length) {
    return onChannel(engine_, channel, [&](Channel& c) {
        return c.receivedRtcp(static_cast<const uint8_t*>(data), length, engine_.ntpNow(),
                              engine_.nowMs());
    });
}

int GIPSVENetwork::GIPSVE_SetPacketTimeoutNotification(int channel, bool enable,
                                                       int timeoutSeconds) {
    return engine_.call([&] { return engine_.setPacketTimeout(channel, enable, timeoutSeconds); });
}

// --- files

int GIPSVEFile::GIPSVE_StartPlayingFileLocally(int channel, InStream* stream, int format,
                                               float volumeScaling, int startPointMs,
                                               int stopPointMs) {
    return onChannel(engine_, channel, [&](Channel& c) {
        return c.startFileLocally(stream, format, volumeScaling, startPointMs, stopPointMs);
    });
}

int GIPSVEFile::GIPSVE_StopPlayingFileLocally(int channel) {
    return onChannel(engine_, channel, [&](Channel& c) {
        c.stopFileLocally();
        return 0;
    });
}

int GIPSVEFile::GIPSVE_IsPlayingFileLocally(int channel) {
    auto c = engine_.channel(channel);
    return c && c->isPlayingFileLocally() ? 1 : 0;
}

int GIPSVEFile::GIPSVE_ScaleLocalFilePlayout(int channel, float scale) {
    return onChannel(engine_, channel, [&](Channel& c) { return c.scaleFileLocally(scale); });
}

int GIPSVEFile::GIPSVE_StartPlayingFileAsMicrophone(int channel, InStream* stream,
                                                    bool mixWithMicrophone, int format,
                                                    float volumeScaling) {
    return onChannel(engine_, channel, [&](Channel& c) {
        return c.startFileAsMicrophone(stream, mixWithMicrophone, format, volumeScaling);
    });
}

int GIPSVEFile::GIPSVE_StopPlayingFileAsMicrophone(int channel) {
    return onChannel(engine_, channel, [&](Channel& c) {
        c.stopFileAsMicrophone();
        return 0;
    });
}

int GIPSVEFile::GIPSVE_IsPlayingFileAsMicrophone(int channel) {
    auto c = engine_.channel(channel);
    return c && c->isPlayingFileAsMicrophone() ? 1 : 0;
}

int GIPSVEFile::GIPSVE_ScaleFileAsMicrophonePlayout(int channel, float scale) {
    return onChannel(engine_, channel, [&](Channel& c) { return c.scaleFileAsMicrophone(scale); });
}

int GIPSVEFile::GIPSVE_InitRTPToFileConversion(OutStream* out, unsigned int,
                                               GIPS_CodecInst* codec) {
    return engine_.call([&] { return engine_.initRtpToFile(out, codec); });
}

int GIPSVEFile::GIPSVE_StartRTPToFileConversion(int channel) {
    return engine_.call([&] { return engine_.startRtpToFile(channel); });
}

int GIPSVEFile::GIPSVE_StopRTPToFileConversion(int channel) {
    return engine_.call([&] { return engine_.stopRtpToFile(channel); });
}

int GIPSVEFile::GIPSVE_ConvertRTPToFile(int channel, char* data, unsigned int length,
                                        unsigned int) {
    return engine_.call([&] {
        return engine_.convertRtpToFile(channel, reinterpret_cast<const uint8_t*>(data), length);
    });
}

#pragma once
// The voice engine: the object a call's audio runs through, and the
// sub-interfaces its users obtain from it.
//
// Contract:
// - Every call returns 0 on success and -1 on failure (the getters of
//   interfaces return null); after a failure GIPSVE_LastError() on the base
//   interface gives the reason (VoiceEngineErrors.h). No call throws: every
//   entry point catches its own exceptions and reports them as an error.
// - Calls come from any thread (the users' service threads). The engine owns
//   its threads: a capture thread per capture device, a playout thread and a
//   send thread. The send thread encodes what the capture thread delivered
//   and calls each channel's external transport (GIPS_transport) with RTP
//   packets and RTCP reports; it also checks the packet time-outs and calls
//   the observer's CallbackOnError. Received packets are handed in from the
//   caller's (network) thread with GIPSVE_ReceivedRTPPacket/RTCPPacket.
// - Sub-interfaces are counted: GetInterface adds a reference, Release drops
//   it. GIPSVoiceEngine::Delete refuses while any reference is held (unless
//   told to ignore them).
// - Time: the engine counts its own media time in 10 ms frames. With its own
//   threads the frames follow os::Clock; an engine made with
//   EngineSettings::ownThreads false runs no threads and its owner moves it
//   on with impl().driveFrames() (tests, benchmarks).
//
// Usage:
//   GIPSVoiceEngine* ve = GIPSVoiceEngine::Create();
//   GIPSVEBase* base = GIPSVEBase::GIPSVE_GetInterface(ve);
//   base->GIPSVE_Init(0, 0, 0, false, 1);
//   int ch = base->GIPSVE_CreateChannel();
//   network->GIPSVE_SetExternalTransport(ch, true, &myTransport);
//   codec->GIPSVE_SetSendCodec(ch, pcmu);
//   base->GIPSVE_StartListen(ch); base->GIPSVE_StartPlayout(ch); base->GIPSVE_StartSend(ch);
//   ... base->GIPSVE_DeleteChannel(ch); base->GIPSVE_Terminate(); release every interface;
//   GIPSVoiceEngine::Delete(ve, false);

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace media {
class Engine;
struct EngineSettings;
}  // namespace media

// A codec as the engine lists it and as its users choose it.
struct GIPS_CodecInst {
    int pltype;       // RTP payload type
    char plname[32];  // name, NUL-terminated ("PCMU", "G729", "SPEEX", ...)
    int plfreq;       // sampling frequency in Hz
    int pacsize;      // samples per packet
    int channels;
    int rate;  // bits per second
};

// The user's side of a channel's network: the engine's send thread calls it
// with every RTP packet and RTCP report. Results: the bytes sent, or -1.
class GIPS_transport {
  public:
    virtual ~GIPS_transport() = default;
    virtual int SendPacket(int channel, const void* data, int length) = 0;
    virtual int SendRTCPPacket(int channel, const void* data, int length) = 0;
};

// A stream the engine reads a file from (on its own threads): the bytes
// read, 0 at the end, -1 on failure.
class InStream {
  public:
    virtual ~InStream() = default;
    virtual int Read(void* buffer, int length) = 0;
    virtual int Rewind() { return -1; }
};

// A stream the engine writes converted audio to.
class OutStream {
  public:
    virtual ~OutStream() = default;
    virtual bool Write(const void* data, int length) = 0;
    virtual int Rewind() { return -1; }
};

// Errors that concern the engine as a whole (channel -1) or one channel,
// among them the packet time-out (kVeReceivePacketTimeout) and the
// packets' return (kVePacketReceiptRestarted).
// Called on the engine's send thread.
class GIPSVoiceEngineObserver {
  public:
    virtual ~GIPSVoiceEngineObserver() = default;
    virtual void CallbackOnError(int errCode, int channel) = 0;
};

// A telephone event received on a channel (RFC 4733), once per event, on
// the thread that handed in the packet; `outOfBand` is true for events
// that came as event packets.
class GIPSVEDTMFCallback {
  public:
    virtual ~GIPSVEDTMFCallback() = default;
    virtual void OnDTMFEvent(short channel, short eventCode, bool outOfBand) = 0;
};

// Trace lines of the engine (see SetTraceCallback).
class GIPSTraceCallback {
  public:
    virtual ~GIPSTraceCallback() = default;
    virtual void Print(int level, const char* text, int length) = 0;
};

class GIPSVoiceEngine {
  public:
    // An engine with its own threads on os::Clock::shared().
    static GIPSVoiceEngine* Create();
    // An engine with the given settings (clock, threads, jitter buffer...).
    static GIPSVoiceEngine* Create(const media::EngineSettings& settings);
    // Deletes the engine and nulls the pointer; false (and the engine kept)
    // while interfaces are held, unless `ignoreRefCounters`.
    static bool Delete(GIPSVoiceEngine*& engine, bool ignoreRefCounters = false);

    // Trace lines go to this file (plain text; no packet contents, no
    // identities), appended; null stops the file.
    int SetEncryptedTraceFile(const char* fileName, bool addFileCounter = false);
    // Bit mask of trace levels kept.
    int SetTraceFilter(unsigned int filter);
    // Trace lines also go to `callback` (null removes it).
    int SetTraceCallback(GIPSTraceCallback* callback);

    media::Engine& impl() { return *impl_; }

    GIPSVoiceEngine(const GIPSVoiceEngine&) = delete;
    GIPSVoiceEngine& operator=(const GIPSVoiceEngine&) = delete;

    struct Interfaces;
    Interfaces& interfaces() { return *interfaces_; }

  private:
    explicit GIPSVoiceEngine(std::unique_ptr<media::Engine> impl);
    ~GIPSVoiceEngine();
    std::unique_ptr<media::Engine> impl_;
    std::unique_ptr<Interfaces> interfaces_;
};

// The part every sub-interface shares: the engine and the reference count.
// Each engine has one object of each sub-interface; GetInterface hands it
// out and counts, Release counts down (-1 when nothing was held).
class GIPSVEInterface {
  public:
    GIPSVEInterface(const GIPSVEInterface&) = delete;
    GIPSVEInterface& operator=(const GIPSVEInterface&) = delete;
    void addReference() { ++references_; }
    int references() const { return references_; }

  protected:
    explicit GIPSVEInterface(media::Engine& engine) : engine_(engine) {}
    ~GIPSVEInterface() = default;
    int releaseReference();
    media::Engine& engine_;

  private:
    std::atomic<int> references_{0};
};

// Defines the getter and release of a sub-interface.
#define ZELVO_VE_INTERFACE(Name)                        \
  public:                                               \
    static Name* GetInterface(GIPSVoiceEngine* engine); \
    int Release() {                                     \
        return releaseReference();                      \
    }                                                   \
    explicit Name(media::Engine& engine) : GIPSVEInterface(engine) {}

class GIPSVEBase : public GIPSVEInterface {
  public:
    static GIPSVEBase* GIPSVE_GetInterface(GIPSVoiceEngine* engine);
    int GIPSVE_Release() { return releaseReference(); }
    explicit GIPSVEBase(media::Engine& engine) : GIPSVEInterface(engine) {}

    // Opens the devices and starts the engine's threads. The licence dates
    // are not used; `externalAudio` true is refused (no external device);
    // `audioLayer` is kept for the caller's sake.
    int GIPSVE_Init(int month = 0, int day = 0, int year = 0, bool externalAudio = false,
                    int audioLayer = 1);
    int GIPSVE_Terminate();
    // Registers (remove false) or removes (remove true) the one observer.
    int GIPSVE_SetObserver(GIPSVoiceEngineObserver& observer, bool remove = false);
    int GIPSVE_GetVersion(char* buffer, int length);
    int GIPSVE_LastError();

    int GIPSVE_CreateChannel();
    int GIPSVE_DeleteChannel(int channel);
    int GIPSVE_StartListen(int channel);
    int GIPSVE_StopListen(int channel);
    int GIPSVE_StartPlayout(int channel);
    int GIPSVE_StopPlayout(int channel);
    int GIPSVE_StartSend(int channel);
    int GIPSVE_StopSend(int channel);
    // Conference mixing: a channel in conference sends, beside the
    // microphone, what the other conference channels receive (never what it
    // receives itself). With `includeCSRCs` its voice packets name the
    // sources heard in them (its own SSRC for the microphone, the others'
    // SSRCs) as CSRCs; with `includeVoiceLevel` also their levels (RFC 6465,
    // one-byte header extension, element id 1).
    int GIPSVE_SetConferenceStatus(int channel, bool enable, bool includeCSRCs = false,
                                   bool includeVoiceLevel = false);
    // The same as GIPSVENetwork's and GIPSVEFile's (one implementation each).
    int GIPSVE_SetPacketTimeoutNotification(int channel, bool enable, int timeoutSeconds);
    int GIPSVE_StartRTPToFileConversion(int channel);
    int GIPSVE_StopRTPToFileConversion(int channel);
};

class GIPSVEHardware : public GIPSVEInterface {
    ZELVO_VE_INTERFACE(GIPSVEHardware)
    // Chooses the devices by name: "null", "file:<path of a WAV>" (capture
    // reads it, playout writes it), "pulse" or "pulse:<server device>".
    // Takes effect at once when the engine runs; before Init, Init opens them.
    int GIPSVE_SetSoundDevices(const char* captureDevice, const char* playoutDevice);
    // The names of the chosen devices: the engine's own until others are chosen.
    int GIPSVE_GetSoundDevices(std::string& captureDevice, std::string& playoutDevice);
    // Closes and reopens the devices (after a route change).
    int GIPSVE_ResetSoundDevice();
};

class GIPSVECodec : public GIPSVEInterface {
    ZELVO_VE_INTERFACE(GIPSVECodec)
    int GIPSVE_NumOfCodecs();
    int GIPSVE_GetCodec(int index, GIPS_CodecInst& codec);
    int GIPSVE_SetSendCodec(int channel, const GIPS_CodecInst& codec);
    int GIPSVE_GetSendCodec(int channel, GIPS_CodecInst& codec);
    // Switching between two codecs by bandwidth is not offered (the codec it
    // switches to is not in the list): refused unless `enable` is false.
    int GIPSVE_SetSendCodecAuto(int channel, bool enable, int firstPayloadType,
                                int secondPayloadType);
    // The payload type the channel takes for a codec of the list (matched by
    // name, frequency and channels); -1 as the type stops receiving it.
    int GIPSVE_SetRecPayloadType(int channel, const GIPS_CodecInst& codec);
    // The codec of the last packet received.
    int GIPSVE_GetRecCodec(int channel, GIPS_CodecInst& codec);
    int GIPSVE_SetSendCNPayloadType(int channel, int type, int frequency);
    int GIPSVE_SetVADStatus(int channel, bool enable, int mode = 1, bool disableDTX = false);
    int GIPSVE_GetVADStatus(int channel, bool& enabled, int& mode, bool& disabledDTX);
};

class GIPSVEDTMF : public GIPSVEInterface {
    ZELVO_VE_INTERFACE(GIPSVEDTMF)
    // Sends event 0..15 on the channel: as event packets (outOfBand) or as a
    // tone in the sent audio.
    int GIPSVE_SendDTMF(int channel, int eventCode, bool outOfBand = true, int lengthMs = 160,
                        int attenuationDb = 10);
    // Plays the tone of event 0..15 to the speaker.
    int GIPSVE_PlayDTMFTone(int eventCode, int lengthMs = 200, int attenuationDb = 10);
    int GIPSVE_SetSendDTMFPayloadType(int channel, unsigned char type);
    // Events received on the channel go to `callback` (enable false stops).
    int GIPSVE_SetDTMFDetection(int channel, bool enable, GIPSVEDTMFCallback* callback);
};

// What a channel knows of its RTP session.
struct GIPS_CallStatistics {
    unsigned short fractionLost;        // of the packets received, in 1/256 (last interval)
    unsigned int cumulativeLost;        // packets received lost in all
    unsigned int extendedMax;           // highest sequence number received, extended
    unsigned int jitterSamples;         // interarrival jitter of the packets received
    int rttMs;                          // round trip from the peer's reports, -1 before one
    unsigned short remoteFractionLost;  // of our packets, as the peer reports, in 1/256
    unsigned int remoteCumulativeLost;
    unsigned int remoteJitterSamples;
    unsigned int packetsSent;
    unsigned int bytesSent;
    unsigned int packetsReceived;
    unsigned int bytesReceived;
};

class GIPSVERTP_RTCP : public GIPSVEInterface {
    ZELVO_VE_INTERFACE(GIPSVERTP_RTCP)
    int GIPSVE_SetRTCPStatus(int channel, bool enable);
    int GIPSVE_GetRTCPStatus(int channel, bool& enabled);
    int GIPSVE_SetLocalSSRC(int channel, unsigned int ssrc);
    int GIPSVE_GetLocalSSRC(int channel, unsigned int& ssrc);
    int GIPSVE_GetRemoteSSRC(int channel, unsigned int& ssrc);
    int GIPSVE_GetRTCPStatistics(int channel, GIPS_CallStatistics& stats);
};

class GIPSVEVQE : public GIPSVEInterface {
    ZELVO_VE_INTERFACE(GIPSVEVQE)
    // Gain control, noise suppression and echo control of the microphone;
    // the modes are those of VoiceProcessing.h (others are refused).
    int GIPSVE_SetAGCStatus(bool enable, int mode = 0);
    int GIPSVE_GetAGCStatus(bool& enabled, int& mode);
    int GIPSVE_SetNSStatus(bool enable, int mode = 0);
    int GIPSVE_GetNSStatus(bool& enabled, int& mode);
    int GIPSVE_SetECStatus(bool enable, int mode = 0, int aesMode = 0, int aesAttenuation = 28);
    int GIPSVE_GetECStatus(bool& enabled, int& mode);
};

class GIPSVEVolumeControl : public GIPSVEInterface {
    ZELVO_VE_INTERFACE(GIPSVEVolumeControl)
    int GIPSVE_SetInputMute(int channel, bool enable);
    int GIPSVE_GetInputMute(int channel, bool& enabled);
    // 0..255.
    int GIPSVE_SetMicVolume(unsigned int volume);
    int GIPSVE_GetMicVolume(unsigned int& volume);
    int GIPSVE_SetSpeakerVolume(unsigned int volume);
    int GIPSVE_GetSpeakerVolume(unsigned int& volume);
    // 0..1 each.
    int GIPSVE_SetChannelOutputVolumePan(int channel, float left, float right);
    int GIPSVE_GetChannelOutputVolumePan(int channel, float& left, float& right);
    // 0..10.
    int GIPSVE_SetChannelOutputVolumeScaling(int channel, float scaling);
    int GIPSVE_GetChannelOutputVolumeScaling(int channel, float& scaling);
    // Speech levels, 0 (silence) to 9 (near full scale) in steps of 5 dB
    // (LevelMeter.h), each of the last 100 ms: the microphone after
    // capture (with its gain and voice processing), and what a channel
    // plays out (received audio and files played locally, after scaling).
    int GIPSVE_GetSpeechInputLevel(unsigned int& level);
    int GIPSVE_GetSpeechOutputLevel(int channel, unsigned int& level);
    // The highest levels of a channel since it was made: of the microphone
    // while it sent (after its mute), and of its playout.
    int GIPSVE_GetMaxSpeechLevels(int channel, unsigned int& input, unsigned int& output);
};

class GIPSVENetwork : public GIPSVEInterface {
    ZELVO_VE_INTERFACE(GIPSVENetwork)
    // Sets (enable) or clears the channel's transport. Clearing is
    // synchronous: once it returns the transport is not called again.
    int GIPSVE_SetExternalTransport(int channel, bool enable, GIPS_transport* transport);
    int GIPSVE_ReceivedRTPPacket(int channel, const void* data, unsigned int length);
    int GIPSVE_ReceivedRTCPPacket(int channel, const void* data, unsigned int length);
    // While listening, no RTP for `timeoutSeconds` (1..150) reports
    // kVeReceivePacketTimeout on the channel; the next packet afterwards
    // reports kVePacketReceiptRestarted.
    int GIPSVE_SetPacketTimeoutNotification(int channel, bool enable, int timeoutSeconds);
};

// Sound files: formats 1 WAV (16-bit PCM), 2 compressed (AMR-NB files) and
// 8 (raw 16-bit PCM, 8 kHz), read from the caller's InStream on the
// engine's threads; scaling 0..10.
class GIPSVEFile : public GIPSVEInterface {
    ZELVO_VE_INTERFACE(GIPSVEFile)
    // Plays the stream to the speaker beside the channel's received audio
    // (playout must be started; listening is not needed), from
    // `startPointMs` into the sound to `stopPointMs` (0: to its end).
    int GIPSVE_StartPlayingFileLocally(int channel, InStream* stream, int format = 1,
                                       float volumeScaling = 1.0f, int startPointMs = 0,
                                       int stopPointMs = 0);
    int GIPSVE_StopPlayingFileLocally(int channel);
    int GIPSVE_IsPlayingFileLocally(int channel);
    int GIPSVE_ScaleLocalFilePlayout(int channel, float scale);
    // Sends the stream in place of (mix false) or beside (mix true) the microphone.
    int GIPSVE_StartPlayingFileAsMicrophone(int channel, InStream* stream, bool mixWithMicrophone,
                                            int format = 1, float volumeScaling = 1.0f);
    int GIPSVE_StopPlayingFileAsMicrophone(int channel);
    int GIPSVE_IsPlayingFileAsMicrophone(int channel);
    int GIPSVE_ScaleFileAsMicrophonePlayout(int channel, float scale);

    // Received packets of a channel that does not play in real time become
    // audio in `out`: 16-bit PCM at 8 kHz without a codec, "L16" at 8 or
    // 16 kHz, or "amr" (the AMR file format). Init prepares the conversion,
    // Start gives it to the channel, ConvertRTPToFile hands in each packet
    // (null data writes out what waits), Stop ends it. `reserved` is unused.
    int GIPSVE_InitRTPToFileConversion(OutStream* out, unsigned int reserved,
                                       GIPS_CodecInst* codec);
    int GIPSVE_StartRTPToFileConversion(int channel);
    int GIPSVE_StopRTPToFileConversion(int channel);
    int GIPSVE_ConvertRTPToFile(int channel, char* data, unsigned int length, unsigned int time);
};

#undef ZELVO_VE_INTERFACE

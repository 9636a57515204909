#pragma once
// The video engine: channels that send and receive video over a transport
// the user supplies, the codecs of the codec table, cameras, local and
// remote renderers, recording, RTCP, and filters of captured and decoded
// frames.
//
// Contract:
// - Every call returns 0 on success and -1 on failure (counts and new
//   channel numbers are results of their own); after a failure
//   GIPSVideo_GetLastError() gives the reason (the kVideoError constants).
//   No call throws.
// - Calls come from any thread. The engine owns its capture thread: while
//   it runs (GIPSVideo_Run) and a camera is selected, that thread takes each
//   picture, passes it through the capture filter and the local renderer,
//   encodes it for every sending channel and calls the channel's
//   GIPS_transport; it also sends the channels' RTCP reports. Received
//   packets are handed in with GIPSVideo_ReceivedRTPPacket/RTCPPacket and
//   decoded, filtered and rendered on the thread that hands them in; a
//   picture of a channel made with a voice channel waits, while the engine
//   runs, until the audio of its instant plays (at most a second, placed by
//   both streams' sender reports) and is then rendered by the capture
//   thread or the next call that hands in packets.
// - Registration of a callback object (transport, channel callback, engine
//   callback, filters, renderers) is synchronous: once the call that
//   replaces or removes it has returned, the object is not called again (a
//   call under way on another thread is waited for; a callback may replace
//   its own registration).
// - Time: media time comes from the settings' clock, or from the voice
//   engine given to GIPSVideo_Init, so that both engines stamp their RTP and
//   RTCP on one clock (lip sync). An engine made with ownThreads false runs
//   no thread; its owner moves it on with impl().driveFrames() (tests,
//   benchmarks).
//
// Usage:
//   GIPSVideoEngine* ve = GetNewVideoEngine();
//   ve->GIPSVideo_Init(nullptr, 0, 0, 0);
//   int ch = ve->GIPSVideo_CreateChannel(-1);
//   ve->GIPSVideo_SetSendTransport(ch, &myTransport);
//   ve->GIPSVideo_SetSendCodec(ch, codec, false);
//   ve->GIPSVideo_SetCaptureDeviceId(id, strlen(id));
//   ve->GIPSVideo_StartSend(ch); ve->GIPSVideo_Run();

#include <cstdint>
#include <memory>

#include "platform/media/VoiceEngine.h"

namespace media::video {
class Engine;
struct EngineSettings;
}  // namespace media::video

// Error codes of GIPSVideo_GetLastError.
enum {
    kVideoErrorNone = 0,
    kVideoErrorNotInitialised = 12000,
    kVideoErrorBadArgument = 12001,
    kVideoErrorNoChannel = 12002,
    kVideoErrorNoCodec = 12003,
    kVideoErrorCodecRefused = 12004,
    kVideoErrorNoCamera = 12005,
    kVideoErrorCameraFailed = 12006,
    kVideoErrorFile = 12007,
    kVideoErrorTooManyChannels = 12008,
    kVideoErrorNotSending = 12009,
    kVideoErrorInternal = 12010,
    kVideoErrorRtcpAlreadyOn = 12090,
    kVideoErrorAlreadyRunning = 12105,
    kVideoErrorNotRunning = 12106,
};

// Frame formats of renderers and of frames handed in.
enum GIPSVideoType {
    kGIPSVideoI420 = 0,
};

// A codec as the engine lists it and as its users choose it.
struct GIPSVideo_CodecInst {
    unsigned char pltype;
    char plname[32];
    int bitRate;     // kbit/s
    int maxBitRate;  // kbit/s
    unsigned char frameRate;
    unsigned short height;
    unsigned short width;
    signed char quality;
    unsigned char level;
    signed char codecSpecific;
    unsigned char configParameterSize;  // bytes used of configParameters
    unsigned char configParameters[128];
};

// What one side of a channel's RTP session shows.
struct GIPSVideo_CallStatistics {
    unsigned short fractionLost;  // in 1/256, last report interval
    unsigned int cumulativeLost;
    unsigned int extendedMax;
    unsigned int jitterSamples;  // 90 kHz units
    int rttMs;                   // -1 before a round trip is known
    int bytesSent;
    int packetsSent;
    int bytesReceived;
    int packetsReceived;
};

// Frame counters of a channel.
struct GIPSVideo_FrameStatistics {
    int framesCaptured;
    int framesEncoded;
    int keyFramesEncoded;
    int framesDecoded;
    int keyFramesDecoded;
    int framesRendered;
    int framesLost;  // frames the receiver could not decode (loss)
};

struct GIPSCameraCapability {
    int width;
    int height;
    int maxFPS;
    int videoType;  // GIPSVideoType
};

// The channel's events: incoming and sent rates (frames per second, kbit/s),
// the codec of what arrives (payload type, width, height), contributing
// sources, and the peer's key frame requests. Called on the engine's threads.
class GIPSVideoChannelCallback {
  public:
    virtual ~GIPSVideoChannelCallback() = default;
    virtual void IncomingRate(int channel, int frameRate, int bitRateKbps) = 0;
    virtual void IncomingCodecChanged(int channel, int payloadType, int width, int height) = 0;
    virtual void IncomingCSRCChanged(int channel, unsigned int csrc, bool added) = 0;
    virtual void RequestNewKeyFrame(int channel) = 0;
    virtual void SendRate(int channel, int frameRate, int bitRateKbps) = 0;
};

// Engine-wide alarms, on the capture thread: performance (1 when encoding
// cannot keep up), brightness (0 normal, 1 dark, 2 bright, while enabled),
// the capture rate once a second, motion (0..255) and no picture (true when
// the camera stopped delivering, false when it delivers again).
class GIPSVideoCallback {
  public:
    virtual ~GIPSVideoCallback() = default;
    virtual void PerformanceAlarm(int alarm) = 0;
    virtual void BrightnessAlarm(int alarm) = 0;
    virtual void LocalFrameRate(int frameRate) = 0;
    virtual void MotionUpdate(unsigned char motion) = 0;
    virtual void NoPictureAlarm(bool noPicture) = 0;
};

// A filter of I420 pictures, changed in place: the size in bytes, the
// planes, the picture's RTP timestamp. Its result is ignored by the engine
// except that -1 drops the picture.
class GIPSEffectFilter {
  public:
    virtual ~GIPSEffectFilter() = default;
    virtual int Transform(int size, unsigned char* frame, unsigned int timestamp) = 0;
};

// A renderer that takes the pictures itself: the size (width, height,
// number of streams: 1) before the first picture and on every change, then
// each picture (its bytes in the renderer's format, their length, its RTP
// timestamp).
class GIPSVideoRenderCallback {
  public:
    virtual ~GIPSVideoRenderCallback() = default;
    virtual int FrameSizeChange(int width, int height, int numberOfStreams) = 0;
    virtual int DeliverFrame(unsigned char* buffer, int length, unsigned int timestamp) = 0;
};

class GIPSVideoEngine {
  public:
    explicit GIPSVideoEngine(const media::video::EngineSettings& settings);
    ~GIPSVideoEngine();
    GIPSVideoEngine(const GIPSVideoEngine&) = delete;
    GIPSVideoEngine& operator=(const GIPSVideoEngine&) = delete;

    media::video::Engine& impl() { return *impl_; }

    // --- life
    // `voiceEngine` (may be null) lends its clock; the other values are unused.
    int GIPSVideo_Init(GIPSVoiceEngine* voiceEngine, int month, int day, int year);
    int GIPSVideo_InitThreadContext();
    int GIPSVideo_GetVersion(char* buffer, int length);
    int GIPSVideo_GetLastError();
    // Starts capture and processing; refused (12105) while running.
    int GIPSVideo_Run();
    // Refused (12106) while stopped.
    int GIPSVideo_Stop();
    int GIPSVideo_Terminate();
    // 0 keeps the picture's aspect, 1 stretches it to the view.
    int GIPSVideo_SetStretchMode(int mode);
    int GIPSVideo_MirrorLocalPreview(bool enable);

    // --- trace
    int GIPSVideo_SetTraceFilter(unsigned int filter);
    // Trace lines are appended to this file (null stops it).
    int GIPSVideo_SetTraceFileName(const char* fileName);
    int GIPSVideo_SetTraceCallback(GIPSTraceCallback* callback);

    // --- channels and codecs
    // A new channel, lip-synced with the voice engine's channel
    // `audioChannel` (-1: none); its number, or -1.
    int GIPSVideo_CreateChannel(int audioChannel);
    int GIPSVideo_DeleteChannel(int channel);
    int GIPSVideo_GetNofCodecs();
    int GIPSVideo_GetCodec(int index, GIPSVideo_CodecInst& codec);
    int GIPSVideo_SetSendCodec(int channel, const GIPSVideo_CodecInst& codec, bool conference);
    int GIPSVideo_GetSendCodec(int channel, GIPSVideo_CodecInst& codec);
    // The payload type the channel decodes with the named codec.
    int GIPSVideo_SetReceiveCodec(int channel, const GIPSVideo_CodecInst& codec, bool conference);
    // The codec of what the channel last received.
    int GIPSVideo_GetReceiveCodec(int channel, GIPSVideo_CodecInst& codec);

    // --- cameras: a V4L2 camera where one exists, the moving test pattern
    // otherwise, and the video files of the settings.
    // Writes the display name into the first buffer and the unique
    // identifier into the second; -1 when no camera has the index.
    int GIPSVideo_GetCaptureDeviceId(int index, char* name, int nameSize, char* uniqueId,
                                     int idSize);
    // Null releases the camera; otherwise the camera of the display name.
    int GIPSVideo_SetCaptureDevice(const char* name, int length);
    int GIPSVideo_SetCaptureDeviceId(const char* uniqueId, int length);
    int GIPSVideo_GetCaptureCapabilities(int index, GIPSCameraCapability& capability);
    // The capability `index` of the camera of the identifier (`length` bytes).
    int GIPSVideo_GetCaptureCapabilities(const char* uniqueId, int length, int index,
                                         GIPSCameraCapability& capability);
    // 0, 1, 2, 3: the captured pictures are turned by 0, 90, 180, 270 degrees.
    int GIPSVideo_SetRotation(int rotation);
    int GIPSVideo_EnableBrightnessAlarm(bool enable);
    // A picture captured outside the engine (I420, width, height), sent as
    // if the camera had taken it; `timestamp` 0 stamps it now.
    int GIPSVideo_IncomingCapturedFrame(int videoType, const unsigned char* frame, int width,
                                        int height, unsigned int timestamp, int reserved);
    // A copy of the camera's latest picture (I420, as the preview shows it
    // before mirroring); kVideoErrorNoCamera before the first one or once
    // the camera is released. `width`, `height` and `length` describe the
    // copy, which the caller frees with delete[].
    int GIPSVideo_GetCameraSnapshot(unsigned char*& data, int& length, int& width, int& height);

    // --- send, render and files
    // Largest RTP packet the channel sends (bytes, 100..1500).
    int GIPSVideo_SetMTU(int channel, int mtu);
    int GIPSVideo_StartSend(int channel);
    int GIPSVideo_StopSend(int channel);
    int GIPSVideo_StartRender(int channel);
    int GIPSVideo_StopRender(int channel);
    // Writes what the channel receives, re-encoded with `codec`, to an IVF
    // file; `fileFormat` 3 is IVF (the only one). `overwrite` false refuses
    // an existing file.
    int GIPSVideo_StartRecording(int channel, const char* fileName,
                                 const GIPSVideo_CodecInst& codec, int fileFormat, bool overwrite);
    int GIPSVideo_StopRecording(int channel);
    // The same for the camera's pictures; null codec: the send default.
    int GIPSVideo_StartRecordingCamera(const char* fileName, const GIPSVideo_CodecInst* codec,
                                       bool overwrite);
    int GIPSVideo_StopRecordingCamera();

    // --- RTP and RTCP
    int GIPSVideo_ReceivedRTPPacket(int channel, const void* data, int length);
    int GIPSVideo_ReceivedRTCPPacket(int channel, const void* data, int length);
    // Mode 0 off, 1 on (compound RTCP every second); enabling twice is 12090.
    int GIPSVideo_EnableRTCP(int channel, int mode);
    // Picture loss indications: sent when a loss stops decoding (again,
    // with back-off, until a key frame decodes), answered with a key frame.
    int GIPSVideo_EnablePLI(int channel, bool enable);
    // Full intra requests, for a peer that offers them: sent in place of
    // PLIs when those are off. A FIR received is always answered with a
    // key frame.
    int GIPSVideo_EnableFIR(int channel, bool enable);
    // Generic NACKs: the sender keeps its last packets and sends again those
    // that the peer reports missing.
    int GIPSVideo_EnableNACK(int channel, bool enable);
    // Bit-rate requests of the peer (TMMBR) are obeyed and answered (TMMBN).
    int GIPSVideo_EnableTMMBR(int channel, bool enable);
    // `received`: what this end receives (with the round trip of our
    // reports); `sent`: what the peer reports of our stream.
    int GIPSVideo_RTCPStat(int channel, GIPSVideo_CallStatistics& received,
                           GIPSVideo_CallStatistics& sent);
    int GIPSVideo_GetFrameStatistics(int channel, GIPSVideo_FrameStatistics& statistics);

    // --- callbacks (null removes)
    int GIPSVideo_SetSendTransport(int channel, GIPS_transport* transport);
    int GIPSVideo_SetChannelCallback(int channel, GIPSVideoChannelCallback* callback);
    int GIPSVideo_SetCallback(GIPSVideoCallback* callback);
    // The decoded pictures of the channel pass `filter` before rendering.
    int GIPSVideo_RegisterRenderCallback(int channel, GIPSEffectFilter* filter);
    // Every captured picture passes `filter` before it is encoded.
    int GIPSVideo_RegisterCaptureCallback(GIPSEffectFilter* filter);

    // --- renderers: a view (a ui::VideoRenderView*) or a render callback
    int GIPSVideo_AddLocalRenderer(void* view);
    int GIPSVideo_AddLocalRenderer(int videoType, GIPSVideoRenderCallback* callback);
    int GIPSVideo_AddRemoteRenderer(int channel, void* view);
    int GIPSVideo_AddRemoteRenderer(int channel, int videoType, GIPSVideoRenderCallback* callback,
                                    int left, int top);

  private:
    std::unique_ptr<media::video::Engine> impl_;
};

// A new engine with the process's default settings (see
// media::video::setDefaultEngineSettings); null when it cannot be made.
GIPSVideoEngine* GetNewVideoEngine();

#pragma once
// IZCoreVideo::Engine: the calling SDK's interface to video (channels over
// a transport the caller supplies, codecs, cameras, local and remote
// rendering, recording, RTCP and statistics, alarms and frame filters),
// and the process-wide engine behind GetZCoreVideoEngine.
//
// Contract:
// - One engine exists in the process. GetZCoreVideoEngine creates it on
//   first use and counts a reference; DeleteZCoreVideoEngine gives one
//   back. The engine stays for the rest of the process, with everything it
//   holds, when the count returns to zero.
// - Every int result is 0 on success and the video engine's failure value
//   (-1) otherwise; GetLastError then gives the reason.
// - Operations may be called from any thread. The callback objects are
//   called on the video engine's threads and must be safe to call from any
//   thread; the engine keeps a pointer to them (never owns them) until
//   they are replaced or removed, and once the replacing or removing call
//   has returned they are not called again.
// - The snapshot operations always throw zcl::exception.

#include <cstdint>

namespace IZCoreVideo {

struct CodecInst {
    uint8_t pltype;
    char plname[32];
    int32_t bitRate;
    int32_t maxBitRate;
    int8_t level;  // handed to the engine when the codec is set; not filled when read back
    uint8_t frameRate;
    uint16_t height;
    uint16_t width;
    int8_t quality;
    int8_t codecSpecific;
    uint8_t configParameterSize;  // bytes used of configParameters
    uint8_t configParameters[64];
};

struct CallStatistics {
    uint16_t fractionLost;
    uint32_t cumulativeLost;
    uint32_t extendedMax;
    uint32_t jitterSamples;
    int32_t rttMs;
    int32_t bytesSent;
    int32_t packetsSent;
    int32_t bytesReceived;
    int32_t packetsReceived;
};

// Frame counters of a channel: captured, encoded, key frames encoded,
// decoded, key frames decoded, rendered, lost.
struct FrameStatistics {
    int32_t counters[7];
};

// Width, height, maximum frame rate, frame format.
struct CameraCapability {
    int32_t values[4];
};

struct WindowPlacement {
    int32_t zOrder;
    float left;
    float top;
    float right;
    float bottom;
};

// A renderer that draws into a view of the platform (a ui::VideoRenderView).
struct RectInfo {
    void* hWnd;  // null: no view
    WindowPlacement window_;
};

// A frame-format code of the video engine (0: I420), passed through.
typedef int VideoType;

class RenderCallback;

// A renderer that receives the frames itself.
struct RenderCallbackInfo {
    VideoType format;
    RenderCallback* callback;  // null: no renderer
};

enum DeviceRotation : int {
    kRotation0 = 0,
    kRotation90 = 1,
    kRotation180 = 2,
    kRotation270 = 3,
};

// Records of the operations that are not supported.
struct VideoPicture {
    uint8_t* data;
    int32_t length;
    int32_t width;
    int32_t height;
};
struct Yuv420Image {
    uint8_t* planes[3];
    int32_t strides[3];
    int32_t width;
    int32_t height;
};

class Callback {
  public:
    virtual void PerformanceAlarm(int alarm) = 0;
    virtual void BrightnessAlarm(int alarm) = 0;
    virtual void LocalFrameRate(int frameRate) = 0;
    virtual void NoPictureAlarm(bool noPicture) = 0;
    virtual ~Callback() = default;
};

class ChannelCallback {
  public:
    virtual void IncomingRate(int channel, int frameRate, int bitRate) = 0;
    virtual void IncomingCodecChanged(int channel, int payloadType, int width, int height) = 0;
    virtual void IncomingCSRCChanged(int channel, unsigned int csrc, bool added) = 0;
    virtual void CodecConfigParameters(int channel, const unsigned char* parameters, int size) = 0;
    virtual void RequestNewKeyFrame(int channel) = 0;
    virtual void SendRate(int channel, int frameRate, int bitRate) = 0;
    virtual ~ChannelCallback() = default;
};

class RenderCallback {
  public:
    virtual int FrameSizeChange(int width, int height, int numberOfStreams) = 0;
    virtual int DeliverFrame(unsigned char* buffer, int length) = 0;
    virtual ~RenderCallback() = default;
};

class CaptureFilter {
  public:
    virtual int Transform(int size, unsigned char* frame) = 0;
    virtual int Transform(Yuv420Image* image) = 0;
    virtual ~CaptureFilter() = default;
};

class RenderFilter {
  public:
    virtual int Transform(int size, unsigned char* frame) = 0;
    virtual int Transform(Yuv420Image* image) = 0;
    virtual ~RenderFilter() = default;
};

class Transport {
  public:
    virtual int SendPacket(int channel, const void* data, int length) = 0;
    virtual int SendRTCPPacket(int channel, const void* data, int length) = 0;
    virtual ~Transport() = default;
};

class TraceCallback {
  public:
    virtual void Print(const char* text, int length) = 0;
    virtual ~TraceCallback() = default;
};

class Engine {
  public:
    virtual ~Engine() = default;

    virtual int GetLastError() = 0;
    virtual int InitThreadContext() = 0;
    virtual int SetTraceCallback(TraceCallback* callback) = 0;
    virtual int CreateChannel(int audioChannel) = 0;
    virtual int DeleteChannel(int channel) = 0;
    virtual int GetCodec(int index, CodecInst* codec) = 0;
    virtual int GetNofCodecs() = 0;
    virtual int SetSendCodec(int channel, CodecInst* codec, bool conference) = 0;
    virtual int GetSendCodec(int channel, CodecInst* codec) = 0;
    virtual int SetReceiveCodec(int channel, CodecInst* codec) = 0;
    virtual int GetReceiveCodec(int channel, CodecInst* codec) = 0;
    virtual int GetCaptureDevice(int index, char* uniqueId, int idSize, char* name,
                                 int nameSize) = 0;
    virtual int SetCaptureDevice(const char* uniqueId, int length) = 0;
    virtual int GetCaptureCapabilities(int index, CameraCapability* capability) = 0;
    virtual int GetCaptureCapabilities(const char* uniqueId, int length, int index,
                                       CameraCapability* capability) = 0;
    virtual int StartRecording(int channel, const char* fileName, CodecInst* codec) = 0;
    virtual int StopRecording(int channel) = 0;
    virtual int StartRecordingCamera(const char* fileName, CodecInst* codec) = 0;
    virtual int StopRecordingCamera() = 0;
    virtual int StartRender(int channel) = 0;
    virtual int StartSend(int channel) = 0;
    virtual int StopRender(int channel) = 0;
    virtual int StopSend(int channel) = 0;
    virtual int GetFrameStatistics(int channel, FrameStatistics* statistics) = 0;
    virtual int EnableRTCP(int channel, int mode) = 0;
    virtual int RTCPStat(int channel, CallStatistics* statistics) = 0;
    virtual int SetSendTransport(int channel, Transport* transport) = 0;
    virtual int ReceivedRTPPacket(int channel, const void* data, int length) = 0;
    virtual int ReceivedRTCPPacket(int channel, const void* data, int length) = 0;
    virtual int SetCallback(Callback* callback) = 0;
    virtual int SetChannelCallback(int channel, ChannelCallback* callback) = 0;
    virtual int RegisterRenderCallback(int channel, RenderFilter* filter) = 0;
    virtual int RegisterCaptureCallback(CaptureFilter* filter) = 0;
    virtual int EnableBrightnessAlarm(bool enable) = 0;
    virtual int SetVoiceEngine(void* voiceEngine) = 0;
    virtual int SetAudioChannel(int videoChannel, int audioChannel) = 0;
    virtual int Run() = 0;
    virtual int Stop() = 0;
    virtual int AddLocalRenderer(RectInfo& info) = 0;
    virtual int AddRemoteRenderer(int channel, RectInfo& info) = 0;
    virtual int AddLocalRenderer(RenderCallbackInfo& info) = 0;
    virtual int AddRemoteRenderer(int channel, RenderCallbackInfo& info) = 0;
    virtual int RemoveLocalRenderer() = 0;
    virtual int RemoveRemoteRenderer(int channel) = 0;
    virtual int OnPaint(void* context) = 0;
    virtual int OnSize(void* context) = 0;
    virtual int OnDisplayMode() = 0;
    virtual int ChangeRectInfo(int channel, RectInfo& from, RectInfo& to) = 0;
    virtual int EnableMixingRender(bool enable) = 0;
    virtual int IncomingCapturedFrame(VideoType type, unsigned char* frame, int width,
                                      int height) = 0;
    virtual int GetSnapshotCamera(VideoPicture& picture) = 0;
    virtual int GetSnapshot(int channel, VideoPicture& picture) = 0;
    virtual int FreePicture(const VideoPicture& picture) = 0;
    virtual void SetDeviceRotation(DeviceRotation rotation) = 0;
};

}  // namespace IZCoreVideo

// The shared engine with one more reference; throws zcl::exception when the
// engine cannot be built (a later call tries again).
IZCoreVideo::Engine* GetZCoreVideoEngine();
// Gives one reference back; the argument is not looked at.
void DeleteZCoreVideoEngine(IZCoreVideo::Engine* engine);

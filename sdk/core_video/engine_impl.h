#pragma once
// cv::ZCoreVideo::engine_impl: IZCoreVideo::Engine over the video engine
// (platform/media/video/engine). It turns each operation into calls of the
// video engine: codec records in both directions, counted camera
// selections, the packet size before sending, the RTCP features, the
// statistics, the trace set-up from the preferences, and the adapters that
// carry the video engine's callbacks to the caller's objects.
//
// Threads: operations come from any thread. engine_mutex_ (recursive)
// serialises Run, Stop, the camera selection and the renderer,
// channel-callback, render-filter and transport registrations;
// callback_mutex_ the alarm callback and the capture filter. The adapters
// are called on the video engine's threads and forward without locking.
//
// Adapter lifetime: the video engine's registrations are synchronous (a
// replaced object is not called once the replacing call has returned), so
// an adapter is freed only after the call that unregistered it; the
// destructor unregisters every adapter before freeing it.

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/media/video/engine/VideoEngine.h"
#include "sdk/core_video/IZCoreVideo.h"
#include "sdk/zcl/sys/mutex.h"

namespace cv {
namespace ZCoreVideo {

class core_video_trace_callback;
class core_video_transport;
class core_video_channel_callback;
class core_video_callback;
class core_video_capture_filter;
class core_video_render_filter;
class core_video_renderer;

// Makes the video engine; null when it cannot be made.
using kit_factory = std::function<GIPSVideoEngine*()>;

class engine_impl : public IZCoreVideo::Engine {
  public:
    // Throws zcl::exception "GetNewVideoEngine falied" or "video Init() falied".
    explicit engine_impl(const kit_factory& factory);
    ~engine_impl() override;

    int GetLastError() override;
    int InitThreadContext() override;
    int SetTraceCallback(IZCoreVideo::TraceCallback* callback) override;
    int CreateChannel(int audioChannel) override;
    int DeleteChannel(int channel) override;
    int GetCodec(int index, IZCoreVideo::CodecInst* codec) override;
    int GetNofCodecs() override;
    int SetSendCodec(int channel, IZCoreVideo::CodecInst* codec, bool conference) override;
    int GetSendCodec(int channel, IZCoreVideo::CodecInst* codec) override;
    int SetReceiveCodec(int channel, IZCoreVideo::CodecInst* codec) override;
    int GetReceiveCodec(int channel, IZCoreVideo::CodecInst* codec) override;
    int GetCaptureDevice(int index, char* uniqueId, int idSize, char* name, int nameSize) override;
    int SetCaptureDevice(const char* uniqueId, int length) override;
    int GetCaptureCapabilities(int index, IZCoreVideo::CameraCapability* capability) override;
    int GetCaptureCapabilities(const char* uniqueId, int length, int index,
                               IZCoreVideo::CameraCapability* capability) override;
    int StartRecording(int channel, const char* fileName, IZCoreVideo::CodecInst* codec) override;
    int StopRecording(int channel) override;
    int StartRecordingCamera(const char* fileName, IZCoreVideo::CodecInst* codec) override;
    int StopRecordingCamera() override;
    int StartRender(int channel) override;
    int StartSend(int channel) override;
    int StopRender(int channel) override;
    int StopSend(int channel) override;
    int GetFrameStatistics(int channel, IZCoreVideo::FrameStatistics* statistics) override;
    int EnableRTCP(int channel, int mode) override;
    int RTCPStat(int channel, IZCoreVideo::CallStatistics* statistics) override;
    int SetSendTransport(int channel, IZCoreVideo::Transport* transport) override;
    int ReceivedRTPPacket(int channel, const void* data, int length) override;
    int ReceivedRTCPPacket(int channel, const void* data, int length) override;
    int SetCallback(IZCoreVideo::Callback* callback) override;
    int SetChannelCallback(int channel, IZCoreVideo::ChannelCallback* callback) override;
    int RegisterRenderCallback(int channel, IZCoreVideo::RenderFilter* filter) override;
    int RegisterCaptureCallback(IZCoreVideo::CaptureFilter* filter) override;
    int EnableBrightnessAlarm(bool enable) override;
    int SetVoiceEngine(void* voiceEngine) override;
    int SetAudioChannel(int videoChannel, int audioChannel) override;
    int Run() override;
    int Stop() override;
    int AddLocalRenderer(IZCoreVideo::RectInfo& info) override;
    int AddRemoteRenderer(int channel, IZCoreVideo::RectInfo& info) override;
    int AddLocalRenderer(IZCoreVideo::RenderCallbackInfo& info) override;
    int AddRemoteRenderer(int channel, IZCoreVideo::RenderCallbackInfo& info) override;
    int RemoveLocalRenderer() override;
    int RemoveRemoteRenderer(int channel) override;
    int OnPaint(void* context) override;
    int OnSize(void* context) override;
    int OnDisplayMode() override;
    int ChangeRectInfo(int channel, IZCoreVideo::RectInfo& from,
                       IZCoreVideo::RectInfo& to) override;
    int EnableMixingRender(bool enable) override;
    int IncomingCapturedFrame(IZCoreVideo::VideoType type, unsigned char* frame, int width,
                              int height) override;
    int GetSnapshotCamera(IZCoreVideo::VideoPicture& picture) override;
    int GetSnapshot(int channel, IZCoreVideo::VideoPicture& picture) override;
    int FreePicture(const IZCoreVideo::VideoPicture& picture) override;
    void SetDeviceRotation(IZCoreVideo::DeviceRotation rotation) override;

    int Init();
    int Terminate();

    // What the tests look at.
    GIPSVideoEngine& kit() { return *kit_; }
    int capture_device_count() const { return capture_device_count_; }
    const std::string& capture_device_name() const { return capture_device_name_; }

  private:
    std::unique_ptr<GIPSVideoEngine> kit_;
    bool running_ = false;
    zcl::sys::mutex engine_mutex_;
    zcl::sys::mutex callback_mutex_;
    std::string capture_device_name_;
    int capture_device_count_ = 0;
    std::unique_ptr<core_video_trace_callback> trace_;

    std::map<int, std::shared_ptr<core_video_renderer>> renderers_;
    std::map<int, std::shared_ptr<core_video_channel_callback>> channel_callbacks_;
    std::map<int, std::shared_ptr<core_video_render_filter>> render_filters_;
    std::map<int, std::shared_ptr<core_video_transport>> transports_;
    std::shared_ptr<core_video_renderer> local_renderer_;
    std::unique_ptr<core_video_callback> callback_;
    std::unique_ptr<core_video_capture_filter> capture_filter_;
};

// Codec records between the SDK and the video engine. The configuration
// parameters are copied by their size (configParameterSize bytes, at most
// the smaller field), as they are binary.
void corevideo_to_gips_codec(const IZCoreVideo::CodecInst& from, GIPSVideo_CodecInst& to);
void gips_to_corevideo_codec(const GIPSVideo_CodecInst& from, IZCoreVideo::CodecInst& to);

// The factory the shared engine uses (GetNewVideoEngine unless replaced).
void set_kit_factory(kit_factory factory);
// The references of the shared engine handed out and not given back.
int registry_reference_count();
// Destroys the shared engine when no reference to it is out, so that the
// next GetZCoreVideoEngine builds one afresh with the factory of the time
// (tests start each case so); false, and nothing done, while one is out.
bool discard_unreferenced_engine();

}  // namespace ZCoreVideo
}  // namespace cv

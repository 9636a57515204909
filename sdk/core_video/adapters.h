#pragma once
// The adapters through which the video engine's callbacks reach the
// caller's objects. Each holds the caller's object (never owned) and
// forwards without locking, copying or logging; they are called on the
// video engine's threads.

#include "platform/media/video/engine/VideoEngine.h"
#include "sdk/core_video/IZCoreVideo.h"

namespace cv {
namespace ZCoreVideo {

class core_video_trace_callback : public GIPSTraceCallback {
  public:
    explicit core_video_trace_callback(IZCoreVideo::TraceCallback* target) : target_(target) {}
    // To the caller's callback; without one, to the SDK log at status
    // level, except the engine's load and unsupported-call lines.
    void Print(int level, const char* text, int length) override;

  private:
    IZCoreVideo::TraceCallback* target_;
};

class core_video_transport : public GIPS_transport {
  public:
    explicit core_video_transport(IZCoreVideo::Transport* target) : target_(target) {}
    int SendPacket(int channel, const void* data, int length) override {
        return target_->SendPacket(channel, data, length);
    }
    int SendRTCPPacket(int channel, const void* data, int length) override {
        return target_->SendRTCPPacket(channel, data, length);
    }

  private:
    IZCoreVideo::Transport* target_;
};

class core_video_channel_callback : public GIPSVideoChannelCallback {
  public:
    explicit core_video_channel_callback(IZCoreVideo::ChannelCallback* target) : target_(target) {}
    void IncomingRate(int channel, int frameRate, int bitRate) override {
        target_->IncomingRate(channel, frameRate, bitRate);
    }
    void IncomingCodecChanged(int channel, int payloadType, int width, int height) override {
        target_->IncomingCodecChanged(channel, payloadType, width, height);
    }
    void IncomingCSRCChanged(int channel, unsigned int csrc, bool added) override {
        target_->IncomingCSRCChanged(channel, csrc, added);
    }
    void RequestNewKeyFrame(int channel) override { target_->RequestNewKeyFrame(channel); }
    void SendRate(int channel, int frameRate, int bitRate) override {
        target_->SendRate(channel, frameRate, bitRate);
    }

  private:
    IZCoreVideo::ChannelCallback* target_;
};

class core_video_callback : public GIPSVideoCallback {
  public:
    explicit core_video_callback(IZCoreVideo::Callback* target) : target_(target) {}
    void PerformanceAlarm(int alarm) override { target_->PerformanceAlarm(alarm); }
    void BrightnessAlarm(int alarm) override { target_->BrightnessAlarm(alarm); }
    void LocalFrameRate(int frameRate) override { target_->LocalFrameRate(frameRate); }
    // Motion reaches no caller.
    void MotionUpdate(unsigned char) override {}
    void NoPictureAlarm(bool noPicture) override { target_->NoPictureAlarm(noPicture); }

  private:
    IZCoreVideo::Callback* target_;
};

// The capture and render filters: the size and the bytes go on, the
// timestamp is dropped.
template <class Filter>
class core_video_filter : public GIPSEffectFilter {
  public:
    explicit core_video_filter(Filter* target) : target_(target) {}
    int Transform(int size, unsigned char* frame, unsigned int) override {
        return target_->Transform(size, frame);
    }

  private:
    Filter* target_;
};

class core_video_capture_filter : public core_video_filter<IZCoreVideo::CaptureFilter> {
    using core_video_filter::core_video_filter;
};
class core_video_render_filter : public core_video_filter<IZCoreVideo::RenderFilter> {
    using core_video_filter::core_video_filter;
};

// A renderer: with a target, a render callback; without one, the mark of a
// renderer that draws into a view (the engine draws; nothing to forward).
class core_video_renderer : public GIPSVideoRenderCallback {
  public:
    explicit core_video_renderer(IZCoreVideo::RenderCallback* target) : target_(target) {}
    bool has_target() const { return target_ != nullptr; }
    int FrameSizeChange(int width, int height, int streams) override {
        return target_ != nullptr ? target_->FrameSizeChange(width, height, streams) : 0;
    }
    int DeliverFrame(unsigned char* buffer, int length, unsigned int) override {
        return target_ != nullptr ? target_->DeliverFrame(buffer, length) : 0;
    }

  private:
    IZCoreVideo::RenderCallback* target_;
};

}  // namespace ZCoreVideo
}  // namespace cv

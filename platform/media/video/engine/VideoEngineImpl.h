#pragma once
// The engine behind GIPSVideoEngine: channels, cameras, the capture thread
// (a worker of the process's pool, os::PooledThread, as the voice engine's
// threads are), renderers, filters, recordings and trace.
//
// Threads and locks: mutex_ guards the engine's state (channels, cameras,
// the selected camera, settings of the picture path); processMutex_
// serialises the picture path (capture thread, pictures handed in,
// driveFrames); registrationMutex_ serialises the replacement of renderer
// objects. Callback objects live in CallbackSlots and are called with
// mutex_ released.

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/media/EngineErrors.h"
#include "platform/media/video/engine/VideoCapture.h"
#include "platform/media/video/engine/VideoChannel.h"
#include "platform/media/video/engine/VideoEngine.h"
#include "platform/media/video/engine/VideoRecorder.h"
#include "platform/media/video/engine/VideoRender.h"
#include "platform/os/Clock.h"
#include "platform/os/PooledThread.h"

namespace media::video {

struct EngineSettings {
    // The clock of media time and of the capture pacing (null: the process
    // clock of the moment the engine is made, held for its life).
    std::shared_ptr<os::Clock> clock;
    // False: no capture thread; the owner moves the engine with driveFrames().
    bool ownThreads = true;
    // Look for V4L2 cameras (otherwise only the test pattern and the files).
    bool useV4l2 = true;
    // YUV4MPEG2 files offered as cameras.
    std::vector<std::string> videoFiles;
    int maxChannels = 32;
};

// The settings GetNewVideoEngine uses (own threads, the process clock,
// V4L2 cameras, no files unless set here).
void setDefaultEngineSettings(const EngineSettings& settings);
EngineSettings defaultEngineSettings();

// Trace levels (bits of the filter).
enum : unsigned {
    kTraceStateInfo = 0x0001,
    kTraceWarning = 0x0002,
    kTraceError = 0x0004,
    kTraceApiCall = 0x0010,
    kTraceInfo = 0x1000,
};

class Engine : public EngineErrors {
  public:
    explicit Engine(EngineSettings settings);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // --- life
    int init(GIPSVoiceEngine* voiceEngine);
    int terminate();
    bool initialised() const;
    int run();
    int stop();
    bool running() const { return running_; }
    void setStretch(bool stretch) { stretch_ = stretch; }
    bool stretch() const { return stretch_; }
    void setMirror(bool mirror) { mirror_ = mirror; }
    int setRotation(int quarterTurns);
    int rotation() const { return rotation_; }
    void enableBrightnessAlarm(bool on) { brightnessAlarm_ = on; }

    // --- channels
    int createChannel(int audioChannel, int& channel);
    int deleteChannel(int channel);
    // The channel, or null (and the error set) when there is none.
    std::shared_ptr<Channel> channel(int channel);

    // --- cameras
    std::vector<CameraInfo> cameras();
    // Opens the camera (null: releases the one in use).
    int selectCamera(const CameraInfo* camera);
    std::string selectedCamera() const;

    // --- pictures
    // A picture from outside; its timestamp 0 stamps it now.
    int incomingPicture(I420Frame picture);
    // The camera's latest picture (kVideoErrorNoCamera when there is none).
    int cameraSnapshot(I420Frame& picture);
    // Without own threads: takes `frames` pictures from the camera (while
    // running) and moves media time on by one picture interval each.
    void driveFrames(int frames);
    // Media time since init (ms), and the NTP time of now.
    int64_t nowMs() const;
    uint64_t ntpNow() const;

    // --- packets from the network
    int receivedRtp(int channel, const uint8_t* data, size_t length);
    int receivedRtcp(int channel, const uint8_t* data, size_t length);

    // --- callbacks and renderers (null removes); synchronous
    void setCallback(GIPSVideoCallback* callback) { callback_.set(callback); }
    void setCaptureFilter(GIPSEffectFilter* filter) { captureFilter_.set(filter); }
    void setLocalRenderer(std::unique_ptr<Renderer> renderer);
    int setRemoteRenderer(int channel, std::unique_ptr<Renderer> renderer);
    // Pictures the local renderer got.
    uint64_t localRendered() const { return localRendered_; }

    // --- recording
    int startRecording(int channel, const std::string& path, const GIPSVideo_CodecInst* codec,
                       bool overwrite);
    int stopRecording(int channel);
    int startRecordingCamera(const std::string& path, const GIPSVideo_CodecInst* codec,
                             bool overwrite);
    int stopRecordingCamera();

    // --- trace
    int setTraceFile(const char* path);
    void setTraceFilter(unsigned filter) { traceFilter_ = filter; }
    void setTraceCallback(GIPSTraceCallback* callback) { traceCallback_.set(callback); }
    void trace(unsigned level, const std::string& text);

  private:
    void captureLoop();
    bool capturePicture(I420Frame& picture);
    void processPicture(I420Frame& picture);
    void alarms(const I420Frame& picture);
    void tickChannels();
    // Sends the packets, queues the pictures for showing (renderWaiting)
    // and raises the events of a channel's output.
    void deliver(Channel& channel, ChannelOutput& out);
    // Lip sync: a picture of a channel synced with a voice channel waits
    // until the audio of its instant plays; the others are due now.
    bool syncing() const;
    int64_t pictureDueMs(const Channel& channel, const I420Frame& picture, int64_t now) const;
    std::optional<int64_t> nextPictureDue() const;
    // Shows the channel's waiting pictures that are due (all of them while
    // the engine does not sync).
    void renderWaiting(Channel& channel);
    // Through the render filter to the renderer and the recording; the
    // channel's renderMutex is held.
    void render(Channel& channel, std::vector<I420Frame> pictures);
    // Between pictures of the capture thread: shows what falls due until
    // `next`; false when the thread is to stop.
    bool waitUntilCapture(os::MonoTime next);
    std::vector<std::shared_ptr<Channel>> channelList() const;
    int frameIntervalMs() const;
    // Starts the capture thread; one stopped from inside its own loop is
    // joined first, one run again from inside its loop goes on.
    // False when the pool can make no thread.
    bool startThread();
    void stopThread();

    const EngineSettings settings_;
    const std::shared_ptr<os::Clock> clock_;

    mutable std::mutex mutex_;
    bool initialised_ = false;
    GIPSVoiceEngine* voice_ = nullptr;
    std::map<int, std::shared_ptr<Channel>> channels_;
    int nextChannel_ = 0;
    std::vector<CameraInfo> cameras_;
    CameraInfo camera_;
    bool haveCamera_ = false;

    // The picture path.
    std::mutex processMutex_;
    std::unique_ptr<FrameSource> source_;  // under processMutex_
    std::atomic<int> rotation_{0};
    std::atomic<bool> mirror_{false};
    std::atomic<bool> stretch_{true};
    std::atomic<bool> brightnessAlarm_{false};
    int brightness_ = 0;
    bool noPicture_ = false;
    std::vector<uint8_t> previousLuma_;
    int64_t nextRateMs_ = 0;
    int framesThisSecond_ = 0;
    std::unique_ptr<Recorder> cameraRecorder_;  // under processMutex_
    I420Frame latest_;                          // under processMutex_

    CallbackSlot<GIPSVideoCallback> callback_;
    CallbackSlot<GIPSEffectFilter> captureFilter_;
    CallbackSlot<Renderer> localRenderer_;
    std::mutex registrationMutex_;
    std::unique_ptr<Renderer> localRendererObject_;
    std::map<int, std::unique_ptr<Renderer>> remoteRendererObjects_;
    std::atomic<uint64_t> localRendered_{0};

    // Trace.
    std::mutex traceMutex_;
    FILE* traceFile_ = nullptr;
    std::atomic<unsigned> traceFilter_{kTraceError | kTraceWarning};
    CallbackSlot<GIPSTraceCallback> traceCallback_;

    // Time and the capture thread.
    os::MonoTime start_{};
    int64_t wallStartMs_ = 0;
    std::atomic<int64_t> drivenMs_{0};
    std::atomic<bool> running_{false};
    std::atomic<bool> stopping_{false};
    // The capture loop's thread while it runs, a worker of the process's
    // pool (each video call runs the engine again).
    std::unique_ptr<os::PooledThread> captureThread_;
    std::mutex waitMutex_;
    std::condition_variable waitCv_;
    bool pictureWaiting_ = false;  // under waitMutex_: a received picture waits
};

}  // namespace media::video

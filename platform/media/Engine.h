#pragma once
// The engine behind GIPSVoiceEngine and its sub-interfaces: channels, the
// devices and the three threads (capture, send, playout), which run on
// workers of the process's pool (os::PooledThread): a call's engine, and
// each change of its devices, starts them again, and a parked worker costs
// neither a new system thread nor, when it ends, the unmapping of a stack
// that interrupts every core the process runs on.
//
// Threads and locks: mutex_ guards the engine's state (channels, devices,
// observer); a frame takes it once, for the list of channels as it stands
// (made anew only when a channel comes or goes), and calls channels,
// transports and the observer with it released. A frame's buffers are kept
// from frame to frame rather than allocated each time: the frames between
// the threads wait in rings, a frame's packets in a PacketBatch. Media time
// is the engine's own: milliseconds since Init on the settings' clock, or,
// without threads, 10 ms per driven frame.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/AudioDevice.h"
#include "platform/media/Channel.h"
#include "platform/media/EngineErrors.h"
#include "platform/media/LevelMeter.h"
#include "platform/media/VoiceEngine.h"
#include "platform/media/VoiceEngineErrors.h"
#include "platform/media/VoiceProcessing.h"
#include "platform/os/Clock.h"
#include "platform/os/PooledThread.h"

namespace media {

struct EngineSettings {
    // The clock the threads pace the null and file devices on (null: the
    // process clock).
    std::shared_ptr<os::Clock> clock;
    // False: no threads; the owner moves the engine with driveFrames().
    bool ownThreads = true;
    std::string captureDevice = "null";
    std::string playoutDevice = "null";
    ChannelSettings channel;
    int maxChannels = 64;
};

class Engine : public EngineErrors {
  public:
    explicit Engine(EngineSettings settings);
    ~Engine();

    // --- bookkeeping of the interfaces and errors
    void addReference() { ++references_; }
    int dropReference();
    int references() const { return references_; }

    // --- base
    int init(bool externalAudio);
    int terminate();
    bool initialised() const;
    int setObserver(GIPSVoiceEngineObserver* observer, bool remove);
    int createChannel(int& channel);
    int deleteChannel(int channel);
    // The channel, or null (and the error set) when there is none.
    std::shared_ptr<Channel> channel(int channel);
    int startListen(int ch);
    int stopListen(int ch);
    int startPlayout(int ch);
    int stopPlayout(int ch);
    int startSend(int ch);
    int stopSend(int ch);
    int setPacketTimeout(int ch, bool enable, int seconds);

    // --- conversion of received packets to a file: Init makes the
    // conversion, Start gives it to a channel, Stop ends it there.
    int initRtpToFile(OutStream* out, const GIPS_CodecInst* codec);
    int startRtpToFile(int ch);
    int stopRtpToFile(int ch);
    int convertRtpToFile(int ch, const uint8_t* data, size_t length);

    // --- devices and volumes
    // Selects the devices by name (AudioDevice.h); an initialised engine
    // opens them at once, unless they are the ones it has open already, and
    // one not initialised yet opens them at init.
    int setSoundDevices(const std::string& capture, const std::string& playout);
    // The names of the selected devices (the settings' until others are).
    void soundDevices(std::string& capture, std::string& playout);
    // Closes the devices and opens them again (after a change of route).
    int resetSoundDevices();
    void setMicVolume(unsigned v) { micVolume_ = v; }
    unsigned micVolume() const { return micVolume_; }
    void setSpeakerVolume(unsigned v) { speakerVolume_ = v; }
    unsigned speakerVolume() const { return speakerVolume_; }
    // The microphone after capture, gain and voice processing (fed on the
    // send thread).
    const LevelMeter& inputLevel() const { return inputLevel_; }
    int playDtmfTone(int event, int lengthMs, int attenuationDb);

    // --- voice quality (applied to the microphone on the send thread)
    using Processing = ProcessingSettings;
    // 0, or the error of a mode out of range (the settings are then kept).
    int setProcessing(const Processing& p);
    Processing processing() const;

    // --- trace
    int setTraceFile(const char* path);
    void setTraceFilter(unsigned filter) { traceFilter_ = filter; }
    void setTraceCallback(GIPSTraceCallback* callback);
    void trace(int level, const std::string& text);

    // --- time and driving
    int64_t nowMs() const;
    uint64_t ntpNow() const;
    // Where the received audio of channel `ch` stands on its sender's clock
    // (Channel::playoutPosition); none for a channel that is not there.
    // Leaves the last error alone: the video engine asks it for lip sync.
    std::optional<PlayoutPosition> playoutPosition(int ch) const;
    // Without own threads: runs `frames` frames of 10 ms (capture, send,
    // timers, playout) on the caller's thread.
    void driveFrames(int frames);
    // The NTP time at media time `nowMs`.
    uint64_t ntpAt(int64_t nowMs) const;
    // Frames the send thread has processed (for tests that wait on it).
    uint64_t framesSent() const { return framesSent_; }
    uint64_t framesPlayed() const { return framesPlayed_; }
    // How often the devices were opened: at init, and at each change or
    // reset of them while initialised.
    uint64_t deviceOpenings() const { return deviceOpenings_; }

  private:
    // False, none left running, when the pool can make no thread.
    bool startThreads();
    void stopThreads();
    bool openDevices();
    void closeDevices();
    // Under controlMutex_: the devices of these names, opened at once when
    // initialised (on failure the previous ones again, and kVeDeviceFailed).
    int reopenDevices(const std::string& capture, const std::string& playout);
    using ChannelList = std::vector<std::shared_ptr<Channel>>;
    // Mono frames waiting between two threads, under their user's lock: the
    // oldest dropped when `capacity` wait; no allocation after the first.
    class FrameRing {
      public:
        explicit FrameRing(size_t capacity);
        void push(const int16_t* frame);
        bool pop(int16_t* frame);
        bool empty() const { return count_ == 0; }
        void clear() { count_ = 0; }

      private:
        std::vector<int16_t> samples_;
        size_t head_ = 0;
        size_t count_ = 0;
    };
    // Under mutex_: the list of channels made anew after a change.
    void listChanged();
    // The channels as they stand, for one frame (one lock, no copy).
    std::shared_ptr<const ChannelList> channelList() const;
    void captureLoop();
    void sendLoop();
    void playoutLoop();
    // One captured frame through every sending channel; then the timers.
    void sendFrame(const int16_t* mic, int64_t now, const ChannelList& list);
    void runTimers(int64_t now, const ChannelList& list);
    void playFrame(int64_t now, int16_t* out, const ChannelList& list);
    void applyProcessing(int16_t* frame);
    // Keeps a played (stereo) frame for the echo canceller.
    void keepPlayed(const int16_t* stereo);
    void notifyObserver(int error, int channel);
    // Waits on the settings' clock until `deadline`; false when stopping.
    bool waitUntil(os::MonoTime deadline);

    const EngineSettings settings_;
    const std::shared_ptr<os::Clock> clock_;
    std::atomic<int> references_{0};

    // Serialises init, terminate, device changes and driving, which stop
    // and start the threads; taken before mutex_.
    std::mutex controlMutex_;
    mutable std::mutex mutex_;
    bool initialised_ = false;
    std::map<int, std::shared_ptr<Channel>> channels_;
    std::shared_ptr<const ChannelList> list_ = std::make_shared<const ChannelList>();
    std::unique_ptr<RtpFileConverter> pendingConverter_;
    std::string captureName_;
    std::string playoutName_;

    // Devices: swapped only with the threads stopped (or without threads).
    std::unique_ptr<CaptureDevice> capture_;
    std::unique_ptr<PlayoutDevice> playout_;

    std::recursive_mutex observerMutex_;
    GIPSVoiceEngineObserver* observer_ = nullptr;

    std::atomic<unsigned> micVolume_{255};
    std::atomic<unsigned> speakerVolume_{255};
    LevelMeter inputLevel_;
    // The voice-quality chain (the send thread's; its settings under
    // processingMutex_, read when they changed) and the frames played since
    // it last ran: the far end its echo canceller learns from, kept by the
    // playout thread under playedMutex_ while echo control is on.
    mutable std::mutex processingMutex_;
    Processing processing_;
    std::atomic<bool> processingChanged_{false};
    std::unique_ptr<VoiceProcessing> voice_;  // the send thread's
    std::atomic<bool> keepPlayed_{false};
    std::mutex playedMutex_;
    FrameRing played_;
    std::atomic<bool> playedWaiting_{false};

    std::mutex toneMutex_;
    std::unique_ptr<DtmfTone> localTone_;
    std::atomic<bool> haveLocalTone_{false};

    std::mutex traceMutex_;
    FILE* traceFile_ = nullptr;
    GIPSTraceCallback* traceCallback_ = nullptr;
    std::atomic<unsigned> traceFilter_{0xFFFF};

    // Time.
    os::MonoTime start_{};
    os::MonoTime threadsStart_{};
    int64_t wallStartMs_ = 0;
    std::atomic<int64_t> drivenMs_{0};

    // Threads.
    std::atomic<bool> stopping_{false};
    std::mutex queueMutex_;
    std::condition_variable queueCv_;
    FrameRing captured_;
    // The send thread's: the packets of one channel's frame (sendFrame,
    // runTimers) and a conference's mix, kept for their room.
    PacketBatch sendPackets_;
    struct Member {
        bool joined = false;
        std::vector<int16_t> received;
        uint32_t ssrc = 0;
        uint8_t level = 127;
    };
    std::vector<Member> members_;
    std::vector<float> conference_;
    ConferenceMix mix_;
    // The capture, send and playout threads while they run (pool workers,
    // see above).
    std::array<std::unique_ptr<os::PooledThread>, 3> threads_;
    std::atomic<uint64_t> framesSent_{0};
    std::atomic<uint64_t> framesPlayed_{0};
    std::atomic<uint64_t> deviceOpenings_{0};
    std::mutex waitMutex_;
    std::condition_variable waitCv_;
};

}  // namespace media

#pragma once
// One channel of the engine: an RTP session with its send side (codec,
// packets, telephone events, comfort noise), its receive side (payload
// types, jitter buffer, decoders) and its RTCP figures.
//
// Threads: the send side runs on the engine's send thread and is set up
// from the users' threads (sendMutex_); received packets come from the
// network thread and playout runs on the playout thread (recvMutex_); the
// transport is called with no other lock held (transportMutex_, recursive
// so that a transport may reach back into the engine). Callbacks (DTMF)
// are called with no channel lock but the callback's own held.

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/Codecs.h"
#include "platform/media/DuplicateFilter.h"
#include "platform/media/FileSource.h"
#include "platform/media/JitterBuffer.h"
#include "platform/media/LevelMeter.h"
#include "platform/media/MediaSync.h"
#include "platform/media/Resampler.h"
#include "platform/media/RtcpStatistics.h"
#include "platform/media/RtpFileConverter.h"
#include "platform/media/SendSamples.h"
#include "platform/media/Tones.h"
#include "platform/media/VoiceEngine.h"

namespace media {

struct ChannelSettings {
    JitterBufferSettings jitter;
    int rtcpIntervalMs = 5000;
    // Frames of 10 ms below this level (-dBov) count as silence for VAD,
    // and a conference member below it is not named among the sources.
    int vadThresholdLevel = 55;
    // The element id of the sources' levels in conference packets.
    int levelExtensionId = 1;
    // How often comfort noise is refreshed during silence, in packets.
    int cnRefreshPackets = 10;
};

// What the other members of a conference add to a channel's sent audio in
// one frame: their audio and the sources that were heard in it.
struct ConferenceMix {
    const int16_t* audio = nullptr;  // kFrameSamples, engine rate
    std::vector<uint32_t> sources;   // SSRCs
    std::vector<uint8_t> levels;     // their levels, -dBov
};

// The playout of one frame at the engine's rate, mixed: the channels that
// play alike on both sides (no pan between them) summed once into both(),
// the panned ones onto their sides, which the first of them takes up; the
// device's stereo frame is made of them once, at the end (write()).
class PlayoutMix {
  public:
    PlayoutMix() { both_.fill(0.0f); }
    float* both() { return both_.data(); }
    // The two sides' own sums, zeros at the frame's first call.
    float* left();
    float* right() { return left() + kFrameSamples; }
    // Interleaved stereo: each side (both() and its own sum) times `gain`,
    // clamped; without a panned channel the two sides are one.
    void write(float gain, int16_t* stereo) const;

  private:
    std::array<float, kFrameSamples> both_;
    std::array<float, 2 * kFrameSamples> sides_;  // the left's, then the right's
    bool sided_ = false;
};

struct OutgoingPacket {
    bool rtcp = false;
    std::vector<uint8_t> bytes;
};

// The packets of one frame, their buffers kept from frame to frame.
class PacketBatch {
  public:
    // A packet at the end, its bytes empty (their room kept).
    std::vector<uint8_t>& add(bool rtcp);
    void clear() { count_ = 0; }
    bool empty() const { return count_ == 0; }
    size_t size() const { return count_; }
    const OutgoingPacket* begin() const { return packets_.data(); }
    const OutgoingPacket* end() const { return packets_.data() + count_; }

  private:
    std::vector<OutgoingPacket> packets_;
    size_t count_ = 0;
};

class Channel {
  public:
    Channel(int id, const ChannelSettings& settings);
    ~Channel();
    int id() const { return id_; }

    // --- set-up; results are 0 or an error code of VoiceEngineErrors.h
    int setSendCodec(const GIPS_CodecInst& codec);
    int sendCodec(GIPS_CodecInst& codec);
    int setRecPayloadType(const GIPS_CodecInst& codec);
    int recCodec(GIPS_CodecInst& codec);
    int setSendCnPayloadType(int type, int frequency);
    int setVad(bool enable, int mode, bool disableDtx);
    void vad(bool& enabled, int& mode, bool& disabledDtx);
    int setSendDtmfPayloadType(int type);
    int sendDtmf(int event, bool outOfBand, int lengthMs, int attenuationDb);
    int setDtmfDetection(bool enable, GIPSVEDTMFCallback* callback);
    int startSend();
    void stopSend();
    bool isSending() const { return sending_; }
    void setListening(bool on, int64_t nowMs);
    bool isListening() const { return listening_; }
    void setPlaying(bool on) { playing_ = on; }
    bool isPlaying() const { return playing_; }
    // In conference, the channel's voice packets name their sources as
    // CSRCs (the channel's own SSRC for the microphone first), with their
    // levels in a header extension when `levels`.
    void setConference(bool on, bool csrcs, bool levels);
    bool inConference() const { return conference_; }
    void setMute(bool on) { mute_ = on; }
    bool isMuted() const { return mute_; }
    void setPan(float left, float right);
    void pan(float& left, float& right) const;
    void setScaling(float scaling);
    float scaling() const;
    int setPacketTimeout(bool enable, int seconds, int64_t nowMs);
    int setRtcp(bool enable);
    bool rtcpEnabled() const { return rtcpEnabled_; }
    void setLocalSsrc(uint32_t ssrc);
    uint32_t localSsrc() const;
    uint32_t remoteSsrc() const;
    void statistics(GIPS_CallStatistics& stats) const;
    // The receive buffer's figures: packets dropped as late or for
    // overflow, the target delay and the delay the last packet played at.
    struct JitterFigures {
        uint64_t lateDrops = 0;
        uint64_t overflowDrops = 0;
        int targetDelayMs = 0;
        std::optional<double> delayMs;
    };
    JitterFigures jitterFigures() const;
    // The microphone as the channel sends it (after its mute) and what it
    // plays out (LevelMeter.h).
    const LevelMeter& inputLevel() const { return inputLevel_; }
    const LevelMeter& outputLevel() const { return outputLevel_; }
    int startFileAsMicrophone(InStream* stream, bool mix, int format, float scale);
    void stopFileAsMicrophone();
    bool isPlayingFileAsMicrophone() const;
    int scaleFileAsMicrophone(float scale);
    int startFileLocally(InStream* stream, int format, float scale, int startMs, int stopMs);
    void stopFileLocally();
    bool isPlayingFileLocally() const;
    int scaleFileLocally(float scale);

    // --- conversion of received packets to a file (not in real time)
    void setConverter(std::unique_ptr<RtpFileConverter> converter);
    bool hasConverter() const;
    // Null data writes out what waits.
    int convertRtp(const uint8_t* data, size_t length);

    // --- the transport; clearing waits for a call in progress
    void setTransport(GIPS_transport* transport);
    bool hasTransport() const;
    // Hands the packets to the transport; the number it refused.
    int deliver(const PacketBatch& packets);

    // --- send thread: one captured frame (mono, engine rate); `mix` is
    // added to it (conference), may be null.
    void processCapture(const int16_t* mic, const ConferenceMix* mix, int64_t nowMs,
                        PacketBatch& out);
    // Whether maybeSendRtcp has anything to do at `nowMs` (no lock taken):
    // the NTP time it takes need not be worked out otherwise.
    bool rtcpMayBeDue(int64_t nowMs) const;
    // Sends an RTCP report when one is due.
    void maybeSendRtcp(int64_t nowMs, uint64_t ntpNow, PacketBatch& out);
    // kVeReceivePacketTimeout when the packets stopped,
    // kVePacketReceiptRestarted when they came back, else 0.
    int checkPacketTimeout(int64_t nowMs);

    // --- network thread
    // A packet that carries the channel's own SSRC is its own stream come
    // back (a relay that hands a member's packets to that member's other
    // way in): dropped, so that it is never taken for the peer's stream.
    int receivedRtp(const uint8_t* data, size_t length, int64_t nowMs);
    int receivedRtcp(const uint8_t* data, size_t length, uint64_t ntpNow, int64_t nowMs);
    // Packets (RTP and RTCP) of the channel's own stream received and dropped.
    uint64_t loopedBack() const { return loopedBack_.load(); }

    // --- playout thread: adds 10 ms of the channel's audio into the mix
    // (on both sides alike while its pan is even); keeps the mono frame
    // for the conference mix.
    void playout(int64_t nowMs, PlayoutMix& mix);
    void lastPlayout(int16_t* mono) const;
    // Where the received audio stands (MediaSync.h): the sender time of the
    // frame played last and the media time it played at; none while no
    // audio of the sender plays or before its first sender report.
    std::optional<PlayoutPosition> playoutPosition() const;

  private:
    struct DtmfSend {
        int event;
        int lengthMs;
        int attenuationDb;
        bool outOfBand;
    };
    void startQueuedDtmf();
    // Adds the other members' audio to the frame and notes their sources.
    void addConferenceMix(const ConferenceMix& mix, int16_t* frame);
    void sendVoicePacket(const int16_t* pcm, size_t samples, PacketBatch& out);
    void sendDtmfPackets(size_t samples, PacketBatch& out);
    void addRtp(uint8_t pt, bool marker, uint32_t ts, const uint8_t* payload, size_t length,
                PacketBatch& out, bool voice = false);
    void noteContributor(uint32_t ssrc, uint8_t level);
    void fillPlayout(int64_t nowMs);
    bool decodeInto(const BufferedPacket& packet, std::vector<int16_t>& pcm);
    void concealInto(std::vector<int16_t>& pcm);
    const CodecDescription* receiveCodecFor(uint8_t pt) const;
    AudioDecoder* decoderFor(uint8_t pt);

    const int id_;
    const ChannelSettings settings_;
    const std::string cname_;

    // Send side.
    mutable std::mutex sendMutex_;
    std::atomic<bool> sending_{false};
    std::atomic<bool> mute_{false};
    std::atomic<bool> conference_{false};
    LevelMeter inputLevel_;
    bool includeCsrcs_ = false;
    bool includeLevels_ = false;
    // The sources heard since the last voice packet, with their loudest level.
    std::vector<std::pair<uint32_t, uint8_t>> contributors_;
    bool haveSendCodec_ = false;
    GIPS_CodecInst sendCodec_{};
    const CodecDescription* sendDescription_ = nullptr;
    std::unique_ptr<AudioEncoder> encoder_;
    // The microphone (or the file in its place) at the codec's rate.
    SendSamples sendSamples_;
    std::vector<int16_t> sendBuffer_;
    std::vector<uint8_t> payload_;  // one packet's, kept for its room
    RtpHeader header_;              // and its header (the sources' room)
    std::atomic<uint32_t> ssrc_;
    std::atomic<uint64_t> loopedBack_{0};
    uint16_t sequence_;
    uint32_t timestamp_;
    bool firstPacket_ = true;
    bool vadEnabled_ = false;
    int vadMode_ = 1;
    bool dtxDisabled_ = false;
    bool inSilence_ = false;
    int packetsSinceCn_ = 0;
    int cnPayloadType_ = 13;
    int cnFrequency_ = 8000;
    int dtmfPayloadType_ = 106;
    std::deque<DtmfSend> dtmfQueue_;
    bool dtmfActive_ = false;
    DtmfSend dtmfCurrent_{};
    uint32_t dtmfStartTs_ = 0;
    uint32_t dtmfElapsed_ = 0;
    uint32_t dtmfLength_ = 0;
    int dtmfEndsSent_ = 0;
    bool dtmfFirst_ = false;
    std::unique_ptr<DtmfTone> inbandTone_;
    uint32_t packetsSent_ = 0;
    uint32_t octetsSent_ = 0;
    uint32_t packetsAtLastReport_ = 0;
    uint32_t lastRtpTimestampSent_ = 0;
    // Read without the lock by the timers (set under it): -1 before the first.
    std::atomic<int64_t> nextRtcpMs_{-1};
    std::atomic<bool> rtcpEnabled_{true};

    // Transport.
    mutable std::recursive_mutex transportMutex_;
    GIPS_transport* transport_ = nullptr;

    // Receive side.
    mutable std::mutex recvMutex_;
    std::atomic<bool> listening_{false};
    std::atomic<bool> playing_{false};
    std::map<uint8_t, const CodecDescription*> recPayloads_;
    int recDtmfPayloadType_ = 106;
    std::map<uint8_t, std::unique_ptr<AudioDecoder>> decoders_;
    JitterBuffer jitter_;
    DuplicateFilter copies_;  // of the packets put in jitter_
    ReceiveStatistics receiveStats_;
    bool haveRemote_ = false;
    uint32_t remoteSsrc_ = 0;
    const CodecDescription* lastRecCodec_ = nullptr;
    uint8_t lastRecPayloadType_ = 0;
    int streamRate_ = 8000;
    std::unique_ptr<Resampler> recvResampler_;
    // At the engine's rate, waiting to play from decodedAt_ on (what played
    // before it goes once too little is left after it).
    std::vector<int16_t> decoded_;
    size_t decodedAt_ = 0;
    // The RTP timestamp just past the end of decoded_ (while it holds the
    // sender's audio rather than the silence before playout starts), and
    // the timestamp and media time of the frame played last.
    bool decodedEndValid_ = false;
    uint32_t decodedEndTs_ = 0;
    bool havePlayed_ = false;
    uint32_t playedTs_ = 0;
    int64_t playedMs_ = 0;
    SenderClock senderClock_;  // the sender's reports
    std::vector<int16_t> scratch_;
    uint32_t lastPacketSamples_ = 160;
    bool inComfortNoise_ = false;
    ComfortNoiseGenerator noise_;
    std::vector<int16_t> lastFrame_;
    LevelMeter outputLevel_;
    float panLeft_ = 1.0f;
    float panRight_ = 1.0f;
    float scaling_ = 1.0f;
    std::unique_ptr<FileSource> localFile_;
    // RTCP, received side.
    uint32_t lastSrMiddle_ = 0;
    int64_t lastSrArrivalMs_ = 0;
    int rttMs_ = -1;
    ReportBlock remoteBlock_{};
    bool haveRemoteBlock_ = false;
    // Packet time-out.
    std::atomic<bool> timeoutEnabled_{false};
    int64_t timeoutMs_ = 0;
    int64_t lastRtpMs_ = 0;
    bool timedOut_ = false;

    // Conversion to a file; taken before recvMutex_.
    mutable std::mutex converterMutex_;
    std::unique_ptr<RtpFileConverter> converter_;

    // Telephone events received.
    std::recursive_mutex dtmfCallbackMutex_;
    GIPSVEDTMFCallback* dtmfCallback_ = nullptr;
    bool haveLastEvent_ = false;
    uint32_t lastEventTs_ = 0;
};

}  // namespace media

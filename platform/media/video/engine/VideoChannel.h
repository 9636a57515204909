#pragma once
// One channel of the video engine: the send side (encoder, packetiser, RTP
// numbering, the packets kept for NACKs), the receive side (depacketiser,
// decoder, receive statistics) and the channel's RTCP.
//
// Threads and locks: the capture thread calls sendPicture and tick; the
// thread that hands in packets calls receivedRtp and receivedRtcp; the
// engine's users configure it from any thread. sendMutex_ guards the send
// side, recvMutex_ the receive side, rtcpMutex_ what RTCP learns of the
// peer. Nothing is called out of a channel: what it produces (packets,
// decoded pictures, events for the channel callback) is returned in a
// ChannelOutput for the engine to deliver with every lock released.

#include <atomic>
#include <climits>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/MediaSync.h"
#include "platform/media/RtcpStatistics.h"
#include "platform/media/Rtp.h"
#include "platform/media/video/VideoCodec.h"
#include "platform/media/video/engine/VideoCallbackSlot.h"
#include "platform/media/video/engine/VideoEngine.h"
#include "platform/media/video/engine/VideoRecorder.h"
#include "platform/media/video/engine/VideoRender.h"
#include "platform/media/video/engine/VideoRenderQueue.h"
#include "platform/media/video/engine/VideoReorder.h"
#include "platform/media/video/engine/VideoRtcp.h"

namespace media::video {

struct OutgoingPacket {
    bool rtcp = false;
    std::vector<uint8_t> data;
};

struct ChannelOutput {
    std::vector<OutgoingPacket> packets;
    std::vector<I420Frame> pictures;  // decoded, to filter and render
    std::vector<std::function<void(GIPSVideoChannelCallback&)>> events;
};

struct ChannelSettings {
    static constexpr int kDefaultMtu = 1200;
    static constexpr int kRtcpIntervalMs = 1000;
    static constexpr int kRateIntervalMs = 1000;
    // Key-frame requests (PLI or FIR) of a receiver that cannot decode: the
    // first at once, the next after this, each wait twice the last up to
    // the longest, or to a round trip and a key frame's time when that is
    // shorter (never below the least), until a key frame decodes: a frozen
    // picture is asked for again at least every kPliMaxIntervalMs.
    static constexpr int kPliMinIntervalMs = 100;
    static constexpr int kPliMaxIntervalMs = 300;
    static constexpr int kKeyFrameTimeMs = 100;  // to encode one and send it
    // A sender answers requests with one key frame per this at most; a
    // request within it is answered when it is over.
    static constexpr int kKeyFrameMinIntervalMs = 200;
    // How long packets after a gap wait for the missing ones: with NACKs
    // (for the resent packets) and without (for packets overtaken).
    static constexpr int kReorderWaitNackMs = 100;
    static constexpr int kReorderWaitMs = 30;
    static constexpr size_t kNackHistory = 600;
};

class Channel {
  public:
    Channel(int id, int audioChannel, uint32_t ssrc, std::string cname);

    int id() const { return id_; }
    int audioChannel() const { return audioChannel_; }
    uint32_t ssrc() const { return ssrc_; }
    // Packets (RTP and RTCP) of the channel's own stream received and dropped.
    uint64_t loopedBack() const { return loopedBack_.load(); }

    // --- configuration (any thread); results are 0 or a kVideoError code
    int setSendCodec(const GIPSVideo_CodecInst& record);
    int sendCodec(GIPSVideo_CodecInst& record) const;
    int setReceiveCodec(const GIPSVideo_CodecInst& record);
    int receiveCodec(GIPSVideo_CodecInst& record) const;
    int setMtu(int mtu);
    int startSend();
    void stopSend();
    bool sending() const { return sending_; }
    void setRendering(bool on) { rendering_ = on; }
    bool rendering() const { return rendering_; }
    int enableRtcp(bool on);
    void enablePli(bool on) { pli_ = on; }
    void enableFir(bool on) { fir_ = on; }
    void enableNack(bool on) { nack_ = on; }
    void enableTmmbr(bool on) { tmmbr_ = on; }

    // --- capture thread
    // Encodes and packetises the picture (its timestamp set) when sending.
    void sendPicture(const I420Frame& picture, ChannelOutput& out);
    // Rates and the RTCP report when due.
    void tick(int64_t nowMs, uint64_t ntpNow, ChannelOutput& out);

    // --- the thread that hands in packets; false for what is not RTP/RTCP.
    // Packets that carry the channel's own SSRC are its own stream come
    // back (a relay that hands a member's packets to that member's other
    // way in): dropped, never taken for the peer's stream.
    bool receivedRtp(const uint8_t* data, size_t length, int64_t nowMs, ChannelOutput& out);
    bool receivedRtcp(const uint8_t* data, size_t length, int64_t nowMs, uint64_t ntpNow,
                      ChannelOutput& out);

    // The sender's time (MediaSync.h) of a received picture's timestamp;
    // none before the sender's first report.
    std::optional<int64_t> pictureSenderMs(uint32_t timestamp) const;

    void statistics(GIPSVideo_CallStatistics& received, GIPSVideo_CallStatistics& sent) const;
    void frameStatistics(GIPSVideo_FrameStatistics& statistics) const;
    void countCaptured() { ++framesCaptured_; }
    void countRendered() { ++framesRendered_; }

    // Callback objects of the channel (see VideoCallbackSlot.h).
    CallbackSlot<GIPS_transport> transport;
    CallbackSlot<GIPSVideoChannelCallback> callback;
    CallbackSlot<GIPSEffectFilter> renderFilter;
    CallbackSlot<Renderer> renderer;

    // Serialises the decoded pictures' way through filter, renderer and
    // recording when they are shown from more than one thread.
    std::mutex renderMutex;
    // The recording of what the channel receives (guarded by recordMutex).
    std::mutex recordMutex;
    std::unique_ptr<Recorder> recorder;
    // Decoded pictures waiting for their audio.
    RenderQueue waitingPictures;
    // Pictures shown, whose storage the next decoded ones reuse.
    PicturePool shownPictures;

  private:
    struct Decoding {
        const VideoCodecInfo* codec = nullptr;
        uint8_t payloadType = 0;
        std::unique_ptr<RtpDepacketizer> depacketizer;
        std::unique_ptr<VideoDecoder> decoder;
    };
    // Depacketises and decodes packets in sequence order; true when the
    // receiver cannot decode and needs a key frame.
    bool decodeInOrder(std::vector<ReorderedPacket>& packets, int64_t nowMs, ChannelOutput& out);
    void showPicture(I420Frame& picture, uint8_t payloadType, ChannelOutput& out);
    void requestPicture(int64_t nowMs, std::vector<uint16_t> lost, bool stuck, ChannelOutput& out);
    void emitRates(int64_t nowMs, ChannelOutput& out);
    OutgoingPacket makeFeedback(const Feedback& fb) const;
    // A peer's request for a key frame, answered now or when the least
    // interval between answers is over (rtcpMutex_ held).
    void answerKeyRequest(int64_t nowMs, ChannelOutput& out);

    const int id_;
    const int audioChannel_;
    const uint32_t ssrc_;
    std::atomic<uint64_t> loopedBack_{0};
    const std::string cname_;

    // Send side.
    mutable std::mutex sendMutex_;
    GIPSVideo_CodecInst sendRecord_{};
    const VideoCodecInfo* sendCodec_ = nullptr;
    std::unique_ptr<VideoEncoder> encoder_;
    std::unique_ptr<RtpPacketizer> packetizer_;
    int mtu_ = ChannelSettings::kDefaultMtu;
    uint16_t sequence_;
    std::deque<std::pair<uint16_t, std::vector<uint8_t>>> history_;
    std::atomic<bool> sending_{false};
    std::atomic<bool> keyFrameRequested_{false};
    std::atomic<int> requestedKbps_{0};  // TMMBR, 0: none pending
    uint32_t packetsSent_ = 0;
    uint32_t octetsSent_ = 0;
    uint64_t bytesSent_ = 0;
    uint32_t lastRtpTimestamp_ = 0;

    // Receive side.
    mutable std::mutex recvMutex_;
    std::map<uint8_t, const VideoCodecInfo*> receiveCodecs_;
    Decoding decoding_;
    GIPSVideo_CodecInst receiveRecord_{};
    ReceiveStatistics receiveStats_;
    uint32_t remoteSsrc_ = 0;
    bool haveRemote_ = false;
    bool haveSequence_ = false;
    uint16_t lastSequence_ = 0;
    std::vector<uint32_t> csrcs_;
    int width_ = 0;
    int height_ = 0;
    ReorderWindow reorder_;
    int64_t nextKeyRequestMs_ = INT64_MIN;
    int keyRequestIntervalMs_ = ChannelSettings::kPliMinIntervalMs;
    bool frozen_ = false;  // asked for a key frame, none decoded since
    uint8_t firSequence_ = 0;

    // RTCP.
    mutable std::mutex rtcpMutex_;
    bool rtcp_ = false;
    int64_t nextRtcpMs_ = 0;
    uint32_t lastSrMiddle_ = 0;
    int64_t lastSrArrivalMs_ = 0;
    ReportBlock remoteBlock_{};  // the peer's report of our stream
    bool haveRemoteBlock_ = false;
    std::atomic<int> rttMs_{-1};
    int64_t lastKeyAnswerMs_ = INT64_MIN;  // the last request answered
    bool keyAnswerDue_ = false;            // a request waits for its answer
    uint64_t pendingTmmbn_ = 0;
    uint32_t tmmbrSender_ = 0;
    SenderClock senderClock_;  // the last report of the stream's sender
    uint32_t senderClockSsrc_ = 0;
    bool haveFirSequence_ = false;
    uint8_t lastFirSequence_ = 0;  // of the peer's last FIR answered

    std::atomic<bool> pli_{false};
    std::atomic<bool> fir_{false};
    std::atomic<bool> nack_{false};
    std::atomic<bool> tmmbr_{false};
    std::atomic<bool> rendering_{false};

    // Frame counters and rates.
    std::atomic<int> framesCaptured_{0};
    std::atomic<int> framesEncoded_{0};
    std::atomic<int> keyFramesEncoded_{0};
    std::atomic<int> framesDecoded_{0};
    std::atomic<int> keyFramesDecoded_{0};
    std::atomic<int> framesRendered_{0};
    std::atomic<int> framesLost_{0};
    std::atomic<uint64_t> bytesReceived_{0};
    int64_t nextRateMs_ = 0;
    int lastEncoded_ = 0;
    uint64_t lastBytesSent_ = 0;
    int lastDecoded_ = 0;
    uint64_t lastBytesReceived_ = 0;
};

// The record of a codec of the table, with its defaults.
GIPSVideo_CodecInst codecRecord(const VideoCodecInfo& codec);

}  // namespace media::video

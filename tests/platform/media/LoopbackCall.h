#pragma once
// Two engines on this machine in a call: each reads its microphone from a
// WAV file and plays to a WAV file, and a transport of the test's own
// carries the packets between them, losing, delaying and reordering them
// as told. The engines run without threads; run() moves both, frame by
// frame, and delivers what is due.

#include <cstdint>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/media/Engine.h"
#include "platform/media/VoiceEngine.h"

namespace mediatest {

struct LinkSettings {
    double loss = 0.0;     // share of RTP packets dropped
    double reorder = 0.0;  // share of RTP packets held back one frame more
    int delayFrames = 0;   // frames every packet takes
    // Every packet (RTP and RTCP) arrives twice, the copy a frame later.
    bool repeat = false;
    // Every packet also comes back to its own sender (a relay that hands it
    // to the sender's other way in).
    bool loopBack = false;
    uint32_t seed = 7;
};

class LossyTransport final : public GIPS_transport {
  public:
    explicit LossyTransport(LinkSettings settings) : settings_(settings), random_(settings.seed) {}
    void connect(GIPSVENetwork* peer, int channel) {
        peer_ = peer;
        peerChannel_ = channel;
    }
    // The sender's own end, for the packets that come back.
    void connectOwn(GIPSVENetwork* own, int channel) {
        own_ = own;
        ownChannel_ = channel;
    }
    int SendPacket(int channel, const void* data, int length) override;
    int SendRTCPPacket(int channel, const void* data, int length) override;
    // One frame passes: packets that are due reach the peer.
    void tick();

    size_t rtpSent = 0;
    size_t rtpDropped = 0;
    std::vector<std::vector<uint8_t>> rtp;   // every RTP packet sent
    std::vector<std::vector<uint8_t>> rtcp;  // every RTCP packet sent
    std::thread::id senderThread;

  private:
    struct Pending {
        long due;
        bool rtcp;
        std::vector<uint8_t> bytes;
        bool back = false;  // to the sender's own end
    };
    void queue(long due, bool rtcp, const std::vector<uint8_t>& bytes);
    LinkSettings settings_;
    std::mt19937 random_;
    GIPSVENetwork* peer_ = nullptr;
    int peerChannel_ = -1;
    GIPSVENetwork* own_ = nullptr;
    int ownChannel_ = -1;
    long frame_ = 0;
    std::deque<Pending> pending_;
};

// One end of the call.
struct CallSide {
    GIPSVoiceEngine* engine = nullptr;
    GIPSVEBase* base = nullptr;
    GIPSVECodec* codec = nullptr;
    GIPSVENetwork* network = nullptr;
    GIPSVEDTMF* dtmf = nullptr;
    GIPSVERTP_RTCP* rtp = nullptr;
    GIPSVEVolumeControl* volume = nullptr;
    int channel = -1;
    std::unique_ptr<LossyTransport> transport;
    std::string playoutPath;
};

// Makes an engine without threads that reads `mic` and plays to `out` (WAV
// files), initialised, with one channel whose transport is the side's own.
void openSide(CallSide& side, const std::string& mic, const std::string& out,
              LinkSettings link = {}, media::EngineSettings settings = {});
// Releases the interfaces and deletes the engine.
void closeSide(CallSide& side);

class LoopbackCall {
  public:
    // `micA` and `micB` are WAV files; the played audio goes to
    // <folder>/a-out-<n>.wav and <folder>/b-out-<n>.wav, n new for each call.
    LoopbackCall(const std::string& folder, const std::string& micA, const std::string& micB,
                 LinkSettings aToB = {}, LinkSettings bToA = {},
                 media::EngineSettings settings = {});
    ~LoopbackCall();

    // Both sides send `codec` and start sending, listening and playing.
    void start(const GIPS_CodecInst& codec);
    void run(int frames);
    // Terminates both engines (closing their files) and reads what each played.
    void finish();
    std::vector<int16_t> playedByA;  // left channel, engine rate
    std::vector<int16_t> playedByB;

    CallSide a;
    CallSide b;

  private:
    bool finished_ = false;
};

// The engine's codec of that name and rate.
GIPS_CodecInst codecNamed(const char* name, int frequency);

}  // namespace mediatest

/*
 * Runs a two-sided call inside one process, with wave files as microphones and speakers and a
 * simulated link between the engines. The engines run without threads of their own, so time moves
 * only in the run loop: both engines process a frame, then both transports tick. What an engine
 * sends is queued in its transport with a due frame and handed to the other engine's network
 * interface by a later tick. The order is construct, start, run, finish; finishing stops the
 * engines and reads back what each side played.
 */
#include "tests/platform/media/LoopbackCall.h"

#include <gtest/gtest.h>
#include <strings.h>

#include <atomic>

#include "platform/media/Codecs.h"
#include "platform/media/Wav.h"
#include "tests/platform/media/AudioAnalysis.h"

namespace mediatest {

// The copy is kept in `rtp` before the loss is drawn, so that list also holds packets the link
// drops. A dropped packet still returns its full length, and the sender sees a successful send.
int LossyTransport::SendPacket(int, const void* data, int length) {
    senderThread = std::this_thread::get_id();
    const auto* bytes = static_cast<const uint8_t*>(data);
    rtp.emplace_back(bytes, bytes + length);
    ++rtpSent;
    std::uniform_real_distribution<double> u(0.0, 1.0);
    if (u(random_) < settings_.loss) {
        ++rtpDropped;
        return length;
    }
    const long extra = u(random_) < settings_.reorder ? 2 : 0;
    // tick() raises the frame count before it compares, so the 1 means the next tick. Sent at
    // frame 10 with no delay, a packet is due at 11, or at 13 when the reorder draw adds 2.
    queue(frame_ + 1 + settings_.delayFrames + extra, false, rtp.back());
    return length;
}

// Control packets take the link's delay, repeats and loop back, but are not subject to loss or
// reordering.
int LossyTransport::SendRTCPPacket(int, const void* data, int length) {
    senderThread = std::this_thread::get_id();
    const auto* bytes = static_cast<const uint8_t*>(data);
    rtcp.emplace_back(bytes, bytes + length);
    queue(frame_ + 1 + settings_.delayFrames, true, rtcp.back());
    return length;
}

// One packet can become up to three entries: itself, a repeat one frame later, and a copy marked
// to go back to the side that sent it.
void LossyTransport::queue(long due, bool rtcp, const std::vector<uint8_t>& bytes) {
    pending_.push_back({due, rtcp, bytes});
    if (settings_.repeat) {
        pending_.push_back({due + 1, rtcp, bytes});
    }
    if (settings_.loopBack) {
        pending_.push_back({due, rtcp, bytes, true});
    }
}

// Delivers what is due in the order it was queued and keeps the rest, in order, for later ticks. A
// due packet whose destination is not connected is dropped rather than kept.
void LossyTransport::tick() {
    ++frame_;
    std::deque<Pending> later;
    for (auto& p : pending_) {
        if (p.due > frame_) {
            later.push_back(std::move(p));
            continue;
        }
        GIPSVENetwork* to = p.back ? own_ : peer_;
        const int channel = p.back ? ownChannel_ : peerChannel_;
        if (to == nullptr) {
            continue;
        }
        if (p.rtcp) {
            to->GIPSVE_ReceivedRTCPPacket(channel, p.bytes.data(), unsigned(p.bytes.size()));
        } else {
            to->GIPSVE_ReceivedRTPPacket(channel, p.bytes.data(), unsigned(p.bytes.size()));
        }
    }
    pending_.swap(later);
}

// Name and frequency must both match, the name in any case. A miss fails the test but still
// returns the first codec in the list, so the caller has a valid value to go on with.
GIPS_CodecInst codecNamed(const char* name, int frequency) {
    for (const auto& d : media::codecList()) {
        if (strcasecmp(d.inst.plname, name) == 0 && d.inst.plfreq == frequency) {
            return d.inst;
        }
    }
    ADD_FAILURE() << "no codec " << name;
    return media::codecList().front().inst;
}

LoopbackCall::LoopbackCall(const std::string& folder, const std::string& micA,
                           const std::string& micB, LinkSettings aToB, LinkSettings bToA,
                           media::EngineSettings settings) {
    settings.ownThreads = false;
    // Files of their own: a playout file started again in the program's
    // run carries on what it holds.
    static std::atomic<int> made{0};
    const std::string n = std::to_string(made++);
    openSide(a, micA, folder + "/a-out-" + n + ".wav", aToB, settings);
    openSide(b, micB, folder + "/b-out-" + n + ".wav", bToA, settings);
    // Connecting waits until both sides are open, as each transport needs the other side's network
    // interface and channel number.
    a.transport->connect(b.network, b.channel);
    b.transport->connect(a.network, a.channel);
    a.transport->connectOwn(a.network, a.channel);
    b.transport->connectOwn(b.network, b.channel);
}

LoopbackCall::~LoopbackCall() {
    if (!finished_) {
        finish();
    }
    closeSide(a);
    closeSide(b);
}

void openSide(CallSide& side, const std::string& mic, const std::string& out, LinkSettings link,
              media::EngineSettings settings) {
    media::EngineSettings s = settings;
    s.ownThreads = false;
    s.captureDevice = "file:" + mic;
    s.playoutDevice = "file:" + out;
    side.playoutPath = out;
    side.engine = GIPSVoiceEngine::Create(s);
    ASSERT_NE(side.engine, nullptr);
    side.base = GIPSVEBase::GIPSVE_GetInterface(side.engine);
    side.codec = GIPSVECodec::GetInterface(side.engine);
    side.network = GIPSVENetwork::GetInterface(side.engine);
    side.dtmf = GIPSVEDTMF::GetInterface(side.engine);
    side.rtp = GIPSVERTP_RTCP::GetInterface(side.engine);
    side.volume = GIPSVEVolumeControl::GetInterface(side.engine);
    ASSERT_EQ(side.base->GIPSVE_Init(0, 0, 0, false, 1), 0) << side.base->GIPSVE_LastError();
    side.channel = side.base->GIPSVE_CreateChannel();
    ASSERT_GE(side.channel, 0);
    side.transport = std::make_unique<LossyTransport>(link);
    ASSERT_EQ(side.network->GIPSVE_SetExternalTransport(side.channel, true, side.transport.get()),
              0);
}

// The interfaces are released before the engine is deleted, and Delete is expected to succeed. The
// transport object still exists at this point, as the side owns it and the engine was only given a
// pointer.
void closeSide(CallSide& side) {
    if (side.engine == nullptr) {
        return;
    }
    side.volume->Release();
    side.rtp->Release();
    side.dtmf->Release();
    side.network->Release();
    side.codec->Release();
    side.base->GIPSVE_Release();
    EXPECT_TRUE(GIPSVoiceEngine::Delete(side.engine, false));
}

void LoopbackCall::start(const GIPS_CodecInst& codec) {
    for (CallSide* side : {&a, &b}) {
        ASSERT_EQ(side->codec->GIPSVE_SetSendCodec(side->channel, codec), 0)
            << side->base->GIPSVE_LastError();
        ASSERT_EQ(side->base->GIPSVE_StartListen(side->channel), 0);
        ASSERT_EQ(side->base->GIPSVE_StartPlayout(side->channel), 0);
        ASSERT_EQ(side->base->GIPSVE_StartSend(side->channel), 0);
    }
}

// Both engines run before either transport ticks, so neither side hears the other a frame early.
// With no link delay, a packet sent in one round is delivered at the end of that round and can be
// played from the next.
void LoopbackCall::run(int frames) {
    for (int i = 0; i < frames; ++i) {
        a.engine->impl().driveFrames(1);
        b.engine->impl().driveFrames(1);
        a.transport->tick();
        b.transport->tick();
    }
}

void LoopbackCall::finish() {
    // Set before the assertions, which return early on failure; the destructor then does not
    // finish the call a second time.
    finished_ = true;
    for (CallSide* side : {&a, &b}) {
        side->base->GIPSVE_Terminate();
        auto wav = media::readWav(side->playoutPath);
        ASSERT_TRUE(wav.has_value()) << side->playoutPath;
        (side == &a ? playedByA : playedByB) = leftChannel(wav->samples);
    }
}

}  // namespace mediatest

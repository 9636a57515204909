// A receiver that cannot decode asks for a key frame, and asks again until
// one decodes: the first key frame lost, the key frame sent in answer lost,
// a loss soon after the answer, every answer lost for seconds (asked for
// again at least every 300 ms, the sender answering at a bounded rate); and
// packets resent after a NACK, or overtaken on the way, fill their gap
// instead of stopping the pictures.

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "platform/media/Rtp.h"
#include "platform/media/video/engine/VideoChannel.h"
#include "platform/media/video/engine/VideoRtcp.h"
#include "tests/platform/media/video/engine/VideoLoopback.h"

namespace {

using media::video::findVideoCodec;
using videotest::Loopback;

enum class Disturbance { FirstKeyFrameLost, AnsweringKeyFrameLost, LossSoonAfterTheAnswer };

struct RecoveryCase {
    const char* codec;
    Disturbance disturbance;
    bool fir = false;  // requests as FIR (PLI off)
};

std::string caseName(const RecoveryCase& c) {
    static const char* kNames[] = {"FirstKeyFrameLost", "AnsweringKeyFrameLost",
                                   "LossSoonAfterTheAnswer"};
    std::string name = std::string(kNames[int(c.disturbance)]) + "_" + c.codec;
    for (char& ch : name) {
        ch = std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' ? ch : '_';
    }
    return c.fir ? name + "_Fir" : name;
}

uint32_t timestampOf(const uint8_t* data, int length) {
    return media::parseRtp(data, size_t(length))->header.timestamp;
}

int keyFramesSent(Loopback& loop) {
    GIPSVideo_FrameStatistics s{};
    loop.a->GIPSVideo_GetFrameStatistics(loop.chA, s);
    return s.keyFramesEncoded;
}

// Drops packets as the case says; remembers the last timestamp it hit.
class Dropper {
  public:
    Dropper(Loopback& loop, Disturbance d) : loop_(loop), disturbance_(d) {}

    bool keep(int index, const uint8_t* data, int length) {
        const uint32_t ts = timestampOf(data, length);
        if (index == 0) {
            firstTs_ = ts;
        }
        switch (disturbance_) {
            case Disturbance::FirstKeyFrameLost:
                return ts != firstTs_ || !hit(ts);
            case Disturbance::AnsweringKeyFrameLost:
            case Disturbance::LossSoonAfterTheAnswer:
                break;
        }
        // A packet of the fifth frame, then the answer or the frame after it.
        if (step_ == 0 && ts != firstTs_ && ++frames_ > 0 && framesSeen(ts) == 5) {
            step_ = 1;
            answersBefore_ = keyFramesSent(loop_);
            return !hit(ts);
        }
        if (step_ == 1 && keyFramesSent(loop_) > answersBefore_) {
            step_ = 2;
            answerTs_ = ts;
            if (disturbance_ == Disturbance::AnsweringKeyFrameLost) {
                step_ = 3;
                return !hit(ts);
            }
        }
        if (step_ == 2 && ts != answerTs_) {
            step_ = 3;
            return !hit(ts);
        }
        return true;
    }
    bool done() const { return lost_; }
    uint32_t lastLostTs() const { return lastLostTs_; }

  private:
    bool hit(uint32_t ts) {
        lost_ = true;
        lastLostTs_ = ts;
        return true;
    }
    int framesSeen(uint32_t ts) {
        if (ts != lastTs_) {
            lastTs_ = ts;
            ++distinct_;
        }
        return distinct_;
    }

    Loopback& loop_;
    Disturbance disturbance_;
    uint32_t firstTs_ = 0;
    uint32_t lastTs_ = 0;
    int distinct_ = 0;
    int frames_ = 0;
    int step_ = 0;
    int answersBefore_ = 0;
    uint32_t answerTs_ = 0;
    uint32_t lastLostTs_ = 0;
    bool lost_ = false;
};

class VideoRecoveryTest : public ::testing::TestWithParam<RecoveryCase> {};

TEST_P(VideoRecoveryTest, PicturesShowAgainSoonAfterTheLastLoss) {
    const RecoveryCase c = GetParam();
    Loopback loop;
    for (auto* e : {loop.a.get(), loop.b.get()}) {
        const int ch = e == loop.a.get() ? loop.chA : loop.chB;
        ASSERT_EQ(e->GIPSVideo_EnableRTCP(ch, 1), 0);
        ASSERT_EQ(e->GIPSVideo_EnablePLI(ch, !c.fir), 0);
        ASSERT_EQ(e->GIPSVideo_EnableFIR(ch, c.fir), 0);
    }
    Dropper dropper(loop, c.disturbance);
    loop.aToB.keep = [&](int index, const uint8_t* data, int length) {
        return dropper.keep(index, data, length);
    };
    ASSERT_TRUE(loop.start(*findVideoCodec(c.codec)));
    loop.drive(45);  // three seconds
    ASSERT_TRUE(dropper.done());

    // The first picture after the last loss shows within a second of it,
    // and from then on every picture sent shows.
    const auto received = loop.received.pictures();
    auto first = received.upper_bound(dropper.lastLostTs());
    ASSERT_NE(first, received.end()) << "no picture after the loss";
    EXPECT_LE(first->first - dropper.lastLostTs(), 90000u)
        << "shown again after " << (first->first - dropper.lastLostTs()) / 90 << " ms";
    const auto sent = loop.sent.pictures();
    size_t after = 0;
    for (auto it = sent.lower_bound(first->first); it != sent.end(); ++it) {
        ++after;
        EXPECT_EQ(received.count(it->first), 1u) << "picture " << it->first << " missing";
    }
    EXPECT_GE(after, 10u);
    // What shows is the picture sent, never one decoded against a reference
    // the receiver lost.
    for (const auto& [timestamp, picture] : received) {
        const auto source = sent.find(timestamp);
        ASSERT_NE(source, sent.end()) << timestamp;
        EXPECT_GE(videotest::psnr(source->second, picture), 30.0) << "picture " << timestamp;
    }
}

std::vector<RecoveryCase> recoveryCases() {
    std::vector<RecoveryCase> v;
    for (const char* codec : {"RURI", "H264", "H263", "H263-1998"}) {
        for (auto d : {Disturbance::FirstKeyFrameLost, Disturbance::AnsweringKeyFrameLost,
                       Disturbance::LossSoonAfterTheAnswer}) {
            v.push_back({codec, d});
        }
    }
    v.push_back({"RURI", Disturbance::FirstKeyFrameLost, true});
    v.push_back({"RURI", Disturbance::AnsweringKeyFrameLost, true});
    return v;
}

INSTANTIATE_TEST_SUITE_P(Cases, VideoRecoveryTest, ::testing::ValuesIn(recoveryCases()),
                         [](const auto& info) { return caseName(info.param); });

// Every picture sent arrives; no key frame beyond the first is needed.
void expectNoPictureLost(Loopback& loop) {
    GIPSVideo_FrameStatistics receiver{};
    ASSERT_EQ(loop.b->GIPSVideo_GetFrameStatistics(loop.chB, receiver), 0);
    EXPECT_EQ(receiver.framesLost, 0);
    EXPECT_EQ(receiver.keyFramesDecoded, 1);
    const auto received = loop.received.pictures();
    for (const auto& [timestamp, picture] : loop.sent.pictures()) {
        EXPECT_EQ(received.count(timestamp), 1u) << timestamp;
    }
}

TEST(VideoReorderTest, APacketResentAfterANackFillsItsGap) {
    Loopback loop;
    for (auto* e : {loop.a.get(), loop.b.get()}) {
        const int ch = e == loop.a.get() ? loop.chA : loop.chB;
        ASSERT_EQ(e->GIPSVideo_EnableNACK(ch, true), 0);
        ASSERT_EQ(e->GIPSVideo_EnablePLI(ch, true), 0);
    }
    bool dropped = false;
    loop.aToB.keep = [&](int index, const uint8_t*, int) {
        if (index == 10 && !dropped) {
            dropped = true;
            return false;
        }
        return true;
    };
    ASSERT_TRUE(loop.start(*findVideoCodec("RURI")));
    loop.drive(30);
    ASSERT_TRUE(dropped);
    expectNoPictureLost(loop);
}

TEST(VideoReorderTest, APacketOvertakenOnTheWayFillsItsGap) {
    Loopback loop;
    std::vector<uint8_t> held;
    loop.aToB.keep = [&](int index, const uint8_t* data, int length) {
        if (index == 10) {
            held.assign(data, data + length);
            return false;
        }
        if (index == 11) {
            loop.b->GIPSVideo_ReceivedRTPPacket(loop.chB, data, length);
            loop.b->GIPSVideo_ReceivedRTPPacket(loop.chB, held.data(), int(held.size()));
            return false;
        }
        return true;
    };
    ASSERT_TRUE(loop.start(*findVideoCodec("H264")));
    loop.drive(30);
    ASSERT_FALSE(held.empty());
    expectNoPictureLost(loop);
}

// A relay that gives each end two ways in hands every packet over twice
// and the receiver's own packets back to it: no picture is lost.
TEST(VideoReorderTest, RepeatedPacketsAndTheReceiversOwnComingBackLoseNoPicture) {
    Loopback loop;
    const uint32_t own = loop.b->impl().channel(loop.chB)->ssrc();
    loop.aToB.keep = [&](int, const uint8_t* data, int length) {
        loop.b->GIPSVideo_ReceivedRTPPacket(loop.chB, data, length);
        loop.b->GIPSVideo_ReceivedRTPPacket(loop.chB, data, length);
        std::vector<uint8_t> back(data, data + length);
        for (int i = 0; i < 4; ++i) {
            back[size_t(8 + i)] = uint8_t(own >> (24 - 8 * i));
        }
        loop.b->GIPSVideo_ReceivedRTPPacket(loop.chB, back.data(), length);
        return false;
    };
    ASSERT_TRUE(loop.start(*findVideoCodec("H264")));
    loop.drive(30);
    EXPECT_GT(loop.b->impl().channel(loop.chB)->loopedBack(), 0u);
    expectNoPictureLost(loop);
}

// --- a long freeze, without NACK

constexpr int kFps = 15;  // the loopback's pictures a second

int pliSent(const videotest::Link& link, size_t& seen, int count) {
    for (; seen < link.rtcp.size(); ++seen) {
        const auto compound =
            media::video::parseVideoRtcp(link.rtcp[seen].data(), link.rtcp[seen].size());
        if (!compound) {
            continue;
        }
        for (const auto& fb : compound->feedback) {
            count += fb.type == media::video::FeedbackType::Pli ? 1 : 0;
        }
    }
    return count;
}

// From the sixth picture on, every key frame is lost for four seconds
// (the first loss freezes the picture): the receiver asks again at least
// every 300 ms all the while, and the sender answers at a bounded rate.
TEST(VideoFreezeTest, AFrozenPictureIsAskedForAgainEvery300Ms) {
    Loopback loop;
    for (auto* e : {loop.a.get(), loop.b.get()}) {
        const int ch = e == loop.a.get() ? loop.chA : loop.chB;
        ASSERT_EQ(e->GIPSVideo_EnableRTCP(ch, 1), 0);
        ASSERT_EQ(e->GIPSVideo_EnablePLI(ch, true), 0);
    }
    constexpr int kFreezeEnds = 5 * kFps;
    int frame = 0;
    int keys = 0;
    uint32_t keyTs = 0;
    uint32_t lastTs = 0;
    int pictures = 0;
    loop.aToB.keep = [&](int, const uint8_t* data, int length) {
        const uint32_t ts = timestampOf(data, length);
        pictures += ts != lastTs ? 1 : 0;
        lastTs = ts;
        if (const int now = keyFramesSent(loop); now > keys) {
            keys = now;
            keyTs = ts;
        }
        const bool freezing = pictures >= 6 && frame < kFreezeEnds;
        return !(freezing && (pictures == 6 || (ts == keyTs && keys > 1)));
    };
    ASSERT_TRUE(loop.start(*findVideoCodec("H264")));
    size_t seen = 0;
    int plis = 0;
    std::vector<int> askedAt;  // frames
    int keysAtFreeze = -1;
    for (; frame < kFreezeEnds + 2 * kFps; ++frame) {
        loop.drive(1);
        if (pictures >= 6 && keysAtFreeze < 0) {
            keysAtFreeze = keyFramesSent(loop);
        }
        const int now = pliSent(loop.bToA, seen, plis);
        if (now > plis && frame < kFreezeEnds) {
            askedAt.push_back(frame);
        }
        plis = now;
    }
    ASSERT_GE(askedAt.size(), 2u);
    EXPECT_GE(frame - askedAt.front(), 3 * kFps) << "the freeze lasted three seconds";
    for (size_t i = 1; i < askedAt.size(); ++i) {
        const int gapMs = (askedAt[i] - askedAt[i - 1]) * 1000 / kFps;
        // A request goes out with a packet that arrives: within a picture.
        EXPECT_LE(gapMs, 300 + 1000 / kFps) << "asked again after " << gapMs << " ms";
    }
    const int answered = keyFramesSent(loop) - keysAtFreeze;
    EXPECT_LE(answered, 5000 / media::video::ChannelSettings::kKeyFrameMinIntervalMs + 2);
    // Back after the freeze.
    const auto received = loop.received.pictures();
    ASSERT_FALSE(received.empty());
    EXPECT_GE(received.rbegin()->first, lastTs - 90000u / 2) << "the picture is back";
}

// A peer that asks for a key frame with every picture gets one per the
// sender's least interval.
TEST(VideoFreezeTest, TheSenderBoundsTheKeyFramesItAnswersWith) {
    Loopback loop;
    ASSERT_EQ(loop.a->GIPSVideo_EnableRTCP(loop.chA, 1), 0);
    ASSERT_EQ(loop.a->GIPSVideo_EnablePLI(loop.chA, true), 0);
    ASSERT_TRUE(loop.start(*findVideoCodec("H264")));
    loop.drive(5);
    const uint32_t sender = loop.a->impl().channel(loop.chA)->ssrc();
    media::RtcpReport rr;
    rr.ssrc = 0x7777;
    std::vector<uint8_t> pli = media::writeRtcp(rr);
    media::video::writeFeedback(
        media::video::Feedback{media::video::FeedbackType::Pli, 0x7777, sender, {}, 0, 0}, pli);
    const int before = keyFramesSent(loop);
    constexpr int kSeconds = 3;
    for (int i = 0; i < kSeconds * kFps; ++i) {
        ASSERT_EQ(loop.a->GIPSVideo_ReceivedRTCPPacket(loop.chA, pli.data(), int(pli.size())), 0);
        loop.drive(1);
    }
    const int answered = keyFramesSent(loop) - before;
    const int most = kSeconds * 1000 / media::video::ChannelSettings::kKeyFrameMinIntervalMs + 1;
    EXPECT_LE(answered, most);
    // Answered on the first picture after the interval.
    EXPECT_GE(answered, kSeconds * 1000 /
                            (media::video::ChannelSettings::kKeyFrameMinIntervalMs + 1000 / kFps))
        << "still answered";
}

}  // namespace

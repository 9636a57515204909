// A receiver that cannot decode asks for a key frame, and asks again until
// one decodes: the first key frame lost, the key frame sent in answer lost,
// a loss soon after the answer; and packets resent after a NACK, or
// overtaken on the way, fill their gap instead of stopping the pictures.

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "platform/media/Rtp.h"
#include "platform/media/video/engine/VideoChannel.h"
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

}  // namespace

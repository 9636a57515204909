// The streamed output's null sink: buffers played back to back in clock
// time and handed back for refilling, the rules of enqueueing, and a stop
// that drops what is queued without a refill.

#include "platform/media/SoundStream.h"

#include <gtest/gtest.h>

#include "tests/support/OsFixture.h"

namespace {

class SoundStreamTest : public testsupport::OsFixture {
  protected:
    // A stream of 1,000 frames a second, one channel: a buffer of 100
    // frames lasts 0.1 s. Each refill writes the next number and enqueues.
    void SetUp() override {
        OsFixture::SetUp();
        stream = std::make_unique<media::NullSoundStream>(
            media::SoundStreamFormat{1000, 1},
            [this](media::SoundStream& s, media::SoundStream::Buffer& b) {
                ++refills;
                if (refill) {
                    fill(b);
                    s.enqueueBuffer(&b);
                }
            });
    }
    void fill(media::SoundStream::Buffer& b) {
        std::fill(b.samples.begin(), b.samples.end(), static_cast<int16_t>(++next));
        b.byteSize = b.capacity();
    }

    std::unique_ptr<media::NullSoundStream> stream;
    int refills = 0;
    int next = 0;
    bool refill = true;
};

TEST_F(SoundStreamTest, BuffersPlayBackToBackAndComeBackToBeRefilled) {
    auto* a = stream->allocateBuffer(200);
    auto* b = stream->allocateBuffer(200);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->capacity(), 200u);
    fill(*a);
    fill(*b);
    ASSERT_TRUE(stream->enqueueBuffer(a));
    ASSERT_TRUE(stream->enqueueBuffer(b));
    advance(std::chrono::seconds(1));
    EXPECT_EQ(stream->buffersPlayed(), 0u);
    ASSERT_TRUE(stream->start());
    advance(std::chrono::milliseconds(99));
    EXPECT_EQ(stream->buffersPlayed(), 0u);
    // One step of the clock over three buffers' time plays all three.
    advance(std::chrono::milliseconds(201));
    EXPECT_EQ(stream->buffersPlayed(), 3u);
    EXPECT_EQ(refills, 3);
    ASSERT_EQ(stream->played().size(), 300u);
    EXPECT_EQ(stream->played()[0], 1);
    EXPECT_EQ(stream->played()[100], 2);
    EXPECT_EQ(stream->played()[299], 3);
    EXPECT_EQ(stream->queuedBuffers(), 2u);
}

TEST_F(SoundStreamTest, AStopDropsTheQueueAndNoRefillFollows) {
    auto* a = stream->allocateBuffer(200);
    fill(*a);
    stream->enqueueBuffer(a);
    stream->start();
    advance(std::chrono::milliseconds(50));
    stream->stop();
    EXPECT_FALSE(stream->isRunning());
    EXPECT_EQ(stream->queuedBuffers(), 0u);
    advance(std::chrono::seconds(1));
    EXPECT_EQ(refills, 0);
    EXPECT_TRUE(stream->played().empty());
    // Free again: filled, queued and started anew.
    EXPECT_TRUE(stream->enqueueBuffer(a));
    stream->start();
    advance(std::chrono::milliseconds(100));
    EXPECT_EQ(stream->buffersPlayed(), 1u);
    EXPECT_EQ(stream->starts(), 2u);
}

TEST_F(SoundStreamTest, OnlyItsOwnWholeBuffersAreQueuedOnce) {
    media::NullSoundStream other({1000, 2}, nullptr);
    auto* foreign = other.allocateBuffer(40);
    auto* a = stream->allocateBuffer(201);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->capacity(), 200u);
    EXPECT_EQ(stream->allocateBuffer(1), nullptr);
    EXPECT_EQ(other.allocateBuffer(3), nullptr);
    a->byteSize = 202;
    EXPECT_FALSE(stream->enqueueBuffer(a));
    foreign->byteSize = 6;  // not whole frames of two channels
    EXPECT_FALSE(other.enqueueBuffer(foreign));
    EXPECT_FALSE(stream->enqueueBuffer(foreign));
    a->byteSize = 100;
    EXPECT_TRUE(stream->enqueueBuffer(a));
    EXPECT_FALSE(stream->enqueueBuffer(a));
    EXPECT_FALSE(stream->enqueueBuffer(nullptr));
}

}  // namespace

// Each codec end to end: the test pattern encoded at CIF, packetised,
// depacketised and decoded, compared with what was sent; a lost packet and
// the recovery at the next key frame; new sizes, forced key frames and
// rate changes.

#include <gtest/gtest.h>

#include <string>

#include "platform/media/video/VideoCodec.h"
#include "tests/platform/media/video/VideoTestSupport.h"

namespace media::video {
namespace {

// Each test takes one codec by name and runs generated pictures through a CodecTrip: send encodes
// a picture and splits it into numbered packets, receive joins them again and decodes what comes
// out. The test sits between the two, so it can drop packets or change the size before comparing
// the result with the picture kept in the trip. Encoder references, sequence number and
// depacketiser state carry over from call to call, so pictures must go through in order, after the
// encoder is configured. Two tests work on a bare encoder or decoder and check what it refuses.
constexpr size_t kMaxPayload = 1188;  // a 1,200-byte packet less the RTP header
// In dB. By the psnr helper's formula 30 allows a mean squared error of 255 * 255 / 1000, about
// 65, or roughly 8 levels per sample. An exact copy gives infinity and passes too.
constexpr double kMinPsnr = 30.0;

class CodecTrip {
  public:
    explicit CodecTrip(const VideoCodecInfo& codec)
        : encoder(codec.makeEncoder()),
          decoder(codec.makeDecoder()),
          packetizer(codec.makePacketizer()),
          depacketizer(codec.makeDepacketizer()) {}

    // Encodes picture `index` and packetises it.
    std::vector<videotest::Packet> send(int index, bool forceKeyFrame, int width = 352,
                                        int height = 288) {
        // Kept as a member so that the test can compare after receive; the next send overwrites
        // it.
        sent = videotest::testPattern(width, height, index);
        // EXPECT rather than ASSERT, since ASSERT can only be used in functions that return void.
        // After a failure the rest still runs on whatever `encoded` holds.
        EXPECT_TRUE(encoder->encode(sent, forceKeyFrame, encoded));
        lastKey = encoded.keyFrame;
        // Moves `sequence` on by one per packet, so a packet the test drops afterwards leaves a
        // gap. The list is empty when the packetiser refuses the frame.
        return videotest::packetsOf(*packetizer, encoded, kMaxPayload, sequence);
    }
    // Depacketises the packets and decodes the frames; the pictures decoded.
    std::vector<I420Frame> receive(const std::vector<videotest::Packet>& packets) {
        std::vector<I420Frame> pictures;
        for (const auto& packet : packets) {
            EXPECT_LE(packet.payload.size(), kMaxPayload);
            auto result =
                depacketizer->push(packet.info, packet.payload.data(), packet.payload.size());
            // Sticky: once a loss was reported it stays set for the rest of the trip.
            lossSeen = lossSeen || result.lossDetected;
            // One push may complete no frame, one or several. A frame that gives no picture is
            // skipped without a failure here; the callers notice it by the number of pictures
            // returned.
            for (const auto& frame : result.frames) {
                I420Frame picture;
                if (decoder->decode(frame, picture) == DecodeStatus::Picture) {
                    pictures.push_back(std::move(picture));
                }
            }
        }
        return pictures;
    }

    std::unique_ptr<VideoEncoder> encoder;
    std::unique_ptr<VideoDecoder> decoder;
    std::unique_ptr<RtpPacketizer> packetizer;
    std::unique_ptr<RtpDepacketizer> depacketizer;
    I420Frame sent;
    EncodedFrame encoded;
    bool lastKey = false;
    bool lossSeen = false;
    // Six packets use 65530 to 65535 and the seventh is number 0.
    uint16_t sequence = 65530;  // the numbers wrap during the run
};

// Width and height stay at their defaults. The rate of 15 matches the pattern's timestamps, which
// step by 6000 ticks of the 90 kHz video clock.
VideoEncoderSettings cifSettings() {
    VideoEncoderSettings settings;
    settings.bitRateKbps = 800;
    settings.frameRate = 15;
    settings.keyFrameInterval = 0;
    return settings;
}

class VideoCodecTest : public ::testing::TestWithParam<std::string> {
  protected:
    // The parameter must be a name findVideoCodec knows, as the result is dereferenced at once.
    const VideoCodecInfo& codec() const { return *findVideoCodec(GetParam()); }
};

TEST_P(VideoCodecTest, CifPatternArrivesWithinTheQualityBound) {
    CodecTrip trip(codec());
    ASSERT_TRUE(trip.encoder->configure(cifSettings()));
    for (int i = 0; i < 30; ++i) {
        const auto packets = trip.send(i, false);
        ASSERT_FALSE(packets.empty());
        if (i == 0) {
            EXPECT_TRUE(trip.lastKey);
        }
        const auto pictures = trip.receive(packets);
        ASSERT_EQ(pictures.size(), 1u) << "frame " << i;
        EXPECT_EQ(pictures[0].timestamp, trip.sent.timestamp);
        EXPECT_GE(videotest::psnr(trip.sent, pictures[0]), kMinPsnr) << "frame " << i;
    }
    // The 30 frames take at least 30 packets, so the sequence number has wrapped by now; the step
    // from 65535 to 0 must not count as a loss.
    EXPECT_FALSE(trip.lossSeen);
    EXPECT_FALSE(trip.depacketizer->keyFrameNeeded());
}

TEST_P(VideoCodecTest, LostPacketWaitsForTheNextKeyFrame) {
    CodecTrip trip(codec());
    ASSERT_TRUE(trip.encoder->configure(cifSettings()));
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(trip.receive(trip.send(i, false)).size(), 1u);
    }
    auto hit = trip.send(3, false);
    // With one packet there would be nothing left to deliver. With exactly two, the one removed is
    // the last, and no gap shows until a later number arrives.
    ASSERT_GE(hit.size(), 2u);
    hit.erase(hit.begin() + 1);
    EXPECT_TRUE(trip.receive(hit).empty());
    // The loss shows at the latest with the next packet.
    const auto next = trip.receive(trip.send(4, false));
    EXPECT_TRUE(trip.lossSeen);
    if (codec().type == VideoCodecType::I420) {
        EXPECT_EQ(next.size(), 1u);  // every raw picture stands alone
    } else {
        EXPECT_TRUE(next.empty());
        EXPECT_TRUE(trip.depacketizer->keyFrameNeeded());
        // A second dependent frame is held back as well: the wait ends with a key frame, not with
        // the next complete frame.
        EXPECT_TRUE(trip.receive(trip.send(5, false)).empty());
    }
    // The receiver asked; the sender's next frame is a key frame.
    const auto recovered = trip.receive(trip.send(6, true));
    EXPECT_TRUE(trip.lastKey);
    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_GE(videotest::psnr(trip.sent, recovered[0]), kMinPsnr);
    EXPECT_FALSE(trip.depacketizer->keyFrameNeeded());
    // An unforced frame again, which shows that the recovered picture serves as a reference.
    const auto after = trip.receive(trip.send(7, false));
    ASSERT_EQ(after.size(), 1u);
    EXPECT_GE(videotest::psnr(trip.sent, after[0]), kMinPsnr);
}

TEST_P(VideoCodecTest, NewSizeStartsWithAKeyFrameTheDecoderFollows) {
    CodecTrip trip(codec());
    ASSERT_TRUE(trip.encoder->configure(cifSettings()));
    ASSERT_EQ(trip.receive(trip.send(0, false)).size(), 1u);
    ASSERT_EQ(trip.receive(trip.send(1, false)).size(), 1u);
    // The size changes through the picture alone, with no new configure; the encoder has to
    // restart with a key frame and take the size into its settings.
    const auto smaller = trip.receive(trip.send(2, false, 176, 144));
    EXPECT_TRUE(trip.lastKey);
    ASSERT_EQ(smaller.size(), 1u);
    EXPECT_EQ(smaller[0].width(), 176);
    EXPECT_EQ(smaller[0].height(), 144);
    EXPECT_EQ(trip.encoder->settings().width, 176);
    EXPECT_GE(videotest::psnr(trip.sent, smaller[0]), kMinPsnr);
    const auto back = trip.receive(trip.send(3, false));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].width(), 352);
}

TEST_P(VideoCodecTest, ForcedAndPeriodicKeyFrames) {
    CodecTrip trip(codec());
    VideoEncoderSettings settings = cifSettings();
    settings.keyFrameInterval = 5;
    ASSERT_TRUE(trip.encoder->configure(settings));
    std::vector<bool> keys;
    for (int i = 0; i < 11; ++i) {
        // Only the key flag matters here, so the packets are dropped and nothing is decoded.
        trip.send(i, i == 2);
        keys.push_back(trip.lastKey);
    }
    EXPECT_TRUE(keys[0]);
    EXPECT_TRUE(keys[2]);
    // Counted from the start the keys fall on 0, 5 and 10; counted from the forced frame 2 they
    // fall on 7 and 12.
    EXPECT_TRUE(keys[10] || keys[7]);  // the period counts from the start or from the forced one
    // A codec that makes every frame a key frame has one at 1 too, and is let off this check.
    if (!keys[1]) {
        EXPECT_FALSE(keys[3]);
    }
}

TEST_P(VideoCodecTest, LowerBitRateMakesSmallerFrames) {
    CodecTrip trip(codec());
    VideoEncoderSettings settings = cifSettings();
    settings.bitRateKbps = 2000;
    ASSERT_TRUE(trip.encoder->configure(settings));
    auto bytesOver = [&](int first, int count) {
        size_t bytes = 0;
        for (int i = first; i < first + count; ++i) {
            trip.send(i, false);
            bytes += trip.encoded.data.size();
        }
        return bytes;
    };
    (void)bytesOver(0, 5);
    // The first five frames are left out, as the opening key frame would inflate the sum. Both
    // measured runs are 20 frames long, so their totals compare directly.
    const size_t high = bytesOver(5, 20);
    // The budget per frame falls from 2000 / 15, about 133 kbit, to 100 / 10 = 10 kbit.
    trip.encoder->setBitRate(100);
    trip.encoder->setFrameRate(10);
    EXPECT_EQ(trip.encoder->settings().bitRateKbps, 100);
    EXPECT_EQ(trip.encoder->settings().frameRate, 10);
    (void)bytesOver(25, 10);  // the rate control settles
    const size_t low = bytesOver(35, 20);
    if (codec().type == VideoCodecType::I420) {
        EXPECT_EQ(low, high);  // raw pictures keep their size
    } else {
        EXPECT_LT(low, high);
    }
}

TEST_P(VideoCodecTest, EncoderRefusesWhatItCannotEncode) {
    auto encoder = codec().makeEncoder();
    I420Frame picture = videotest::testPattern(352, 288, 0);
    EncodedFrame out;
    EXPECT_FALSE(encoder->encode(picture, false, out));  // not configured
    VideoEncoderSettings settings = cifSettings();
    settings.width = 0;
    EXPECT_FALSE(encoder->configure(settings));
    // Fresh settings each time, so that a single bad field is the cause of each refusal.
    settings = cifSettings();
    settings.bitRateKbps = -5;
    EXPECT_FALSE(encoder->configure(settings));
    ASSERT_TRUE(encoder->configure(cifSettings()));
    // The encoder is configured by now, so the refusal is down to the empty picture.
    EXPECT_FALSE(encoder->encode(I420Frame(), false, out));
}

TEST_P(VideoCodecTest, DecoderRejectsGarbage) {
    auto decoder = codec().makeDecoder();
    I420Frame picture;
    EncodedFrame junk;
    EXPECT_EQ(decoder->decode(junk, picture), DecodeStatus::Failed);
    junk.data = {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
    // Weaker than the check on empty data: the status may differ by codec, as long as no picture
    // is claimed.
    EXPECT_NE(decoder->decode(junk, picture), DecodeStatus::Picture);
}

INSTANTIATE_TEST_SUITE_P(EachCodec, VideoCodecTest,
                         ::testing::Values("RURI", "H264", "H263", "H263-1998", "I420"),
                         [](const auto& info) {
                             // Test names may not hold a dash, so "H263-1998" becomes "H2631998",
                             // still distinct from "H263".
                             std::string name = info.param;
                             std::erase(name, '-');
                             return name;
                         });

TEST(VideoCodecSizes, PlainH263TakesOnlyItsStandardSizes) {
    auto encoder = findVideoCodec("H263")->makeEncoder();
    VideoEncoderSettings settings = cifSettings();
    settings.width = 640;
    settings.height = 480;
    EXPECT_FALSE(encoder->configure(settings));
    auto plus = findVideoCodec("H263-1998")->makeEncoder();
    // The same settings object goes to both encoders, so the codec alone decides between refusal
    // and acceptance.
    EXPECT_TRUE(plus->configure(settings));
}

}  // namespace
}  // namespace media::video

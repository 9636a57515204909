// The packetisers and depacketisers on their own: sizes and markers, the
// sequence-number cases, and payloads that other senders make (STAP-A,
// descriptors with every field) or that are malformed.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/media/video/VideoCodec.h"
#include "tests/platform/media/video/VideoTestSupport.h"

namespace media::video {
namespace {

using Bytes = std::vector<uint8_t>;

// A frame of `size` bytes that each codec's depacketiser takes as a whole
// key frame, and that its packetiser cuts anywhere.
EncodedFrame keyFrameOf(VideoCodecType type, size_t size) {
    EncodedFrame frame;
    frame.keyFrame = true;
    frame.timestamp = 9000;
    Bytes& d = frame.data;
    switch (type) {
        case VideoCodecType::Vp8:
            d = {0x10, 0x02, 0x00, 0x9d, 0x01, 0x2a, 0x60, 0x01, 0x20, 0x01};
            break;
        case VideoCodecType::H264:
            d = {0, 0,    0,    1, 0x67, 0x42, 0xc0, 0x1e, 0,    0,   0,
                 1, 0x68, 0xce, 0, 0,    0,    1,    0x65, 0x88, 0x84};
            break;
        case VideoCodecType::H263:
        case VideoCodecType::H263Plus:
            // PSC, TR 0, PTYPE 1 0 0 0 0 CIF, intra.
            d = {0x00, 0x00, 0x80, 0x02, 0x0c, 0x00};
            break;
        case VideoCodecType::I420: {
            // Two pixels wide, as high as makes about `size` bytes.
            const int height = std::max<int>(2, int(size / 3));
            d = {0, 2, uint8_t(height >> 8), uint8_t(height)};
            d.resize(4 + I420Frame::byteSize(2, height), 0x80);
            return frame;
        }
    }
    // Filler that holds no start code.
    while (d.size() < size) {
        d.push_back(uint8_t(0x11 + d.size() % 7));
    }
    return frame;
}

class PayloadFormatTest : public ::testing::TestWithParam<std::string> {
  protected:
    const VideoCodecInfo& codec() const { return *findVideoCodec(GetParam()); }
};

TEST_P(PayloadFormatTest, PacketsFitTheLimitAndOnlyTheLastHasTheMarker) {
    const VideoCodecType type = codec().type;
    struct Case {
        size_t frameSize;
        size_t maxPayload;
    };
    const Case cases[] = {{20, 1188}, {3000, 1188}, {5000, 100}, {40, 12}, {1188, 1188}};
    for (const auto& c : cases) {
        auto packetizer = codec().makePacketizer();
        auto depacketizer = codec().makeDepacketizer();
        const EncodedFrame frame = keyFrameOf(type, c.frameSize);
        std::vector<RtpPayload> payloads;
        ASSERT_TRUE(packetizer->packetize(frame, c.maxPayload, payloads))
            << c.frameSize << "/" << c.maxPayload;
        uint16_t sequence = 0;
        DepacketizeResult last;
        for (size_t i = 0; i < payloads.size(); ++i) {
            EXPECT_LE(payloads[i].data.size(), c.maxPayload);
            EXPECT_EQ(payloads[i].marker, i + 1 == payloads.size());
            last = depacketizer->push({sequence++, frame.timestamp, payloads[i].marker},
                                      payloads[i].data.data(), payloads[i].data.size());
            EXPECT_FALSE(last.lossDetected);
            if (i + 1 < payloads.size()) {
                EXPECT_TRUE(last.frames.empty());
            }
        }
        ASSERT_EQ(last.frames.size(), 1u) << c.frameSize << "/" << c.maxPayload;
        EXPECT_EQ(last.frames[0].data, frame.data);
        EXPECT_TRUE(last.frames[0].keyFrame);
        EXPECT_EQ(last.frames[0].timestamp, frame.timestamp);
    }
}

TEST_P(PayloadFormatTest, RefusesWhatCannotBeSent) {
    auto packetizer = codec().makePacketizer();
    std::vector<RtpPayload> payloads;
    EXPECT_FALSE(packetizer->packetize(EncodedFrame{}, 1188, payloads));
    EXPECT_FALSE(packetizer->packetize(keyFrameOf(codec().type, 50), 2, payloads));
    EXPECT_TRUE(payloads.empty());
}

// The frames handed out and the losses seen.
struct Outcome {
    size_t frames = 0;
    size_t losses = 0;
};

TEST_P(PayloadFormatTest, SequenceNumberCases) {
    auto packetizer = codec().makePacketizer();
    std::vector<RtpPayload> payloads;
    const EncodedFrame frame = keyFrameOf(codec().type, 400);
    ASSERT_TRUE(packetizer->packetize(frame, 150, payloads));
    ASSERT_GE(payloads.size(), 3u);
    const size_t n = payloads.size();

    // Each case: the order of the payload indexes pushed (-1: the next frame's
    // copy of payload 0..), their sequence numbers, and what must come out.
    struct Case {
        const char* name;
        std::vector<size_t> order;
        uint16_t firstSequence;
        std::vector<int> sequenceSteps;  // added to the number after each packet
        size_t frames;
        bool loss;
    };
    std::vector<size_t> all(n);
    for (size_t i = 0; i < n; ++i) {
        all[i] = i;
    }
    std::vector<size_t> repeated = all;
    repeated.insert(repeated.begin() + 1, 0);
    std::vector<size_t> missingFirst(all.begin() + 1, all.end());
    const std::vector<Case> cases = {
        {"in order", all, 10, std::vector<int>(n, 1), 1, false},
        {"wraps", all, 65534, std::vector<int>(n, 1), 1, false},
        {"repeated packet", repeated, 10,
         [&] {
             std::vector<int> steps(n + 1, 1);
             steps[0] = 0;  // the repeat has the same number
             return steps;
         }(),
         1, false},
        {"gap inside", all, 10,
         [&] {
             std::vector<int> steps(n, 1);
             steps[0] = 2;
             return steps;
         }(),
         0, true},
        // (A parameter set may open an H.264 access unit: the rest is taken.)
        {"first packet missing", missingFirst, 11, std::vector<int>(n - 1, 1),
         codec().type == VideoCodecType::H264 ? 1u : 0u, false},
    };
    for (const auto& c : cases) {
        auto depacketizer = codec().makeDepacketizer();
        uint16_t sequence = c.firstSequence;
        Outcome outcome;
        for (size_t k = 0; k < c.order.size(); ++k) {
            const auto& payload = payloads[c.order[k]];
            auto result = depacketizer->push({sequence, frame.timestamp, payload.marker},
                                             payload.data.data(), payload.data.size());
            sequence = uint16_t(sequence + c.sequenceSteps[k]);
            outcome.frames += result.frames.size();
            outcome.losses += result.lossDetected ? 1 : 0;
        }
        EXPECT_EQ(outcome.frames, c.frames) << c.name;
        EXPECT_EQ(outcome.losses > 0, c.loss) << c.name;
    }

    // A frame whose marker packet was lost completes when the next frame
    // starts without a gap; one that lost its marker to a gap does not.
    auto depacketizer = codec().makeDepacketizer();
    uint16_t sequence = 100;
    for (size_t i = 0; i + 1 < n; ++i) {
        (void)depacketizer->push({sequence++, 9000, false}, payloads[i].data.data(),
                                 payloads[i].data.size());
    }
    auto last = depacketizer->push({sequence++, 9000, false}, payloads[n - 1].data.data(),
                                   payloads[n - 1].data.size());
    EXPECT_TRUE(last.frames.empty());
    auto next = depacketizer->push({sequence++, 12000, false}, payloads[0].data.data(),
                                   payloads[0].data.size());
    ASSERT_EQ(next.frames.size(), 1u);
    EXPECT_EQ(next.frames[0].data, frame.data);
}

TEST_P(PayloadFormatTest, MalformedPayloadsAreLosses) {
    const std::vector<Bytes> malformed = {{}, {0xF8}, {0x80}};
    for (const auto& bytes : malformed) {
        auto depacketizer = codec().makeDepacketizer();
        auto result = depacketizer->push({1, 0, true}, bytes.data(), bytes.size());
        EXPECT_TRUE(result.frames.empty());
        EXPECT_TRUE(result.lossDetected) << bytes.size();
        EXPECT_TRUE(depacketizer->keyFrameNeeded());
    }
}

INSTANTIATE_TEST_SUITE_P(EachCodec, PayloadFormatTest,
                         ::testing::Values("RURI", "H264", "H263", "H263-1998", "I420"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::erase(name, '-');
                             return name;
                         });

DepacketizeResult pushOne(RtpDepacketizer& depacketizer, uint16_t sequence, const Bytes& payload,
                          bool marker = true) {
    return depacketizer.push({sequence, 3000, marker}, payload.data(), payload.size());
}

TEST(H264PayloadTest, ReceiveCases) {
    const Bytes sps = {0x67, 0x42, 0xc0, 0x1e};
    const Bytes pps = {0x68, 0xce};
    const Bytes idr = {0x65, 0x88, 0x84};
    struct Case {
        const char* name;
        std::vector<Bytes> payloads;
        size_t frames;
        bool loss;
        Bytes frame;
    };
    const Bytes annexB = {0, 0,    0,    1, 0x67, 0x42, 0xc0, 0x1e, 0,    0,   0,
                          1, 0x68, 0xce, 0, 0,    0,    1,    0x65, 0x88, 0x84};
    const std::vector<Case> cases = {
        {"STAP-A then IDR",
         {{0x18, 0, 4, 0x67, 0x42, 0xc0, 0x1e, 0, 2, 0x68, 0xce}, idr},
         1,
         false,
         annexB},
        {"FU-A", {sps, pps, {0x7c, 0x85, 0x88}, {0x7c, 0x45, 0x84}}, 1, false, annexB},
        {"FU-A middle without start", {sps, pps, {0x7c, 0x05, 0x88}}, 0, true, {}},
        {"FU-A start twice", {sps, {0x7c, 0x85, 0x88}, {0x7c, 0x85, 0x84}}, 0, true, {}},
        {"STAP-A length past the end", {{0x18, 0, 9, 0x67, 0x42}}, 0, true, {}},
        {"STAP-A empty unit", {{0x18, 0, 0, 0, 2, 0x68, 0xce}}, 0, true, {}},
        {"interleaved-mode types", {{0x19, 0, 0, 0, 2, 0x68, 0xce}}, 0, true, {}},
        {"forbidden bit", {{0xe5, 0x88}}, 0, true, {}},
        {"parameter sets only", {sps, pps}, 0, true, {}},
    };
    for (const auto& c : cases) {
        auto depacketizer = findVideoCodec("H264")->makeDepacketizer();
        size_t frames = 0;
        bool loss = false;
        Bytes got;
        for (size_t i = 0; i < c.payloads.size(); ++i) {
            auto result =
                pushOne(*depacketizer, uint16_t(i), c.payloads[i], i + 1 == c.payloads.size());
            frames += result.frames.size();
            loss = loss || result.lossDetected;
            if (!result.frames.empty()) {
                got = result.frames[0].data;
                EXPECT_TRUE(result.frames[0].keyFrame) << c.name;
            }
        }
        EXPECT_EQ(frames, c.frames) << c.name;
        EXPECT_EQ(loss, c.loss) << c.name;
        if (c.frames) {
            EXPECT_EQ(got, c.frame) << c.name;
        }
    }
}

TEST(Vp8PayloadTest, ReadsEveryDescriptorField) {
    const EncodedFrame key = keyFrameOf(VideoCodecType::Vp8, 12);
    // X, S; I with a 7-bit picture id, L, T and K.
    Bytes payload = {0x90, 0xF0, 0x12, 0x34, 0x56};
    payload.insert(payload.end(), key.data.begin(), key.data.end());
    auto depacketizer = findVideoCodec("RURI")->makeDepacketizer();
    auto result = pushOne(*depacketizer, 1, payload);
    ASSERT_EQ(result.frames.size(), 1u);
    EXPECT_EQ(result.frames[0].data, key.data);
    // A one-byte descriptor, and a descriptor that ends the payload.
    Bytes plain = {0x10};
    plain.insert(plain.end(), key.data.begin(), key.data.end());
    EXPECT_EQ(pushOne(*depacketizer, 2, plain).frames.size(), 1u);
    EXPECT_TRUE(pushOne(*depacketizer, 3, {0x90, 0x80, 0x81}).lossDetected);
    // A key frame without its start code is not taken.
    EXPECT_TRUE(pushOne(*depacketizer, 4,
                        {0x10, 0x10, 0x02, 0x00, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11})
                    .lossDetected);
}

TEST(H263PayloadTest, PictureTypeDecidesTheKeyFrame) {
    auto depacketizer = findVideoCodec("H263-1998")->makeDepacketizer();
    // P set, picture start: TR 0, PTYPE CIF intra, then inter.
    EXPECT_EQ(pushOne(*depacketizer, 1, {0x04, 0x00, 0x80, 0x02, 0x0c, 0x00}).frames.size(), 1u);
    auto inter = pushOne(*depacketizer, 2, {0x04, 0x00, 0x80, 0x06, 0x0e, 0x00});
    ASSERT_EQ(inter.frames.size(), 1u);
    EXPECT_FALSE(inter.frames[0].keyFrame);
    // Extended PTYPE (H.263+): UFEP 1, OPPTYPE, MPPTYPE I.
    auto plus =
        pushOne(*depacketizer, 3, {0x04, 0x00, 0x80, 0x02, 0x1c, 0x80, 0x00, 0x00, 0x00, 0x00});
    ASSERT_EQ(plus.frames.size(), 1u);
    EXPECT_TRUE(plus.frames[0].keyFrame);
    // A redundancy byte and an extra picture header are skipped.
    auto extra = pushOne(*depacketizer, 4, {0x06, 0x08, 0x55, 0x77, 0x80, 0x02, 0x0c, 0x00});
    ASSERT_EQ(extra.frames.size(), 1u);
    EXPECT_EQ(extra.frames[0].data, (Bytes{0x00, 0x00, 0x80, 0x02, 0x0c, 0x00}));
}

TEST(H263PayloadTest, TheStaticPayloadTypeSpeaksRfc2190ModeA) {
    auto packetizer = findVideoCodec(uint8_t(34))->makePacketizer();
    EncodedFrame frame;
    // PSC, TR, PTYPE QCIF inter; a GOB start code further on.
    frame.data = {0x00, 0x00, 0x80, 0x02, 0x0a, 0x03, 0x44, 0x55, 0x00, 0x00, 0x81, 0x66, 0x77};
    std::vector<RtpPayload> out;
    ASSERT_TRUE(packetizer->packetize(frame, 4 + 10, out));
    ASSERT_EQ(out.size(), 2u);
    // F 0, SBIT 0, EBIT 0; SRC 2 (QCIF), I 1 (inter); the start codes kept.
    EXPECT_EQ(out[0].data,
              (Bytes{0x00, 0x50, 0x00, 0x00, 0x00, 0x00, 0x80, 0x02, 0x0a, 0x03, 0x44, 0x55}));
    EXPECT_EQ(out[1].data, (Bytes{0x00, 0x50, 0x00, 0x00, 0x00, 0x00, 0x81, 0x66, 0x77}));
    EXPECT_TRUE(out[1].marker);
}

// A frame cut at bit positions, as modes B and C may cut it: each packet
// has the bytes its bits touch, SBIT and EBIT say which bits are not its.
TEST(H263PayloadTest, ModesBAndCCutInsideBytesReadBackBitExactly) {
    const Bytes frame = {0x00, 0x00, 0x80, 0x02, 0x0c, 0x5a, 0xc3, 0x96, 0x3c, 0xa5, 0x0f, 0xf0};
    const size_t cuts[] = {0, 29, 30, 61, 77, frame.size() * 8};
    auto depacketizer = findVideoCodec(uint8_t(34))->makeDepacketizer();
    DepacketizeResult last;
    for (size_t k = 0; k + 1 < std::size(cuts); ++k) {
        const size_t from = cuts[k];
        const size_t to = cuts[k + 1];
        const bool modeC = k % 2 == 1;
        Bytes payload(modeC ? 12 : 8, 0);
        payload[0] =
            static_cast<uint8_t>(0x80 | (modeC ? 0x40 : 0) | (from % 8) << 3 | (8 - to % 8) % 8);
        payload.insert(payload.end(), frame.begin() + ptrdiff_t(from / 8),
                       frame.begin() + ptrdiff_t((to + 7) / 8));
        // What is not the packet's own in its first and last byte is noise.
        payload[modeC ? 12 : 8] |= static_cast<uint8_t>(~(0xFF >> (from % 8)));
        payload.back() |= static_cast<uint8_t>((1u << ((8 - to % 8) % 8)) - 1);
        last = pushOne(*depacketizer, uint16_t(10 + k), payload, k + 2 == std::size(cuts));
        EXPECT_FALSE(last.lossDetected) << k;
    }
    ASSERT_EQ(last.frames.size(), 1u);
    EXPECT_EQ(last.frames[0].data, frame);
    EXPECT_TRUE(last.frames[0].keyFrame);
}

// A packet whose SBIT does not complete the byte the packet before left
// open is lost on its own: the frame is handed out without its bits (and
// those of packets that go on from it), from the next GOB start code on,
// and no key frame is needed for it.
TEST(H263PayloadTest, APacketThatContradictsItsNeighbourCostsOnlyItself) {
    // Mode A headers: SBIT and EBIT in the first byte; CIF, inter.
    auto header = [](int sbit, int ebit) { return Bytes{uint8_t(sbit << 3 | ebit), 0x70, 0, 0}; };
    auto packet = [](Bytes h, const Bytes& data) {
        h.insert(h.end(), data.begin(), data.end());
        return h;
    };
    const Bytes start = {0x00, 0x00, 0x80, 0x06, 0x0e, 0x00, 0x5a, 0xc3};  // PSC, inter
    const Bytes gob = {0x00, 0x00, 0x81, 0x66, 0x77};
    const Bytes inner = {0x11, 0x22};
    struct Case {
        const char* name;
        std::vector<Bytes> payloads;  // the second one contradicts the first
        Bytes frame;
    };
    const Bytes whole = {0x00, 0x00, 0x80, 0x06, 0x0e, 0x00, 0x5a,
                         0xc3, 0x00, 0x00, 0x81, 0x66, 0x77};
    Bytes open = whole;
    open[7] = 0xc0;  // its last three bits not the packet's
    const Case cases[] = {
        {"AnOpenByteNotClosed",
         {packet(header(0, 3), start), packet(header(0, 0), inner), packet(header(0, 0), gob)},
         open},
        {"AByteClosedThatWasNotOpen",
         {packet(header(0, 0), start), packet(header(2, 0), inner), packet(header(0, 0), gob)},
         whole},
        {"ThePacketAfterItGoesOnFromIt",
         {packet(header(0, 3), start), packet(header(0, 4), inner), packet(header(4, 0), inner),
          packet(header(0, 0), gob)},
         open},
    };
    for (const auto& c : cases) {
        auto depacketizer = findVideoCodec(uint8_t(34))->makeDepacketizer();
        // An intra picture first, so that inter ones are handed out.
        const Bytes intra = {0x00, 0x00, 0x80, 0x02, 0x0c, 0x00};
        ASSERT_EQ(
            depacketizer->push({1, 0, true}, packet(header(0, 0), intra).data(), 10).frames.size(),
            1u)
            << c.name;
        std::vector<EncodedFrame> frames;
        int lost = 0;
        for (size_t i = 0; i < c.payloads.size(); ++i) {
            const RtpPacketInfo info{uint16_t(2 + i), 3000, i + 1 == c.payloads.size()};
            auto result = depacketizer->push(info, c.payloads[i].data(), c.payloads[i].size());
            lost += result.lossDetected ? 1 : 0;
            for (auto& f : result.frames) {
                frames.push_back(std::move(f));
            }
        }
        EXPECT_EQ(lost, 1) << c.name;
        ASSERT_EQ(frames.size(), 1u) << c.name;
        EXPECT_EQ(frames[0].data, c.frame) << c.name;
        EXPECT_FALSE(depacketizer->keyFrameNeeded()) << c.name;
        // The next inter picture is handed out as well.
        const Bytes next = packet(header(0, 0), start);
        const RtpPacketInfo info{uint16_t(2 + c.payloads.size()), 6000, true};
        EXPECT_EQ(depacketizer->push(info, next.data(), next.size()).frames.size(), 1u) << c.name;
    }
}

TEST(I420PayloadTest, OffsetsAndSizeMustAgree) {
    auto depacketizer = findVideoCodec("I420")->makeDepacketizer();
    // Offset 0 but a second fragment at the wrong offset.
    EXPECT_TRUE(pushOne(*depacketizer, 1, {0, 0, 0, 0, 0, 2, 0, 2}, false).frames.empty());
    EXPECT_TRUE(pushOne(*depacketizer, 2, {0, 0, 0, 9, 1, 2, 3}).lossDetected);
    // A size of zero, and more bytes than the size holds.
    EXPECT_TRUE(pushOne(*depacketizer, 3, {0, 0, 0, 0, 0, 0, 0, 2, 1}).lossDetected);
    Bytes tooLong = {0, 0, 0, 0, 0, 2, 0, 2};
    tooLong.resize(8 + I420Frame::byteSize(2, 2) + 1, 7);
    EXPECT_TRUE(pushOne(*depacketizer, 4, tooLong).lossDetected);
    Bytes right(tooLong.begin(), tooLong.end() - 1);
    EXPECT_EQ(pushOne(*depacketizer, 5, right).frames.size(), 1u);
}

// Bits written most significant first, with Exp-Golomb codes.
class BitWriter {
  public:
    void bits(int count, uint32_t value) {
        for (int i = count - 1; i >= 0; --i) {
            if (at_ % 8 == 0) {
                bytes.push_back(0);
            }
            bytes.back() |= uint8_t(((value >> i) & 1) << (7 - at_ % 8));
            ++at_;
        }
    }
    void ue(uint32_t value) {
        int length = 0;
        while ((uint64_t(value) + 1) >> (length + 1)) {
            ++length;
        }
        bits(length, 0);
        bits(length + 1, value + 1);
    }
    Bytes bytes;

  private:
    size_t at_ = 0;
};

// A baseline sequence parameter set of a picture of the macroblocks given.
Bytes sequenceParameterSet(uint32_t widthMbs, uint32_t heightMbs) {
    BitWriter w;
    w.bits(8, 0x67);
    w.bits(24, 0x42c01e);
    w.ue(0);  // id
    w.ue(0);  // log2_max_frame_num_minus4
    w.ue(0);  // picture order count type 0
    w.ue(0);
    w.ue(1);  // reference frames
    w.bits(1, 0);
    w.ue(widthMbs - 1);
    w.ue(heightMbs - 1);
    w.bits(1, 1);  // frame macroblocks only
    w.bits(3, 0x4);
    return w.bytes;
}

TEST(VideoDecoderTest, PicturesLargerThanTheEngineTakesAreNotDecoded) {
    // VP8: a key frame that claims 16383 by 16383.
    EncodedFrame vp8;
    vp8.data = {0x10, 0x02, 0x00, 0x9d, 0x01, 0x2a, 0xff, 0x3f, 0xff, 0x3f, 0x00, 0x00};
    vp8.data.resize(64, 0);
    I420Frame picture;
    EXPECT_EQ(findVideoCodec("RURI")->makeDecoder()->decode(vp8, picture), DecodeStatus::Failed);

    // H.264: a parameter set of 1000 by 1000 macroblocks; the same set at
    // CIF reads.
    auto decoderOf = [] { return findVideoCodec("H264")->makeDecoder(); };
    EncodedFrame huge;
    huge.data = {0, 0, 0, 1};
    const Bytes hugeSps = sequenceParameterSet(1000, 1000);
    huge.data.insert(huge.data.end(), hugeSps.begin(), hugeSps.end());
    EXPECT_EQ(decoderOf()->decode(huge, picture), DecodeStatus::Failed);
    EncodedFrame cif;
    cif.data = {0, 0, 0, 1};
    const Bytes cifSps = sequenceParameterSet(22, 18);
    cif.data.insert(cif.data.end(), cifSps.begin(), cifSps.end());
    EXPECT_EQ(decoderOf()->decode(cif, picture), DecodeStatus::NoPicture);
}

TEST(VideoCodecTableTest, NamesPayloadTypesAndClock) {
    struct Expect {
        const char* name;
        uint8_t payloadType;
        VideoCodecType type;
    };
    const Expect expected[] = {{"RURI", 123, VideoCodecType::Vp8},
                               {"H263", 34, VideoCodecType::H263},
                               {"H263-1998", 115, VideoCodecType::H263Plus},
                               {"H264", 126, VideoCodecType::H264},
                               {"I420", 124, VideoCodecType::I420}};
    ASSERT_EQ(videoCodecs().size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const auto& codec = videoCodecs()[i];
        EXPECT_EQ(codec.name, expected[i].name);
        EXPECT_EQ(codec.payloadType, expected[i].payloadType);
        EXPECT_EQ(codec.type, expected[i].type);
        EXPECT_EQ(codec.clockRate, 90000u);
        EXPECT_EQ(findVideoCodec(codec.payloadType), &codec);
        EXPECT_TRUE(codec.makeEncoder() && codec.makeDecoder() && codec.makePacketizer() &&
                    codec.makeDepacketizer());
    }
    EXPECT_EQ(findVideoCodec("ruri"), &videoCodecs()[0]);
    EXPECT_EQ(findVideoCodec("H264-SVC"), nullptr);
    EXPECT_EQ(findVideoCodec("H26"), nullptr);
    EXPECT_EQ(findVideoCodec(uint8_t(96)), nullptr);
}

}  // namespace
}  // namespace media::video

// The video engine's parts: the RTCP feedback messages, the video file
// reader, and the view renderer with the UI layer's video view.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/media/Rtp.h"
#include "platform/media/video/engine/VideoCapture.h"
#include "platform/media/video/engine/VideoRender.h"
#include "platform/media/video/engine/VideoRtcp.h"
#include "platform/ui/VideoRenderView.h"
#include "tests/platform/media/video/engine/VideoLoopback.h"
#include "tests/platform/ui/UiFixture.h"

namespace {

using media::video::Feedback;
using media::video::FeedbackType;
using media::video::I420Frame;

// Appends five feedback messages to one receiver report and parses the bytes back as a single
// compound. RTCP compounds open with a report, which is why writeRtcp makes the buffer and
// writeFeedback only adds to it. The cname check shows that the report survives what follows it.
TEST(VideoRtcpTest, FeedbackMessagesReadBackAsWritten) {
    Feedback pli{FeedbackType::Pli, 0x11, 0x22, {}, 0, 0};
    // The numbers straddle the reach of one generic NACK entry, a packet number plus a 16-bit mask
    // for the next sixteen. An entry for 100 covers 101 to 116, so 116 sits on the last mask bit,
    // 117 has to open a second entry and 200 a third.
    Feedback nack{FeedbackType::Nack, 0x11, 0x22, {100, 101, 103, 116, 117, 200}, 0, 0};
    Feedback tmmbr{FeedbackType::Tmmbr, 0x11, 0x22, {}, 256000, 40};
    Feedback tmmbn{FeedbackType::Tmmbn, 0x11, 0x22, {}, 123456789, 0};
    Feedback fir{FeedbackType::Fir, 0x11, 0x22, {}, 0, 0, 7};
    media::RtcpReport rr;
    rr.ssrc = 0x11;
    rr.cname = "me";
    std::vector<uint8_t> packet = media::writeRtcp(rr);
    // The order of this list fixes the indices checked below: feedback[0] is the PLI and
    // feedback[4] the FIR.
    for (const Feedback& fb : {pli, nack, tmmbr, tmmbn, fir}) {
        media::video::writeFeedback(fb, packet);
    }
    const auto parsed = media::video::parseVideoRtcp(packet.data(), packet.size());
    ASSERT_TRUE(parsed.has_value());
    ASSERT_TRUE(parsed->report.has_value());
    EXPECT_EQ(parsed->report->cname, "me");
    // Must be an ASSERT, since the lines below index up to feedback[4] and a shorter list would be
    // read past its end.
    ASSERT_EQ(parsed->feedback.size(), 5u);
    EXPECT_EQ(parsed->feedback[0].type, FeedbackType::Pli);
    EXPECT_EQ(parsed->feedback[0].mediaSsrc, 0x22u);
    EXPECT_EQ(parsed->feedback[1].lost, nack.lost);
    EXPECT_EQ(parsed->feedback[2].bitRate, 256000u);
    EXPECT_EQ(parsed->feedback[2].overhead, 40);
    // TMMBR and FIR name their target SSRC in the entry itself, not in the header field PLI uses,
    // so mediaSsrc needs a check of its own for them.
    EXPECT_EQ(parsed->feedback[2].mediaSsrc, 0x22u);
    // 123456789 needs more than the 17-bit mantissa: it is rounded down.
    EXPECT_LE(parsed->feedback[3].bitRate, 123456789u);
    // 123456789 takes 27 bits, so a 17-bit mantissa drops the low ten and the loss stays under
    // 1024. Here 123456789 >> 10 is 120563, which reads back as 123456512, 277 too low.
    EXPECT_GT(parsed->feedback[3].bitRate, 123456789u - (1u << 10));
    EXPECT_EQ(parsed->feedback[4].type, FeedbackType::Fir);
    EXPECT_EQ(parsed->feedback[4].mediaSsrc, 0x22u);
    EXPECT_EQ(parsed->feedback[4].firSequence, 7);
}

TEST(VideoRtcpTest, MalformedCompoundsAreRefused) {
    media::RtcpReport rr;
    rr.ssrc = 1;
    std::vector<uint8_t> good = media::writeRtcp(rr);
    media::video::writeFeedback(Feedback{FeedbackType::Pli, 1, 2, {}, 0, 0}, good);
    // The second entry states a length of 2, meaning three 32-bit words or twelve bytes, but holds
    // four. The last drops one byte of a valid compound, so only its final message is incomplete,
    // and the whole compound must still be refused.
    const std::vector<std::vector<uint8_t>> bad = {
        {},
        {0x80, 206, 0, 2},                                   // shorter than its length
        {0x40, 206, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2},           // version 1
        std::vector<uint8_t>(good.begin(), good.end() - 1),  // cut
    };
    for (const auto& packet : bad) {
        EXPECT_FALSE(media::video::parseVideoRtcp(packet.data(), packet.size()).has_value())
            << packet.size();
    }
    // The uncut compound parses, so the cut copy above was refused for its missing byte and not
    // for its content.
    EXPECT_TRUE(media::video::parseVideoRtcp(good.data(), good.size()).has_value());
}

TEST(Y4mTest, StreamsReadBackAndMalformedOnesAreRefused) {
    std::vector<I420Frame> pictures(2, I420Frame(6, 4));
    // Both pictures start as equal copies. This one byte tells them apart, so a reader that
    // returned picture 0 for index 1 would fail the comparison below.
    pictures[1].y()[5] = 99;
    const auto bytes = media::video::writeY4m(pictures, 25);
    media::video::Y4mReader reader;
    ASSERT_TRUE(reader.parse(bytes));
    EXPECT_EQ(reader.width(), 6);
    EXPECT_EQ(reader.height(), 4);
    EXPECT_EQ(reader.frameRate(), 25);
    ASSERT_EQ(reader.frameCount(), 2u);
    I420Frame out;
    reader.frame(1, out);
    EXPECT_EQ(out.bytes(), pictures[1].bytes());

    // A 6x4 picture in 4:2:0 is 24 luma bytes and two chroma planes of 3x2, 36 bytes in all.
    // Change the size in the headers below and this count has to follow.
    const std::string frame = "FRAME\n" + std::string(36, 'x');
    // Each text has one defect, so a case that parses points at the check that failed. In the cut
    // picture, 20 characters are the six of the FRAME line and 14 of the 36 picture bytes. In the
    // case after it the first picture is whole, so parse has to look beyond it.
    const std::vector<std::string> cases = {
        "",
        "YUV4MPEG2 W6 H4\n",                        // no picture
        "YUV4MPEG2 W6 H4 C444\n" + frame,           // not 4:2:0
        "YUV4MPEG2 H4\n" + frame,                   // no width
        "YUV4MPEG2 W-6 H4\n" + frame,               // negative width
        "YUV4MPEG2 W99999 H4\n" + frame,            // too wide
        "YUV4MPEG2 W6 H4\n" + frame.substr(0, 20),  // picture cut
        "YUV4MPEG2 W6 H4\n" + frame + "FRAMX\n",    // bad second picture
        "YUV4MPEG W6 H4\n" + frame,                 // bad magic
    };
    for (const std::string& text : cases) {
        media::video::Y4mReader r;
        EXPECT_FALSE(r.parse(std::vector<uint8_t>(text.begin(), text.end()))) << text.substr(0, 30);
    }
    media::video::Y4mReader ok;
    const std::string good = "YUV4MPEG2 W6 H4 F30000:1001 C420mpeg2\n" + frame;
    EXPECT_TRUE(ok.parse(std::vector<uint8_t>(good.begin(), good.end())));
    // 30000/1001 is about 29.97, and the whole-number rate is cut to 29, not rounded to 30.
    EXPECT_EQ(ok.frameRate(), 29);
}

class VideoViewTest : public uitest::UiFixture {};

// Follows a picture the whole way: engine a sends its test pattern, engine b decodes it and hands
// it to the view, and the view is drawn and sampled. The loopback has no threads, so pictures move
// only inside drive(); pump() runs before the view's state is read.
TEST_F(VideoViewTest, RemotePicturesReachTheUiVideoViewAndItsScreenshot) {
    videotest::Loopback loop;
    ASSERT_TRUE(loop.start(media::video::videoCodecs().front(), 176, 144));
    // The engine receives only the raw pointer, but the view needs a shared_ptr owner:
    // Renderer::forView returns null for a view without one, as the last test shows.
    auto view = std::make_shared<ui::VideoRenderView>(ui::Rect(0, 0, 320, 240));
    showView(view);
    ASSERT_EQ(loop.b->GIPSVideo_AddRemoteRenderer(loop.chB, view.get()), 0);
    loop.drive(8);
    pump();
    EXPECT_GE(view->framesShown(), 1u);
    ASSERT_TRUE(view->currentFrame());
    EXPECT_EQ(view->currentFrame()->pixelWidth(), 176);
    const std::string png = root + "/video-view.png";
    ASSERT_TRUE(host->writePNG(png));
    // The test pattern's first bar is white, its last black: the view shows them.
    auto shot = host->renderView(*view);
    // Both points lie five pixels in from a side of the 320-wide view, so the picture has to fill
    // its width. The limits are loose because the colours need not come through coding and scaling
    // exactly.
    const gfx::Pixel left = shot->pixelAt(5, 180);
    const gfx::Pixel right = shot->pixelAt(315, 180);
    EXPECT_GT(left.r, 200);
    EXPECT_LT(right.r, 60);
    // Removing the renderer stops the pictures.
    ASSERT_EQ(loop.b->GIPSVideo_AddRemoteRenderer(loop.chB, static_cast<void*>(nullptr)), 0);
    // Read after the renderer is removed, while engine a goes on sending. Four more picture
    // intervals must leave the count as it is.
    const uint64_t shown = view->framesShown();
    loop.drive(4);
    pump();
    EXPECT_EQ(view->framesShown(), shown);
}

// A view on the stack has no shared_ptr that a renderer could share, so forView answers null, the
// same as for a null view.
TEST_F(VideoViewTest, AViewNotOwnedBySharedPointerIsRefused) {
    ui::VideoRenderView loose;
    EXPECT_EQ(media::video::Renderer::forView(&loose, true), nullptr);
    EXPECT_EQ(media::video::Renderer::forView(nullptr, true), nullptr);
}

}  // namespace

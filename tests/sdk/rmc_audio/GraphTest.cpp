// The media graph's rules for pins, through the function interface: which
// pins are made, single kinds, releases, starts and stops, the capture
// pin's microphone, the RTP output pin's deliveries and the aux output.

#include <gtest/gtest.h>

#include "platform/media/Engine.h"
#include "sdk/include/rmc_audio/rmc_audio.h"
#include "sdk/rmc_audio/service.h"
#include "tests/sdk/rmc_audio/PinTestSupport.h"
#include "tests/sdk/rmc_audio/RmcAudioTestSupport.h"

namespace rmcatest {
namespace {

// Channels made with open() are kept and closed in TearDown, so a test that an ASSERT ends early
// still gives its engine back. A test that closes its channel itself uses open_channel directly,
// or the channel would be closed twice.
class GraphTest : public RmcAudioFixture {
  protected:
    // The channels close before the fixture is taken down and while owner still exists, as they
    // were opened with it and may report to it until then.
    void TearDown() override {
        for (tag_service_handle* h : channels) {
            close_channel(h);
        }
        RmcAudioFixture::TearDown();
    }
    tag_service_handle* open(const tag_rmc_audio_create_info& info = record()) {
        channels.push_back(open_channel(info, owner));
        return channels.back();
    }
    // Client rmc_event_channel_error reports with error 0: requests that failed.
    int failures() {
        int n = 0;
        for (const pin_event& e : owner.events(rmc_event_channel_error)) {
            // The comparison adds 1 only for a report whose values are exactly {0}. The total runs
            // from the start of the test, so callers wait for a running number and not for new
            // reports.
            n += e.values == std::vector<int>{0};
        }
        return n;
    }
    bool input_muted(tag_service_handle* h) {
        const rmc_audio_eng_info eng = engine_of(h);
        GIPSVEVolumeControl* vol = GIPSVEVolumeControl::GetInterface(eng.engine);
        bool muted = false;
        EXPECT_EQ(vol->GIPSVE_GetInputMute(eng.channel, muted), 0);
        // The interface taken above is given back here on every path, because EXPECT_EQ records a
        // failure without leaving the function.
        vol->Release();
        return muted;
    }

    pin_owner owner;
    std::vector<tag_service_handle*> channels;
};

TEST_F(GraphTest, WhichPinsAreMade) {
    tag_rmc_audio_create_info silent = record();
    silent.rendering_mask = 0;
    tag_service_handle* quiet = open(silent);
    const rmc_audio_rendering_pin_info render{0};
    EXPECT_EQ(rmc_audio_create_rendering_pin(quiet, &render), nullptr);
    EXPECT_EQ(count("RMC_MASK_DEVICE_RENDERING_NOT_SET"), 1);

    tag_service_handle* h = open();
    const rmc_audio_transport_input_pin_info bad_type{4, {}, 5};
    EXPECT_EQ(rmc_audio_create_transport_input_pin(h, &bad_type), nullptr);
    rmc_audio_input_pin_info bad_format{};
    bad_format.format = 6;
    EXPECT_EQ(rmc_audio_create_local_play_pin(h, &bad_format), nullptr);
    // The format stays 6; setting broadcast alone leads to another check with a message of its
    // own.
    bad_format.broadcast = true;
    EXPECT_EQ(rmc_audio_create_local_play_pin(h, &bad_format), nullptr);
    // Reports can come after the failed call has returned, so the number is waited for. Four calls
    // answered null, but three reports are awaited, as many as the bad records given to h.
    EXPECT_TRUE(owner.wait_for([&] { return failures() == 3; }));
    EXPECT_EQ(count("Invalid RTP input pin type"), 2);  // thrown, then the machine's line
    EXPECT_GE(count("Invalid local play format"), 1);
    EXPECT_GE(count("Invalid broadcast pin format"), 1);
}

TEST_F(GraphTest, ASecondPinOfASingleKindIsRefused) {
    tag_service_handle* h = open();
    const rmc_audio_rendering_pin_info render{0};
    const rmc_audio_transport_output_pin_info out{rmc_pin_rtp_output, {}, false};
    tag_pin_dummy* first = rmc_audio_create_rendering_pin(h, &render);
    tag_pin_dummy* first_out = rmc_audio_create_transport_output_pin(h, &out);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first_out, nullptr);
    // The limit holds for each kind by itself: the rendering pin and the output pin exist side by
    // side, and a second one of either is refused.
    EXPECT_EQ(rmc_audio_create_rendering_pin(h, &render), nullptr);
    EXPECT_EQ(rmc_audio_create_transport_output_pin(h, &out), nullptr);

    // The first is untouched and still answers; once released, its handle
    // names nothing, and the next one can be made.
    int volume = -1;
    EXPECT_TRUE(rmc_audio_pin_get_volume(h, first, &volume));
    EXPECT_TRUE(rmc_audio_release_pin(h, first));
    EXPECT_FALSE(rmc_audio_release_pin(h, first));
    EXPECT_FALSE(rmc_audio_pin_stop(h, first));
    tag_pin_dummy* second = rmc_audio_create_rendering_pin(h, &render);
    EXPECT_NE(second, nullptr);
    // A handle of another channel's pin is no pin of this one.
    tag_service_handle* other = open();
    EXPECT_FALSE(rmc_audio_release_pin(other, second));
    EXPECT_TRUE(rmc_audio_release_pin(h, second));
    // The output pin outlived the release and renewal of the rendering pin, so its handle is still
    // good.
    EXPECT_TRUE(rmc_audio_release_pin(h, first_out));
}

TEST_F(GraphTest, StartResultsReachTheClient) {
    tag_service_handle* h = open();
    const rmc_audio_capture_pin_info capture{5};
    tag_pin_dummy* mic = rmc_audio_create_capture_pin(h, &capture);
    rmc_audio_pin_start(h, mic);
    // rmc_audio_pin_start gives no result to check here; the outcome reaches the client as a
    // started event or as an error report.
    rmc_audio_pin_start(h, mic);  // started already: the request fails
    ASSERT_TRUE(owner.wait_for([&] { return failures() == 1; }));
    EXPECT_EQ(owner.events(rmc_pin_event_started, mic).size(), 1u);
    // One refused start accounts for both lines, while the single started event above shows that
    // the running pin was not started anew.
    EXPECT_EQ(count("::start pin has not been stopped, type=[0]"), 2);
    EXPECT_FALSE(input_muted(h));

    // A stopped capture pin has muted the microphone.
    EXPECT_TRUE(rmc_audio_pin_stop(h, mic));
    EXPECT_TRUE(input_muted(h));
    // Released while started, it mutes it as well.
    rmc_audio_pin_start(h, mic);
    // Events are not cleared between steps, so the restart is seen as the second started event of
    // this pin.
    ASSERT_TRUE(
        owner.wait_for([&] { return owner.events(rmc_pin_event_started, mic).size() == 2; }));
    EXPECT_FALSE(input_muted(h));
    EXPECT_TRUE(rmc_audio_release_pin(h, mic));
    EXPECT_TRUE(input_muted(h));
    // The release stopped the running pin before destroying it; otherwise the destructor would
    // have logged this line.
    EXPECT_EQ(count("~pin_root() pin has not been stopped"), 0);
}

TEST_F(GraphTest, ARtpOutputPinWithoutReceiverSendsNothing) {
    tag_service_handle* h = open();
    const rmc_audio_codec_list list = pcmu_list();
    const rmc_audio_transport_output_pin_info out_info{rmc_pin_rtp_output, {}, true};
    tag_pin_dummy* out = rmc_audio_create_transport_output_pin(h, &out_info);
    // No callback is registered on this pin, so the packets that the engine makes from here on
    // have nowhere to go.
    ASSERT_TRUE(rmc_audio_update_send_codec(h, out, &list));
    rmc_audio_pin_start(h, out);
    ASSERT_TRUE(owner.wait_for([&] { return owner.events(rmc_pin_event_started).size() == 1; }));
    // The frames are driven by hand, so the number sent does not depend on the speed of the
    // machine; the report itself still has to be waited for.
    engine_of(h).engine->impl().driveFrames(600);  // past the first RTCP report
    // Every packet failed: the local report says the quality is poor.
    ASSERT_TRUE(
        owner.wait_for([&] { return !owner.events(rmc_pin_event_local_rtcp, out).empty(); }));
    EXPECT_EQ(owner.events(rmc_pin_event_local_rtcp, out)[0].values, std::vector<int>{1});
    EXPECT_EQ(count("send_fraction_lost_through_network"), 1);
    EXPECT_TRUE(rmc_audio_pin_stop(h, out));
    EXPECT_TRUE(rmc_audio_release_pin(h, out));
}

TEST_F(GraphTest, SendCodecLists) {
    tag_service_handle* h = open();
    const rmc_audio_transport_output_pin_info out_info{rmc_pin_rtp_output, {}, true};
    tag_pin_dummy* out = rmc_audio_create_transport_output_pin(h, &out_info);
    // The rows run in turn on one channel. In the first, telephone-event is passed over and PCMA
    // taken; in the second, CN is passed over and "pcmu" matches PCMU whatever its case. The last
    // two lists hold nothing to send with, so they are refused and the PCMU of the second row
    // stays.
    struct row {
        std::vector<rmc_audio_codec_info> codecs;
        bool accepted;
        const char* send;  // the channel's send codec afterwards
    } rows[] = {
        {{{106, "telephone-event", 8000, 160, 1, 0}, {8, "PCMA", 8000, 160, 1, 64000}},
         true,
         "PCMA"},
        {{{13, "CN", 8000, 240, 1, 0}, {0, "pcmu", 8000, 160, 1, 64000}}, true, "PCMU"},
        {{{106, "telephone-event", 8000, 160, 1, 0}}, false, "PCMU"},
        {{}, false, "PCMU"},
    };
    for (const row& r : rows) {
        rmc_audio_codec_list list{};
        for (const auto& c : r.codecs) {
            // The list starts zeroed, so numCodecs is both the next free slot and, after the loop,
            // the length; for the empty row it stays 0.
            list.codecs[list.numCodecs++] = c;
        }
        EXPECT_EQ(rmc_audio_update_send_codec(h, out, &list), r.accepted) << r.codecs.size();
        const rmc_audio_eng_info eng = engine_of(h);
        GIPSVECodec* codec = GIPSVECodec::GetInterface(eng.engine);
        GIPS_CodecInst send{};
        // The codec is read from the engine and not from the pin, which shows that a refused list
        // left the channel's own setting alone.
        EXPECT_EQ(codec->GIPSVE_GetSendCodec(eng.channel, send), 0);
        EXPECT_STREQ(send.plname, r.send);
        codec->Release();
    }
    // An empty receive list is a failure too.
    rmc_audio_transport_input_pin_info in_info{rmc_pin_rtp_input, {}, 5};
    tag_pin_dummy* in = rmc_audio_create_transport_input_pin(h, &in_info);
    rmc_audio_codec_list empty{};
    EXPECT_FALSE(rmc_audio_update_recv_codec(h, in, &empty));
    const rmc_audio_codec_list list = pcmu_list();
    EXPECT_TRUE(rmc_audio_update_recv_codec(h, in, &list));
    EXPECT_FALSE(rmc_audio_update_recv_codec(h, out, &list));  // not an RTP input pin
    EXPECT_TRUE(rmc_audio_release_pin(h, in));
    EXPECT_TRUE(rmc_audio_release_pin(h, out));
}

TEST_F(GraphTest, AChannelStoppedWithPinsStopsThemBeforeItsEngineGoes) {
    // This channel is not put on the TearDown list, since closing it is the step under test.
    tag_service_handle* h = open_channel(record(), owner);
    const rmc_audio_codec_list list = pcmu_list();
    const rmc_audio_transport_output_pin_info out_info{rmc_pin_rtp_output, {}, true};
    rmc_audio_transport_input_pin_info in_info{rmc_pin_rtp_input, {}, 5};
    // The output pin's callback gets the address of this object, so it has to outlive the channel
    // closed below.
    relay packets;
    tag_pin_dummy* out = rmc_audio_create_transport_output_pin(h, &out_info);
    tag_pin_dummy* in = rmc_audio_create_transport_input_pin(h, &in_info);
    ASSERT_NE(rmc_audio_pin_register_cb(h, out, &relay::callback, &packets), nullptr);
    ASSERT_TRUE(rmc_audio_update_send_codec(h, out, &list));
    rmc_audio_pin_start(h, out);
    rmc_audio_pin_start(h, in);
    ASSERT_TRUE(owner.wait_for([&] { return owner.events(rmc_pin_event_started).size() == 2; }));
    engine_of(h).engine->impl().driveFrames(5);
    EXPECT_GT(packets.rtp_packets(), 0);
    close_channel(h);
    EXPECT_EQ(count("~pin_root() pin has not been stopped"), 0);
    // Two pins were running but only the output pin sends, so closing the channel stops sending
    // once.
    EXPECT_EQ(count("GIPSVE_StopSend ch()="), 1);
    // The input pin is out of reach of the receiving thread.
    const char bytes[12] = {char(0x80)};
    // Twelve bytes starting with 0x80 have the length and version bits of a bare RTP header, so
    // the refusal comes from the pin being gone and not from a packet that is too short.
    const rmc_data packet{sizeof bytes, bytes};
    EXPECT_FALSE(rmc_audio_recieved_transport_data(in, &packet, 0));
}

TEST_F(GraphTest, NonRealTimeChannelsConvertThroughTheAuxOutput) {
    tag_rmc_audio_create_info info = record();
    info.real_time = false;
    tag_service_handle* h = open(info);
    rmc_audio::system& graph = service_of(h).get_system();
    EXPECT_FALSE(graph.Write("\1\2", 2));  // no aux output pin: not taken

    rmc_audio_transport_input_pin_info in_info{rmc_pin_rtp_input, {}, 5};
    // SendCodecLists makes a pin from an equal record on a real time channel, so it is the kind of
    // channel and the lack of an aux output pin that refuse it here.
    EXPECT_EQ(rmc_audio_create_transport_input_pin(h, &in_info), nullptr);
    EXPECT_GE(count("For non real time channels, create the target Aux Out pin first"), 1);
}

}  // namespace
}  // namespace rmcatest

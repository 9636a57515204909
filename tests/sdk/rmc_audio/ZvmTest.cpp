// Voice messages: the file reader on its own, a message recorded from a
// channel's send path into a "Z!VM" file and played back through a local
// play pin, damaged files, and the pacing of the player.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "platform/media/Engine.h"
#include "sdk/include/rmc_audio/rmc_audio.h"
#include "sdk/rmc_audio/fsm.h"
#include "sdk/rmc_audio/service.h"
#include "sdk/rmc_audio/zvm.h"
#include "tests/sdk/rmc_audio/PinTestSupport.h"
#include "tests/sdk/rmc_audio/RmcAudioTestSupport.h"

namespace rmcatest {
namespace {

using rmc_audio::zvm_reader;
using frame = zvm_reader::frame_result;

// Payload of count whole frames. The default fill only has to be a steady byte, because the tests
// using it look at frame boundaries and not at sound.
std::vector<uint8_t> frames(int count, int size, uint8_t fill = 0x55) {
    return std::vector<uint8_t>(std::size_t(count * size), fill);
}

// Reads a whole file with 160-byte 20 ms frames; what each call gave.
std::vector<frame> read_all(const std::vector<uint8_t>& bytes, zvm_reader::header_result* header) {
    std::size_t at = 0;
    zvm_reader reader([&](void* buffer, int size) {
        // Serves at most what is left, so at the end of the data the reader gets a short count and
        // then 0, which is how the cut files below are noticed.
        const std::size_t n = std::min<std::size_t>(std::size_t(size), bytes.size() - at);
        std::memcpy(buffer, bytes.data() + at, n);
        at += n;
        return int(n);
    });
    *header = reader.read_header();
    std::vector<frame> out;
    // A refused header gives an empty list, so the rows with a bad header expect no results at
    // all.
    if (*header != zvm_reader::header_result::ok || !reader.set_frame(160, 20)) {
        return out;
    }
    for (;;) {
        out.push_back(reader.read_next_frame());
        // Every result other than a frame ends the reading and is kept as the last entry. The size
        // limit stops a reader that would go on giving frames for ever.
        if (out.back() != frame::frame || out.size() > 100) {
            return out;
        }
    }
}

TEST(ZvmReaderTest, FilesAndWhatIsReadOfThem) {
    using header = zvm_reader::header_result;
    zvm_file v1;
    v1.version = '1';
    // The length is factor_a times factor_b in milliseconds: 60 * 1 is three frames of 20 ms,
    // matching the two frames in the first packet and the one in the second.
    v1.factor_a = 60;
    v1.packets = {frames(2, 160), frames(1, 160)};
    zvm_file v2 = v1;
    v2.version = '2';
    zvm_file empty_packet = v2;
    // A packet without payload must be passed over, not taken for the end: the three frames after
    // it are still expected.
    empty_packet.packets = {{}, frames(3, 160)};
    zvm_file huge = v2;  // a length of nearly 2^64 ms: read until the data ends
    huge.factor_a = huge.factor_b = 0xFFFFFFFFu;
    // The second packet holds 100 bytes where a frame needs 160, so after one good frame the
    // reader reports a cut frame.
    huge.packets = {frames(1, 160), std::vector<uint8_t>(100, 1)};
    zvm_file zero = v2;
    zero.factor_a = 0;
    std::vector<uint8_t> bad_tag = v2.bytes();
    // The file header takes 26 bytes, so index 26 is the tag of the first packet and its length
    // starts at index 27.
    bad_tag[26] = 0x13;
    std::vector<uint8_t> negative = v2.bytes();
    negative[27] = 0xFF, negative[28] = 0xFF;
    std::vector<uint8_t> cut_header = v2.bytes();
    // Keeps the file header (26), the first packet's header (6) and its two frames (320), then
    // only 3 of the 6 bytes of the next packet header. Two frames are read before the cut is met.
    cut_header.resize(26 + 6 + 320 + 3);
    std::vector<uint8_t> bad_magic = v2.bytes();
    bad_magic[1] = '?';
    std::vector<uint8_t> version3 = v2.bytes();
    const std::vector<uint8_t> v2_bytes = v2.bytes();
    // The version character follows the four bytes of the magic.
    version3[4] = '3';

    struct row {
        const char* name;
        std::vector<uint8_t> bytes;
        header expected_header;
        std::vector<frame> expected;
    } rows[] = {
        {"v1",
         v1.bytes(),
         header::ok,
         {frame::frame, frame::frame, frame::frame, frame::end_of_message}},
        {"v2",
         v2.bytes(),
         header::ok,
         {frame::frame, frame::frame, frame::frame, frame::end_of_message}},
        {"empty packet",
         empty_packet.bytes(),
         header::ok,
         {frame::frame, frame::frame, frame::frame, frame::end_of_message}},
        {"huge length", huge.bytes(), header::ok, {frame::frame, frame::frame_cut}},
        {"zero length", zero.bytes(), header::ok, {frame::end_of_message}},
        {"bad tag", bad_tag, header::ok, {frame::bad_packet}},
        {"negative length", negative, header::ok, {frame::bad_packet}},
        {"header cut", cut_header, header::ok, {frame::frame, frame::frame, frame::packet_cut}},
        {"short",
         std::vector<uint8_t>(v2_bytes.begin(), v2_bytes.begin() + 25),
         header::short_read,
         {}},
        {"bad magic", bad_magic, header::bad_magic, {}},
        {"version 3", version3, header::bad_version, {}},
    };
    for (const row& r : rows) {
        header h{};
        EXPECT_EQ(read_all(r.bytes, &h), r.expected) << r.name;
        EXPECT_EQ(h, r.expected_header) << r.name;
    }
}

TEST(ZvmReaderTest, FrameSizesOutOfRangeAreRefused) {
    // No header is read here, so this tests the limits alone: zero bytes, zero milliseconds and
    // one byte above the maximum are each refused.
    zvm_reader reader([](void*, int) { return 0; });
    EXPECT_FALSE(reader.set_frame(0, 20));
    EXPECT_FALSE(reader.set_frame(160, 0));
    EXPECT_FALSE(reader.set_frame(zvm_reader::max_frame_bytes + 1, 20));
    EXPECT_TRUE(reader.set_frame(38, 20));
}

// A packet builder as the player makes them.
TEST(ZvmReaderTest, PacketsOfOneStart) {
    rmc_audio::ZRaw2Rtp packetiser;
    const rmc_audio::RtpInfo info{20, 98, 0, 160};
    const uint8_t payload[38] = {1, 2, 3};
    uint32_t ssrc = 0;
    for (uint32_t k = 0; k < 3; ++k) {
        rmc_audio::RtpPacket p;
        packetiser.GetRtpPacket(info, {payload, 38}, p);
        // 12 bytes of RTP header and 38 of payload. The payload therefore starts at data[12],
        // checked at the end of the loop.
        ASSERT_EQ(p.length, 50);
        EXPECT_EQ(p.data[0], 0x80);
        EXPECT_EQ(p.data[1], 98);
        // Within one start the sequence number counts from 0 and the timestamp grows by the 160
        // given in info: 0, 160, 320. The SSRC may be any value but has to stay the same from
        // packet to packet.
        EXPECT_EQ(p.data[2] << 8 | p.data[3], int(k));
        EXPECT_EQ(
            uint32_t(p.data[4]) << 24 | uint32_t(p.data[5]) << 16 | p.data[6] << 8 | p.data[7],
            160 * k);
        const uint32_t s = uint32_t(p.data[8]) << 24 | uint32_t(p.data[9]) << 16 |
                           uint32_t(p.data[10]) << 8 | p.data[11];
        if (k > 0) {
            EXPECT_EQ(s, ssrc);
        }
        ssrc = s;
        EXPECT_EQ(p.data[12], 1);
    }
}

// Channels made with open() share one owner and are told apart by pin. They are closed in
// TearDown, so a test that an ASSERT ends early still closes them, and this happens before the
// base class removes the engine environment.
class ZvmPlayerTest : public RmcAudioFixture {
  protected:
    void TearDown() override {
        for (tag_service_handle* h : channels) {
            close_channel(h);
        }
        RmcAudioFixture::TearDown();
    }
    tag_service_handle* open(bool real_time) {
        tag_rmc_audio_create_info info = record();
        info.real_time = real_time;
        channels.push_back(open_channel(info, owner));
        return channels.back();
    }
    // The aux output of a channel that is not real time (no function of
    // the interface asks for it: the request is posted as the SDK's would).
    void make_aux_output(tag_service_handle* h) {
        tag_pin_dummy* pin = nullptr;
        const rmc_audio_output_pin_info info{rmc_audio_format_pcm};
        const rmc_audio::fsm::event::create_auxout_pin e(&pin, &info);
        // The completion is taken before posting so that the answer can be waited for. The event
        // carries the addresses of the locals pin and info, so the wait must be over before this
        // function returns.
        auto done = e.completion_ptr();
        service_of(h).get_queue().post(e);
        ASSERT_TRUE(done->wait(h, -1));
        ASSERT_NE(pin, nullptr);
    }
    tag_pin_dummy* player(tag_service_handle* h, const std::vector<uint8_t>& file, int interval = 0,
                          int offset = 0) {
        rmc_audio_input_pin_info info{
            rmc_audio_format_zvm, int(file.size()), offset, interval, 1.0f, false};
        tag_pin_dummy* pin = rmc_audio_create_local_play_pin(h, &info);
        EXPECT_NE(pin, nullptr);
        // The owner gets the file once the pin exists, as the pin is its key. Callers start the
        // pin only after this, so the bytes are there for the reads of the start.
        owner.serve(pin, file);
        return pin;
    }
    bool ended(tag_pin_dummy* pin) {
        return !owner.events(rmc_pin_event_end_of_stream, pin).empty();
    }
    // Keeps the position of each report and leaves out the length. With an interval of 0 there is
    // one report per frame, so the tests also use the size of this list as a count of frames
    // played.
    std::vector<int> positions(tag_pin_dummy* pin) {
        std::vector<int> out;
        for (const pin_event& e : owner.events(rmc_pin_event_stream_position, pin)) {
            out.push_back(e.values[0]);
        }
        return out;
    }

    pin_owner owner;
    std::vector<tag_service_handle*> channels;
};

TEST_F(ZvmPlayerTest, AMessageRecordedFromACallPlaysBack) {
    // Record: one second of a tone as A sends it, packet by packet.
    const std::string tone = root + "/tone.wav";
    write_wav(tone, sine(16000, 500, 2.0), 16000);
    devices->capture.push_back({"file:" + tone});
    tag_rmc_audio_create_info a_info = record();
    a_info.capture_mask = 3;
    // Taken after the push_back, which may move the entries and with them their handles. Index 1
    // is the tone, behind the default "null" device.
    a_info.capture_device = devices->handle(0, 1);
    pin_owner a_owner;
    tag_service_handle* a = open_channel(a_info, a_owner);
    const rmc_audio_transport_output_pin_info out_info{rmc_pin_rtp_output, {}, false};
    tag_pin_dummy* out = rmc_audio_create_transport_output_pin(a, &out_info);
    struct recorder {
        zvm_file file;
        static void callback(int code, void* data, void* context) {
            auto* w = static_cast<rmc_ed_write_data*>(data);
            if (code == rmc_pin_event_write_rtp) {
                const auto* b = static_cast<const uint8_t*>(w->data);
                // Drops the 12-byte RTP header, so that only the coded sound goes into the voice
                // message.
                static_cast<recorder*>(context)->file.packets.emplace_back(b + 12, b + w->length);
            }
            w->written = w->length;
        }
    } rec;
    rec.file.codec = 0;  // PCMU
    // 1000 * 1 ms is 50 frames of 20 ms. The 120 driven frames of 10 ms can give up to 60 packets,
    // and those beyond the stated length are not played.
    rec.file.factor_a = 1000;
    rec.file.factor_b = 1;
    ASSERT_NE(rmc_audio_pin_register_cb(a, out, &recorder::callback, &rec), nullptr);
    const rmc_audio_codec_list list = pcmu_list();
    ASSERT_TRUE(rmc_audio_update_send_codec(a, out, &list));
    rmc_audio_pin_start(a, out);
    ASSERT_TRUE(
        a_owner.wait_for([&] { return a_owner.events(rmc_pin_event_started).size() == 1; }));
    engine_of(a).engine->impl().driveFrames(120);
    EXPECT_TRUE(rmc_audio_pin_stop(a, out));
    EXPECT_TRUE(rmc_audio_release_pin(a, out));
    // This channel is not in the fixture's list and reports to the local a_owner, so it has to be
    // closed before the test returns.
    close_channel(a);
    ASSERT_GE(rec.file.packets.size(), 50u);
    for (const auto& p : rec.file.packets) {
        ASSERT_EQ(p.size(), 160u);  // 20 ms of PCMU: one frame
    }

    // Play it back on a channel that converts to its aux output.
    tag_service_handle* b = open(false);
    make_aux_output(b);
    tag_pin_dummy* pin = player(b, rec.file.bytes(), 500);
    rmc_audio_pin_start(b, pin);
    ASSERT_TRUE(owner.wait_for([&] { return ended(pin); }));
    EXPECT_TRUE(owner.events(rmc_pin_event_error, pin).empty());
    // With an interval of 500 ms a message of 1000 ms reports at 0 and 500; its end comes as the
    // end-of-stream event and not as a position.
    EXPECT_EQ(positions(pin), (std::vector<int>{0, 500}));
    EXPECT_TRUE(rmc_audio_pin_stop(b, pin));

    // The tone came out: about a second of 8 kHz audio, loud, at 500 Hz.
    const std::vector<int16_t> pcm = owner.written();
    ASSERT_GE(pcm.size(), 7000u);
    double energy = 0;
    int crossings = 0;
    for (std::size_t i = 1600; i < 7600; ++i) {
        energy += double(pcm[i]) * pcm[i];
        crossings += (pcm[i - 1] < 0) != (pcm[i] < 0);
    }
    EXPECT_GT(std::sqrt(energy / 6000), 4000.0);
    // A sine crosses zero twice in each cycle: 500 * 2 * 0.75 = 750. The 6000 samples counted are
    // 0.75 s at 8 kHz.
    EXPECT_NEAR(crossings, 750, 40);  // 500 Hz over 0.75 s
    EXPECT_TRUE(rmc_audio_release_pin(b, pin));
}

TEST_F(ZvmPlayerTest, DamagedFilesAreRefusedCleanly) {
    zvm_file good;
    // 100 ms is five frames of 20 ms, exactly what the packet holds. The other files are copies
    // with one thing changed, so each row shows the effect of that change.
    good.factor_a = 100;
    good.packets = {frames(5, 160)};
    zvm_file speex = good;  // code 97: 38-byte frames of 20 ms
    speex.codec = 97;
    speex.packets = {frames(5, 38)};
    zvm_file unknown = good;
    unknown.codec = 98;
    zvm_file no_codec = good;
    no_codec.codec = 50;
    zvm_file zero = good;
    // A factor of 0 makes the length 0: the file is valid, starts, and ends without playing a
    // frame.
    zero.factor_b = 0;
    zvm_file huge = good;
    huge.factor_a = huge.factor_b = 0xFFFFFFFFu;
    std::vector<uint8_t> bad_tag = good.bytes();
    bad_tag[26] = 0x13;
    std::vector<uint8_t> bad_magic = good.bytes();
    bad_magic[0] = 'X';

    // An unreadable header and a codec that cannot be used stop the pin at its start, with error 1
    // or 3. A bad packet is met only once playing has begun, so that row expects a clean start,
    // then error 1 and no end of stream.
    struct row {
        const char* name;
        std::vector<uint8_t> bytes;
        int start_error;  // rmc_pin_event_error at start, or 0
        int play_error;   // rmc_pin_event_error while playing, or 0
        bool end;         // end of stream reported
        std::size_t frames;
    } rows[] = {
        {"good", good.bytes(), 0, 0, true, 5},
        {"speex", speex.bytes(), 0, 0, true, 5},
        {"short", std::vector<uint8_t>(10, 'Z'), 1, 0, false, 0},
        {"bad magic", bad_magic, 1, 0, false, 0},
        {"unknown code", unknown.bytes(), 3, 0, false, 0},
        {"no such codec", no_codec.bytes(), 3, 0, false, 0},
        {"zero length", zero.bytes(), 0, 0, true, 0},
        {"huge length", huge.bytes(), 0, 0, true, 5},  // the data ends first
        {"bad packet tag", bad_tag, 0, 1, false, 0},
    };
    // Every pin lives to the end, so that no two share an address.
    std::vector<std::pair<tag_service_handle*, tag_pin_dummy*>> pins;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // The engine converts for one start per aux output: a channel each.
        tag_service_handle* h = open(false);
        make_aux_output(h);
        tag_pin_dummy* pin = player(h, r.bytes);
        pins.emplace_back(h, pin);
        rmc_audio_pin_start(h, pin);
        // Either event settles the start. Waiting for the started event alone would run into the
        // time limit on the rows that are refused.
        ASSERT_TRUE(owner.wait_for([&] {
            return !owner.events(rmc_pin_event_started, pin).empty() ||
                   !owner.events(rmc_pin_event_error, pin).empty();
        }));
        if (r.start_error != 0) {
            const auto errors = owner.events(rmc_pin_event_error, pin);
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0].values, std::vector<int>{r.start_error});
        } else {
            ASSERT_TRUE(owner.wait_for(
                [&] { return ended(pin) || !owner.events(rmc_pin_event_error, pin).empty(); }));
            // Stopping before the counts are checked matters: no further event can arrive between
            // reading the errors and reading the positions.
            EXPECT_TRUE(rmc_audio_pin_stop(h, pin));  // the pacing thread has ended
            EXPECT_EQ(ended(pin), r.end);
            const auto errors = owner.events(rmc_pin_event_error, pin);
            EXPECT_EQ(errors.size(), r.play_error != 0 ? 1u : 0u);
            EXPECT_EQ(positions(pin).size(), r.frames);
        }
    }
    for (auto [h, pin] : pins) {
        EXPECT_TRUE(rmc_audio_release_pin(h, pin));
    }
}

TEST_F(ZvmPlayerTest, AnOffsetSkipsFrames) {
    tag_service_handle* h = open(false);
    make_aux_output(h);
    zvm_file file;
    file.factor_a = 2000;
    file.packets = {frames(100, 160)};
    // The offset of 1000 ms skips the first 50 of the 100 frames. Positions count from the start
    // of the message, so the first report is 1000 and not 0, and the next follows 500 ms later.
    tag_pin_dummy* pin = player(h, file.bytes(), 500, 1000);
    rmc_audio_pin_start(h, pin);
    ASSERT_TRUE(owner.wait_for([&] { return ended(pin); }));
    EXPECT_EQ(positions(pin), (std::vector<int>{1000, 1500}));
    EXPECT_TRUE(rmc_audio_pin_stop(h, pin));
    EXPECT_TRUE(rmc_audio_release_pin(h, pin));
}

TEST_F(ZvmPlayerTest, OnItsOwnChannelThePlayerKeepsTime) {
    tag_service_handle* h = open(true);
    zvm_file file;
    file.factor_a = 10000;
    // 200 frames are 4 s of sound, far more than the time this test moves on, so the end of the
    // data cannot be what stops the packets.
    file.packets = {frames(200, 160)};
    tag_pin_dummy* pin = player(h, file.bytes(), 0);
    rmc_audio_pin_start(h, pin);
    // The first packet goes at once, the next one frame later.
    ASSERT_TRUE(owner.wait_for([&] { return positions(pin).size() == 2; }));
    // Each step of 20 ms releases exactly one more packet. Waiting for it before the next step
    // lets the pacing thread catch up, so the steps do not merge into one late wake-up.
    for (int k = 3; k <= 5; ++k) {
        advance(std::chrono::milliseconds(20));
        ASSERT_TRUE(owner.wait_for([&] { return positions(pin).size() == std::size_t(k); }));
    }
    // Late by far (200 ms): the due packet goes at once and perhaps the
    // next (when the thread saw the time before it waited), then the time
    // counts from there: no burst of the ten missed packets.
    advance(std::chrono::milliseconds(200));
    ASSERT_TRUE(owner.wait_for([&] { return positions(pin).size() >= 6; }));
    advance(std::chrono::milliseconds(20));
    ASSERT_TRUE(owner.wait_for([&] { return positions(pin).size() >= 7; }));
    // Stop returns once the pacing thread has ended: nothing follows.
    EXPECT_TRUE(rmc_audio_pin_stop(h, pin));
    const std::size_t sent = positions(pin).size();
    // Five packets before the gap, one or two at the late wake-up and one for the last 20 ms give
    // 7 or 8. A player that caught up on the missed time would be well above that.
    EXPECT_LE(sent, 8u);
    advance(std::chrono::milliseconds(100));
    EXPECT_EQ(positions(pin).size(), sent);
    EXPECT_TRUE(rmc_audio_release_pin(h, pin));
}

}  // namespace
}  // namespace rmcatest

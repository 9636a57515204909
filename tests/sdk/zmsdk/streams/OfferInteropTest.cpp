// The SDK's session description against a reader the project did not
// write: for each codec the engines offer, every other one switched off,
// a stream's offer as the SIP layer writes it goes into a file that
// ffprobe reads, and ffprobe's stream is that codec, of its medium, at its
// clock rate. ffprobe names the codecs it has a depacketiser for; the
// others (G.729 on payload type 18, and the engine's own RURI and I420)
// it takes as unknown of the right medium and clock. Skipped when ffprobe
// is not installed.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/sdk/zmsdk/streams/VideoRoadFixture.h"
#include "tests/support/ChildProcess.h"

namespace streamstest {
namespace {

namespace fs = std::filesystem;

std::string ffprobePath() {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const fs::path candidate = fs::path(dir) / "ffprobe";
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate.string();
        }
    }
    return {};
}

// What ffprobe read of one stream.
struct read_stream {
    std::string codec_name;
    std::string codec_type;
    std::string sample_rate;  // audio only
    std::string time_base;
};

struct expected_stream {
    const char* codec;  // as the SDK offers it
    read_stream read;
};

class OfferInteropTest : public VideoRoadFixture {
  protected:
    void SetUp() override {
        VideoRoadFixture::SetUp();
        ffprobe_ = ffprobePath();
        folder_ = fs::path(root) / "offers";
        fs::create_directories(folder_);
    }

    // ffprobe's first stream of the description `sdp`.
    read_stream probe(const std::string& sdp, const std::string& name) {
        const fs::path file = folder_ / (name + ".sdp");
        std::ofstream(file) << sdp;
        // No packet comes: ffprobe stops waiting for one after a second.
        const std::vector<std::string> words = {
            ffprobe_,
            "-v",
            "error",
            "-protocol_whitelist",
            "file,udp,rtp",
            "-analyzeduration",
            "0",
            "-probesize",
            "32",
            "-listen_timeout",
            "1",
            "-show_entries",
            "stream=codec_name,codec_type,sample_rate,time_base",
            file.string()};
        testsupport::ChildProcess p(words, (folder_ / (name + ".log")).string());
        const auto lines = p.readUntil("[/STREAM]");
        p.stop();
        if (!lines) {
            ADD_FAILURE() << "ffprobe read no stream of\n" << sdp;
            return {};
        }
        std::map<std::string, std::string> fields;
        for (const auto& [line, unused] : *lines) {
            const size_t equals = line.find('=');
            if (equals != std::string::npos) {
                fields[line.substr(0, equals)] = line.substr(equals + 1);
            }
        }
        return {fields["codec_name"], fields["codec_type"], fields["sample_rate"],
                fields["time_base"]};
    }

    // Comfort noise and telephone events off too: the offer holds one codec.
    void only_voice(const voice_codec& codec) {
        only(codec);
        for (const auto& [name, pltype] : std::initializer_list<std::pair<const char*, int>>{
                 {"CN", 13}, {"CN", 105}, {"telephone-event", 101}}) {
            settings.disabled_audio_codecs.codecs.push_back(
                std::make_shared<zmsdk::audio_codec>(name, pltype, 0));
        }
    }

    std::string ffprobe_;
    fs::path folder_;
};

void expect_read(const read_stream& got, const read_stream& want) {
    EXPECT_EQ(got.codec_name, want.codec_name);
    EXPECT_EQ(got.codec_type, want.codec_type);
    EXPECT_EQ(got.sample_rate, want.sample_rate);
    EXPECT_EQ(got.time_base, want.time_base);
}

TEST_F(OfferInteropTest, FfprobeReadsEachVoiceCodecOfTheOffer) {
    if (ffprobe_.empty()) {
        GTEST_SKIP() << "ffprobe is not installed";
    }
    ASSERT_TRUE(stun.ready());
    const std::map<std::string, read_stream> want = {
        {"PCMU/8000", {"pcm_mulaw", "audio", "8000", "1/8000"}},
        {"PCMA/8000", {"pcm_alaw", "audio", "8000", "1/8000"}},
        {"G729/8000", {"unknown", "audio", "8000", "1/8000"}},
        {"SPEEX/8000", {"speex", "audio", "8000", "1/8000"}},
        {"SPEEX/16000", {"speex", "audio", "16000", "1/16000"}},
    };
    for (const voice_codec& row : kVoice) {
        const std::string name = std::string(row.name) + "/" + std::to_string(row.rate);
        SCOPED_TRACE(name);
        only_voice(row);
        make(a, true, audio_media(zmsdk_media_sendrecv, {"file:" + tone}, {"null"}));
        a.stream->start_local_discovery(nullptr, 10000);
        ASSERT_TRUE(drive([&] { return a.infos == 2; }));
        std::string sdp;
        const zmsdk::media_connection_info read =
            through_sdp(a.stream->get_local_connection_info(), &sdp);
        ASSERT_EQ(read.codecs.codecs.size(), 1u) << sdp;
        // ffprobe opens the offer's ports: the stream gives them back first.
        hang_up();
        expect_read(probe(sdp, std::string(row.name) + std::to_string(row.rate)), want.at(name));
    }
}

TEST_F(OfferInteropTest, FfprobeReadsEachVideoCodecOfTheOffer) {
    if (ffprobe_.empty()) {
        GTEST_SKIP() << "ffprobe is not installed";
    }
    ASSERT_TRUE(stun.ready());
    const expected_stream rows[] = {
        {"RURI", {"unknown", "video", "", "1/90000"}},
        {"H263", {"h263", "video", "", "1/90000"}},
        {"H264", {"h264", "video", "", "1/90000"}},
        {"I420", {"unknown", "video", "", "1/90000"}},
    };
    for (const expected_stream& row : rows) {
        SCOPED_TRACE(row.codec);
        only_video(row.codec);
        make_video(va, true, video_media(zmsdk_media_sendrecv, true, {}));
        va.stream->start_local_discovery(nullptr, 10000);
        ASSERT_TRUE(drive_video([&] { return va.infos == 2; }));
        std::string sdp;
        const zmsdk::media_connection_info read =
            through_sdp(va.stream->get_local_connection_info(), &sdp);
        ASSERT_EQ(read.codecs.codecs.size(), 1u) << sdp;
        EXPECT_NE(sdp.find(std::string(" ") + row.codec + "/90000\r\n"), std::string::npos) << sdp;
        hang_up_video();
        expect_read(probe(sdp, row.codec), row.read);
    }
}

}  // namespace
}  // namespace streamstest

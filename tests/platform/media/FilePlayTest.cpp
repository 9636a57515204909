// Sound files played to the speaker and as the microphone, and a call
// recorded through the conversion of its packets and played back.

#include <gtest/gtest.h>

#include <cstring>
#include <tuple>

#include "platform/media/AudioDevice.h"
#include "platform/media/FileSource.h"
#include "platform/media/VoiceEngineErrors.h"
#include "platform/media/Wav.h"
#include "tests/platform/media/AudioAnalysis.h"
#include "tests/platform/media/LoopbackCall.h"
#include "tests/support/OsFixture.h"

namespace {

using namespace mediatest;
using media::kEngineRate;

// Values passed as the format argument when a file is opened. Among the files built here, kWav
// goes with a WAV file, kCompressed with an AMR recording and kPcm8k with bare samples at 8000 Hz.
constexpr int kWav = 1;
constexpr int kCompressed = 2;
constexpr int kPcm8k = 8;

// Raw 16-bit little-endian samples.
std::vector<uint8_t> pcmBytes(const std::vector<int16_t>& samples) {
    std::vector<uint8_t> bytes(samples.size() * 2);
    // Copies the samples in the host's own byte order, so the bytes are little-endian only on a
    // little-endian host.
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

// Gives each test two ten-second microphone files, one silent and one with a 1000 Hz tone. The
// longest call here runs 200 steps of 10 ms, so neither file runs out during a test.
class FilePlayTest : public testsupport::OsFixture {
  protected:
    void SetUp() override {
        // The base set-up comes first because the paths below are built on root.
        OsFixture::SetUp();
        silence = root + "/silence.wav";
        writeWavFile(silence, 8000, std::vector<int16_t>(8000 * 10, 0));
        micTone = root + "/mic.wav";
        writeWavFile(micTone, 8000, sine(8000, 1000, 6000, 10.0));
    }

    // A file of the format holding a 440 Hz tone for `seconds`.
    std::vector<uint8_t> toneFile(int format, double seconds) {
        // Bare samples carry no rate, so they are made at the 8000 Hz the format implies. Any
        // other format value gets a WAV file at 16000 Hz, a rate that playback has to take from
        // the file.
        if (format == kPcm8k) {
            return pcmBytes(sine(8000, 440, 8000, seconds));
        }
        // Repeated calls overwrite the same path. That is harmless because the bytes are read back
        // before returning.
        const std::string path = root + "/file.wav";
        writeWavFile(path, 16000, sine(16000, 440, 8000, seconds));
        return fileBytes(path);
    }

    // Power of `hz` in a window of what B played.
    static double heard(const std::vector<int16_t>& s, double from, double seconds, double hz) {
        // Times in seconds become sample offsets at the engine rate. Nothing checks the bounds, so
        // the call must have run past from + seconds: a window of 0.2 s at 1.7 s needs 1.9 s of
        // output.
        return goertzelPower(s.data() + size_t(from * kEngineRate), size_t(seconds * kEngineRate),
                             kEngineRate, hz);
    }

    std::string silence;
    std::string micTone;
};

class FileFormatTest : public FilePlayTest, public ::testing::WithParamInterface<int> {};

TEST_P(FileFormatTest, FilePlaysLocallyAndAsMicrophoneReachingTheFarEnd) {
    // The two lengths differ so that one moment can find the local file finished and the
    // microphone file still running. Each playback has its own stream, so neither moves the
    // other's read position.
    BytesStream local(toneFile(GetParam(), 1.0));
    BytesStream asMic(toneFile(GetParam(), 1.5));
    LoopbackCall call(root, micTone, silence);
    GIPSVEFile* files = GIPSVEFile::GetInterface(call.a.engine);
    call.start(codecNamed("PCMU", 8000));
    ASSERT_EQ(files->GIPSVE_StartPlayingFileLocally(call.a.channel, &local, GetParam(), 1.0f, 0, 0),
              0);
    // The true asks for the file to be mixed with the microphone, which is why both 440 Hz and
    // 1000 Hz are expected at B.
    ASSERT_EQ(
        files->GIPSVE_StartPlayingFileAsMicrophone(call.a.channel, &asMic, true, GetParam(), 1.0f),
        0);
    // 105 steps make 1.05 s, just past the end of the 1.0 s file and well inside the 1.5 s one.
    call.run(105);
    EXPECT_EQ(files->GIPSVE_IsPlayingFileLocally(call.a.channel), 0);  // one second, played
    EXPECT_EQ(files->GIPSVE_IsPlayingFileAsMicrophone(call.a.channel), 1);
    // The total is now 2.0 s, which is past the end of the 1.5 s file and long enough for the last
    // window measured below.
    call.run(95);
    EXPECT_EQ(files->GIPSVE_IsPlayingFileAsMicrophone(call.a.channel), 0);
    call.finish();
    files->Release();
    // A's speaker: the file for a second, then nothing of it.
    EXPECT_GT(heard(call.playedByA, 0.2, 0.6, 440), 0.01);
    EXPECT_LT(heard(call.playedByA, 1.2, 0.6, 440), 1e-6);
    // B: the file mixed with A's microphone, then the microphone alone.
    EXPECT_GT(heard(call.playedByB, 0.3, 1.0, 440), 0.01);
    // The microphone tone has amplitude 6000, giving a power of about (6000/32768)² / 4 = 0.0084,
    // so the limit is roughly half of what an undamaged tone would show.
    EXPECT_GT(heard(call.playedByB, 0.3, 1.0, 1000), 0.004);
    // The window opens 0.2 s after the file's end, which leaves time for sound still on its way to
    // B.
    EXPECT_LT(heard(call.playedByB, 1.7, 0.2, 440), 1e-5);
}

// kCompressed is left out because toneFile makes no compressed data; RecordedCallPlaysBack plays
// that format from a recording.
INSTANTIATE_TEST_SUITE_P(Formats, FileFormatTest, ::testing::Values(kWav, kPcm8k));

TEST_F(FilePlayTest, StartAndStopPointsAndScalingChooseWhatPlays) {
    // One second of 600 Hz, then one of 1200 Hz.
    auto samples = sine(16000, 600, 8000, 1.0);
    const auto second = sine(16000, 1200, 8000, 1.0);
    samples.insert(samples.end(), second.begin(), second.end());
    const std::string path = root + "/two.wav";
    writeWavFile(path, 16000, samples);
    BytesStream stream(fileBytes(path));
    LoopbackCall call(root, silence, silence);
    GIPSVEFile* files = GIPSVEFile::GetInterface(call.a.engine);
    call.start(codecNamed("PCMU", 8000));
    // The points are milliseconds into the file: 1200 lies 200 ms into the second tone and 1700
    // ends playback 500 ms later.
    ASSERT_EQ(
        files->GIPSVE_StartPlayingFileLocally(call.a.channel, &stream, kWav, 0.5f, 1200, 1700), 0);
    call.run(100);
    call.finish();
    files->Release();
    const auto& a = call.playedByA;
    // 500 ms of the second tone at half its level (a quarter of its power).
    const double power = heard(a, 0.05, 0.4, 1200);
    // Full level would give (8000/32768)² / 4, about 0.0149. Half level gives about 0.0037, so an
    // unscaled tone falls far outside the tolerance.
    EXPECT_NEAR(power, 0.25 * (8000.0 / 32768) * (8000.0 / 32768) * 0.25, 0.002);
    // Any 600 Hz here would mean the start point was ignored, and 1200 Hz after 0.55 s would mean
    // the stop point was.
    EXPECT_LT(heard(a, 0.05, 0.4, 600), power / 1000);
    EXPECT_LT(heard(a, 0.55, 0.4, 1200), power / 1000);
}

// Read at the file's own rate, 10 ms at a time, a file gives its sound
// sample for sample from its start point to its stop point (a stereo file
// as the mean of its two sides), the last 10 ms short where the sound ends.
TEST_F(FilePlayTest, AFileReadAtItsRateGivesItsSamplesBetweenItsPoints) {
    const auto sound = sine(8000, 440, 8000, 0.5);
    std::vector<int16_t> stereo;
    std::vector<int16_t> mean;
    for (size_t i = 0; i < sound.size(); ++i) {
        // The second side differs from the first, so taking one side alone cannot pass for the
        // mean. A sample of 8000 pairs with 2589 and gives 5294; a sample of 0 pairs with -77 and
        // gives -38, since the division truncates towards zero.
        const auto other = int16_t(sound[i] / 3 - 77);
        stereo.insert(stereo.end(), {sound[i], other});
        mean.push_back(int16_t((sound[i] + other) / 2));
    }
    const std::string path = root + "/stereo.wav";
    {
        // The inner block destroys the writer before fileBytes reads the path below; there is no
        // explicit close.
        media::WavWriter writer;
        ASSERT_TRUE(writer.open(path, 8000, 2));
        // The count is of single values over both sides, 8000 here, not of the 4000 stereo frames.
        ASSERT_TRUE(writer.write(stereo.data(), stereo.size()));
    }
    // A stop of 0 means the end of the file. The expected pointers refer to the vectors above,
    // which outlive the table.
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        int format;
        const std::vector<int16_t>* expected;
        int startMs;
        int stopMs;
    } cases[] = {
        {"raw, whole", pcmBytes(sound), kPcm8k, &sound, 0, 0},
        {"raw, between points", pcmBytes(sound), kPcm8k, &sound, 105, 333},
        {"stereo WAV, whole", fileBytes(path), kWav, &mean, 0, 0},
        {"stereo WAV, from a point", fileBytes(path), kWav, &mean, 250, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BytesStream stream(c.bytes);
        int error = 0;
        auto file = media::FileSource::open(&stream, c.format, 1.0f, c.startMs, c.stopMs, error);
        ASSERT_NE(file, nullptr);
        std::vector<int16_t> read;
        std::vector<int16_t> piece;
        // Ends either when nothing more is read or on a piece shorter than 80 samples, which is 10
        // ms at 8000 Hz. From 105 to 333 ms there are 1824 samples: 22 full pieces and a last one
        // of 64.
        while (file->readNative(piece)) {
            ASSERT_LE(piece.size(), 80u);
            read.insert(read.end(), piece.begin(), piece.end());
            if (piece.size() < 80) {
                break;
            }
            piece.clear();
        }
        // At 8000 Hz a millisecond is 8 samples, so 105 ms becomes index 840 and 333 ms becomes
        // 2664.
        const size_t from = size_t(c.startMs) * 8;
        const size_t to = c.stopMs == 0 ? c.expected->size() : size_t(c.stopMs) * 8;
        EXPECT_EQ(read, std::vector<int16_t>(c.expected->begin() + long(from),
                                             c.expected->begin() + long(to)));
    }
}

TEST_F(FilePlayTest, FilesThatCannotPlayAreRefused) {
    LoopbackCall call(root, silence, silence);
    GIPSVEFile* files = GIPSVEFile::GetInterface(call.a.engine);
    const int ch = call.a.channel;
    const std::string ilbcHeader = "#!iLBC30\n";
    struct Case {
        std::vector<uint8_t> bytes;
        int format;
        float scale;
        int start;
        int stop;
        int error;
    };
    // The first three cases fail on their content and the fourth on an unknown format number. The
    // last four use playable samples, so only the scale or the points can be the cause: 500 to
    // 500, for instance, leaves nothing to play.
    const std::vector<Case> cases = {
        {std::vector<uint8_t>(ilbcHeader.begin(), ilbcHeader.end()), kCompressed, 1.0f, 0, 0,
         media::kVeNotSupported},
        {std::vector<uint8_t>(100, 7), kWav, 1.0f, 0, 0, media::kVeFileFailed},
        {std::vector<uint8_t>(3, 7), kCompressed, 1.0f, 0, 0, media::kVeFileFailed},
        {toneFile(kPcm8k, 0.1), 4, 1.0f, 0, 0, media::kVeNotSupported},
        {toneFile(kPcm8k, 0.1), kPcm8k, 11.0f, 0, 0, media::kVeInvalidArgument},
        {toneFile(kPcm8k, 0.1), kPcm8k, -1.0f, 0, 0, media::kVeInvalidArgument},
        {toneFile(kPcm8k, 0.1), kPcm8k, 1.0f, 500, 500, media::kVeInvalidArgument},
        {toneFile(kPcm8k, 0.1), kPcm8k, 1.0f, -1, 0, media::kVeInvalidArgument},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        BytesStream stream(c.bytes);
        EXPECT_EQ(
            files->GIPSVE_StartPlayingFileLocally(ch, &stream, c.format, c.scale, c.start, c.stop),
            -1)
            << i;
        // The error is read straight after the refused start, before another engine call is made.
        // All cases share one channel, so each refusal must also leave it idle for the next.
        EXPECT_EQ(call.a.base->GIPSVE_LastError(), c.error) << i;
        EXPECT_EQ(files->GIPSVE_IsPlayingFileLocally(ch), 0) << i;
    }
    EXPECT_EQ(files->GIPSVE_ScaleLocalFilePlayout(ch, 1.0f), -1);  // nothing plays
    files->Release();
}

// B records what A sends through the conversion of the packets, as PCM and
// as an AMR file; both recordings play back with A's tone, to the speaker
// and, for the AMR file, as the microphone of a call.
TEST_F(FilePlayTest, RecordedCallPlaysBack) {
    LoopbackCall call(root, micTone, silence);
    call.start(codecNamed("PCMU", 8000));
    GIPSVEFile* bFiles = GIPSVEFile::GetInterface(call.b.engine);
    // The conversion gets a channel of its own, apart from the one B uses for the call.
    const int recorder = call.b.base->GIPSVE_CreateChannel();
    GIPS_CodecInst amr{};
    // Copying one byte less than the array holds keeps the terminating zero set by the empty
    // initializer.
    std::strncpy(amr.plname, "amr", sizeof(amr.plname) - 1);
    amr.plfreq = 8000;
    amr.pacsize = 160;
    CollectingStream pcmFile;
    CollectingStream amrFile;
    call.run(150);
    // A copy of the packets sent so far, so both conversions work from the same input.
    const auto packets = call.a.transport->rtp;
    // A null codec yields bare samples, later played as kPcm8k; the amr settings yield the file
    // played as kCompressed.
    for (auto [out, codec] :
         {std::pair{&pcmFile, static_cast<GIPS_CodecInst*>(nullptr)}, std::pair{&amrFile, &amr}}) {
        ASSERT_EQ(bFiles->GIPSVE_InitRTPToFileConversion(out, 0, codec), 0);
        ASSERT_EQ(bFiles->GIPSVE_StartRTPToFileConversion(recorder), 0);
        for (const auto& p : packets) {
            // The conversion takes a pointer to non-const data, so it is handed a scratch copy and
            // the packets stay intact for the second pass.
            std::vector<char> copy(p.begin(), p.end());
            ASSERT_EQ(
                bFiles->GIPSVE_ConvertRTPToFile(recorder, copy.data(), unsigned(copy.size()), 0),
                0);
        }
        // A null packet of zero length follows the last real one, before the conversion is
        // stopped, and must be accepted too.
        ASSERT_EQ(bFiles->GIPSVE_ConvertRTPToFile(recorder, nullptr, 0, 0), 0);
        ASSERT_EQ(bFiles->GIPSVE_StopRTPToFileConversion(recorder), 0);
    }
    bFiles->Release();
    call.finish();

    // Played back to a speaker.
    for (auto [bytes, format] :
         {std::pair{pcmFile.bytes, kPcm8k}, std::pair{amrFile.bytes, kCompressed}}) {
        LoopbackCall player(root, silence, silence);
        GIPSVEFile* files = GIPSVEFile::GetInterface(player.a.engine);
        player.start(codecNamed("PCMU", 8000));
        BytesStream stream(bytes);
        ASSERT_EQ(
            files->GIPSVE_StartPlayingFileLocally(player.a.channel, &stream, format, 1.0f, 0, 0),
            0);
        // Still playing at 1.4 s and finished at 1.6 s puts the recording's length close to the
        // 1.5 s that the call ran.
        player.run(140);
        EXPECT_EQ(files->GIPSVE_IsPlayingFileLocally(player.a.channel), 1) << format;
        player.run(20);
        EXPECT_EQ(files->GIPSVE_IsPlayingFileLocally(player.a.channel), 0) << format;
        player.finish();
        files->Release();
        EXPECT_GT(heard(player.playedByA, 0.5, 0.8, 1000), 0.004) << format;
        // Comparing with 600 Hz, where nothing was sent, tells a clear tone from noise spread over
        // many frequencies.
        EXPECT_GT(heard(player.playedByA, 0.5, 0.8, 1000),
                  100 * heard(player.playedByA, 0.5, 0.8, 600))
            << format;
    }

    // The AMR recording as the microphone of another call.
    LoopbackCall next(root, silence, silence);
    GIPSVEFile* files = GIPSVEFile::GetInterface(next.a.engine);
    next.start(codecNamed("G729", 8000));
    BytesStream stream(amrFile.bytes);
    // The file is not mixed this time and A's microphone is silent, so a 1000 Hz tone at B can
    // only come from the recording.
    ASSERT_EQ(files->GIPSVE_StartPlayingFileAsMicrophone(next.a.channel, &stream, false,
                                                         kCompressed, 1.0f),
              0);
    next.run(150);
    next.finish();
    files->Release();
    // The limit is lower than for the speaker because the tone has by now been through PCMU, AMR
    // and G729.
    EXPECT_GT(heard(next.playedByB, 0.5, 0.8, 1000), 0.002);
}

}  // namespace

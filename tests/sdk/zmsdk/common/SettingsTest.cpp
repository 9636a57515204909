// The SDK settings: what the preferences can and cannot set, the relogin
// schedule, the switched-off codecs, the codec ids and the sound paths.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/media/Wav.h"
#include "platform/os/Bundle.h"
#include "platform/os/Files.h"
#include "platform/os/UserDefaults.h"
#include "sdk/zcl/rtttl/parser.h"
#include "sdk/zmsdk/common/events.h"
#include "sdk/zmsdk/common/settings.h"
#include "tests/sdk/zcl/ZclTestSupport.h"

namespace {

using zmsdk::settings;

// A field of the settings, as text.
using field = std::function<std::string(const settings&)>;

template <class T>
field of(T settings::*member) {
    return [member](const settings& s) {
        if constexpr (std::is_same_v<T, std::string>) {
            return s.*member;
        } else if constexpr (std::is_same_v<T, bool>) {
            return std::string(s.*member ? "true" : "false");
        } else {
            return std::to_string(s.*member);
        }
    };
}

class SettingsTest : public zcltest::ZclFixture {
  protected:
    static settings loaded() { return settings(zmsdk_connection_lan, zmsdk::CS_KEY); }
    static void store(const std::string& key, const os::Value& value) {
        os::UserDefaults::standard().setObject(key, value);
    }
};

// One stored value against the field it reaches; a value the field does
// not accept keeps the built-in default.
TEST_F(SettingsTest, StoredValuesReachTheirFieldsWithinTheirBounds) {
    struct Case {
        const char* key;
        os::Value stored;
        field read;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"CsTurnServerPort", os::Value(int64_t{70000}), of(&settings::CsTurnServerPort), "443"},
        {"CsTurnServerPort", os::Value(int64_t{8443}), of(&settings::CsTurnServerPort), "8443"},
        {"CsTurnServerPort", os::Value(int64_t{-1}), of(&settings::CsTurnServerPort), "443"},
        {"CsBwPort", os::Value(int64_t{65536}), of(&settings::CsBwPort), "443"},
        {"CsBwPort", os::Value(int64_t{65535}), of(&settings::CsBwPort), "65535"},
        {"AudioUdpPtime", os::Value(int64_t{61}), of(&settings::AudioUdpPtime), "0"},
        {"AudioUdpPtime", os::Value(int64_t{60}), of(&settings::AudioUdpPtime), "60"},
        {"AudioTcpMaxptime", os::Value(int64_t{-20}), of(&settings::AudioTcpMaxptime), "0"},
        {"RtpVADMode", os::Value(int64_t{2}), of(&settings::RtpVADMode), "1"},
        {"RtpVADMode", os::Value(int64_t{0}), of(&settings::RtpVADMode), "0"},
        {"RtpNoiseSuppressionLevel", os::Value(int64_t{1}), of(&settings::RtpNoiseSuppressionLevel),
         "1"},
        {"UseTcpForSipSignaling", os::Value(false), of(&settings::UseTcpForSipSignaling), "false"},
        {"UseTcpForSipSignaling", os::Value(int64_t{5}), of(&settings::UseTcpForSipSignaling),
         "true"},
        {"CsForceRelay", os::Value(true), of(&settings::CsForceRelay), "true"},
        {"CsMaxSessions", os::Value(true), of(&settings::CsMaxSessions), "1"},
        {"CsMaxSessions", os::Value(std::string("12")), of(&settings::CsMaxSessions), "10"},
        {"CsUserSipDomain", os::Value(std::string(" \t ")), of(&settings::CsUserSipDomain),
         settings().CsUserSipDomain},
        {"CsUserSipDomain", os::Value(std::string("\tsip.example\r\n")),
         of(&settings::CsUserSipDomain), "sip.example"},
        {"CsStunServer", os::Value(std::string()), of(&settings::CsStunServer),
         settings().CsStunServer},
        {"CsP2PDiscoTimeout", os::Value(int64_t{-5}), of(&settings::CsP2PDiscoTimeout), "10000"},
        {"CsP2PDiscoTimeout", os::Value(int64_t{19}), of(&settings::CsP2PDiscoTimeout), "10000"},
        {"CsP2PDiscoTimeout", os::Value(int64_t{20000}), of(&settings::CsP2PDiscoTimeout), "20000"},
        {"P2PConnectTimeout", os::Value(int64_t{0}), of(&settings::P2PConnectTimeout), "10000"},
        {"P2PConnectTimeout", os::Value(int64_t{60001}), of(&settings::P2PConnectTimeout), "10000"},
        {"P2PConnectTimeout", os::Value(int64_t{1000}), of(&settings::P2PConnectTimeout), "1000"},
        {"Use LogFile", os::Value(true), of(&settings::use_log_file), "true"},
        {"SipSignalingTransport", os::Value(std::string(" tcp ")),
         of(&settings::SipSignalingTransport), "tcp"},
        {"SipSignalingTransport", os::Value(int64_t{1}), of(&settings::SipSignalingTransport),
         "TLS"},
        {"UploadBW", os::Value(int64_t{512}), of(&settings::UploadBW), "512"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.expected);
        store(c.key, c.stored);
        EXPECT_EQ(c.read(loaded()), c.expected);
        os::UserDefaults::standard().removeObjectForKey(c.key);
    }
}

// The SIP connection is TLS unless the settings name plain TCP.
TEST_F(SettingsTest, OnlyATransportNamedTcpIsPlainTcp) {
    struct Case {
        const char* stored;  // null: no key
        bool plain;
    };
    for (const Case c :
         {Case{nullptr, false}, Case{"TLS", false}, Case{"TCP", true}, Case{"Tcp", true},
          Case{"\tTCP ", true}, Case{"TCPX", false}, Case{"UDP", false}, Case{"", false}}) {
        SCOPED_TRACE(c.stored ? c.stored : "(none)");
        if (c.stored) {
            store("SipSignalingTransport", os::Value(std::string(c.stored)));
        }
        EXPECT_EQ(loaded().sip_over_plain_tcp(), c.plain);
        os::UserDefaults::standard().removeObjectForKey("SipSignalingTransport");
    }
}

TEST_F(SettingsTest, NoPreferencesGiveEveryDefault) {
    configureLog();
    const settings s = loaded();
    const std::vector<std::pair<field, std::string>> defaults = {
        {of(&settings::DisableAudioMixerSetup), "false"},
        {of(&settings::VideoEngineType), "0"},
        {of(&settings::AudioTcpPtime), "0"},
        {of(&settings::AudioUdpMaxptime), "0"},
        {of(&settings::connection_type), "3"},
        {of(&settings::pstn_enabled), "true"},
        {of(&settings::CsMaxSessions), "10"},
        {of(&settings::UseTcpForSipSignaling), "true"},
        {of(&settings::SipSignalingTransport), "TLS"},
        {of(&settings::UseDetailedSignalingLog), "true"},
        {of(&settings::CsSessionMinTimer), "90"},
        {of(&settings::CsSessionTimer), "3600"},
        {of(&settings::use_log_file), "false"},
        {of(&settings::relogin_base_ms), "60000"},
        {of(&settings::CsReloginTimeCap), "600000"},
        {of(&settings::shutdown_wait_ms), "1000"},
        {of(&settings::verify_login_timeout_ms), "60000"},
        {of(&settings::media_packet_timeout_ms), "8000"},
        {of(&settings::vad_timeout_ms), "8000"},
        {of(&settings::stun_port), "3478"},
        {of(&settings::CsTurnServerPort), "443"},
        {of(&settings::CsForceRelay), "false"},
        {of(&settings::CsBwPort), "443"},
        {of(&settings::UploadBW), "268435455"},
        {of(&settings::DownloadBW), "268435455"},
        {of(&settings::CsP2PDiscoTimeout), "10000"},
        {of(&settings::P2PConnectTimeout), "10000"},
        {of(&settings::RtpEnableVAD), "true"},
        {of(&settings::RtpVADMode), "1"},
        {of(&settings::vad_disable_dtx), "false"},
        {of(&settings::RtpEchoCancellation), "true"},
        {of(&settings::echo_type), "0"},
        {of(&settings::RtpNoiseSuppression), "true"},
        {of(&settings::RtpNoiseSuppressionLevel), "0"},
        {of(&settings::AudioLevelFreq), "150"},
        {of(&settings::proxy_type), "0"},
    };
    for (size_t i = 0; i < defaults.size(); ++i) {
        EXPECT_EQ(defaults[i].first(s), defaults[i].second) << "row " << i;
    }
    EXPECT_DOUBLE_EQ(s.relogin_factor, 1.5);
    EXPECT_FALSE(s.CsUserSipDomain.empty());
    EXPECT_FALSE(s.CsTurnServer.empty());
    EXPECT_TRUE(s.disabled_audio_codecs.codecs.empty());
    EXPECT_TRUE(s.disabled_video_codecs.codecs.empty());
    EXPECT_EQ(count("UploadBW=268435455, DownloadBW=268435455"), 1);
}

TEST_F(SettingsTest, ReloginScheduleGrowsToItsCap) {
    settings s;
    double r = 1.0;
    s.set_relogin_random([&r] { return r; });
    EXPECT_EQ(s.get_relogin_timeout(0), 10u);
    EXPECT_EQ(s.get_relogin_timeout(1), 60500u);
    EXPECT_EQ(s.get_relogin_timeout(2), 90500u);
    EXPECT_EQ(s.get_relogin_timeout(6), 500u + 455625u);
    EXPECT_EQ(s.get_relogin_timeout(7), 600500u);
    EXPECT_EQ(s.get_relogin_timeout(400), 600500u);
    r = 0.25;
    EXPECT_EQ(s.get_relogin_timeout(1), 15500u);
    r = 0.0;
    EXPECT_EQ(s.get_relogin_timeout(5), 500u);
    // A source outside 0..1 and a negative cap cannot give a delay outside 500..500 + cap.
    r = 7.0;
    s.CsReloginTimeCap = 1000;
    EXPECT_EQ(s.get_relogin_timeout(1), 1500u);
    s.CsReloginTimeCap = -1000;
    EXPECT_EQ(s.get_relogin_timeout(3), 500u);
}

// Two clients do not draw the same jitter.
TEST_F(SettingsTest, ReloginJitterIsSeededPerInstance) {
    settings a, b;
    std::vector<unsigned> da, db;
    for (int i = 0; i < 8; ++i) {
        da.push_back(a.get_relogin_timeout(3));
        db.push_back(b.get_relogin_timeout(3));
    }
    EXPECT_NE(da, db);
    for (unsigned d : da) {
        EXPECT_GE(d, 500u);
        EXPECT_LE(d, 500u + 135000u);
    }
}

TEST_F(SettingsTest, ConnectionStringNamesTheConnectionType) {
    const std::vector<std::pair<int, std::string>> cases = {
        {1, "dialup"}, {2, "dsl"}, {3, "lan"}, {0, "unknown"}, {4, "unknown"}};
    for (const auto& [type, expected] : cases) {
        settings s;
        s.connection_type = type;
        EXPECT_EQ(s.get_connection_string(), expected);
    }
}

// Switched-off codecs: static payload types by number, dynamic ones by
// name and, for audio, by rate.
TEST_F(SettingsTest, SwitchedOffCodecsAreRecognisedByNumberOrByNameAndRate) {
    struct Case {
        std::vector<std::pair<const char*, os::Value>> stored;
        bool video;
        const char* name;
        int pltype;
        int rate;
        bool enabled;
    };
    const os::Value off(int64_t{0});
    const std::vector<Case> cases = {
        {{}, false, "PCMU", 0, 8000, true},
        {{{"UseRTPCodecG711u", off}}, false, "PCMU", 0, 8000, false},
        {{{"UseRTPCodecG711u", off}}, false, "pcmu", 110, 16000, false},
        {{{"UseRTPCodecG711u", off}}, false, "other", 0, 8000, false},
        {{{"UseRTPCodecG711u", off}}, false, "PCMA", 8, 8000, true},
        {{{"UseRTPCodecG711u", os::Value(false)}}, false, "PCMU", 0, 8000, false},
        {{{"UseRTPCodecG711u", os::Value(int64_t{1})}}, false, "PCMU", 0, 8000, true},
        {{{"UseRTPCodecVAD", off}}, false, "CN", 13, 8000, false},
        {{{"UseRTPCodecVAD", off}}, false, "CN", 105, 16000, false},
        {{{"UseRTPCodecVAD", off}}, false, "cn", 118, 8000, false},
        {{{"UseRTPCodecVAD", off}}, false, "CN", 120, 32000, true},
        {{{"UseRTPCodecSpeexNB", off}}, false, "speex", 100, 16000, true},
        {{{"UseRTPCodecSpeexNB", off}}, false, "speex", 97, 8000, false},
        {{{"UseRTPCodecSpeexWB", off}}, false, "speex", 110, 16000, false},
        {{{"UseRTPVideoCodecH264", off}}, true, "h264", 96, 0, false},
        {{{"UseRTPVideoCodecH264", off}}, true, "H264-SVC", 97, 0, true},
        {{{"UseRTPVideoCodecH264Svc", off}}, true, "h264-svc", 97, 0, false},
        {{{"UseRTPVideoCodecLSVXS", off}, {"UseRTPVideoCodecH263", off}},
         true,
         "RURI-S",
         98,
         0,
         false},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        for (const auto& [key, value] : c.stored) {
            store(key, value);
        }
        const settings s = loaded();
        EXPECT_EQ(c.video ? s.is_video_codec_enabled(c.name, c.pltype)
                          : s.is_audio_codec_enabled(c.name, c.pltype, c.rate),
                  c.enabled);
        for (const auto& [key, value] : c.stored) {
            os::UserDefaults::standard().removeObjectForKey(key);
        }
    }
}

TEST_F(SettingsTest, CodecIdsGoByNameAndForSpeexAndCnByRate) {
    const settings s;
    const std::vector<std::tuple<const char*, int, int>> audio = {
        {"speex", 16000, 100}, {"SPEEX", 8000, 97}, {"speex", 32000, -1},
        {"CN", 48000, -1},     {"cn", 16000, 105},  {"telephone-event", 44100, 101},
        {"PcMa", 8000, 8},     {"opus", 48000, -1},
    };
    for (const auto& [name, rate, id] : audio) {
        EXPECT_EQ(s.get_audio_codec_id(name, rate), id) << name << "/" << rate;
    }
    const std::vector<std::pair<const char*, int>> video = {
        {"h264-svc", 128}, {"ruri-s", 122}, {"H264", 126}, {"i420", 130}, {"VP8", -1}};
    for (const auto& [name, id] : video) {
        EXPECT_EQ(s.get_video_codec_id(name), id) << name;
    }
}

TEST_F(SettingsTest, SoundPathsJoinTheSoundFolder) {
    settings s;
    s.sound_folder = "/data/sounds";
    EXPECT_EQ(s.get_ringtone_file(), "/data/sounds/default_ring.wav");
    EXPECT_EQ(s.get_ringtone_rttl_file(), "/data/sounds/default_ring.rtl");
    EXPECT_EQ(s.get_ringflash_file(), "/data/sounds/flash.wav");
    EXPECT_EQ(s.get_disconnect_file(), "/data/sounds/disconnect.wav");
    s.sounds.custom_ringtone = "/home/me/tone.wav";
    EXPECT_EQ(s.get_ringtone_file(), "/home/me/tone.wav");
    s.sound_folder.clear();
    EXPECT_EQ(s.get_ringback_file(), "/ringback.wav");
}

// Every sound the settings name is in the program's bundle (its sound
// folder) in the form its player reads: the WAV files 16-bit PCM of one
// channel for the file players, the ring tone RTTTL text for the tone device.
TEST_F(SettingsTest, EverySoundTheSettingsNameIsInTheBundleInItsPlayersForm) {
    const zmsdk::system_sounds sounds;
    const std::string folder = os::Bundle::main().resourcePath();
    for (const std::string* name :
         {&sounds.connecting, &sounds.ring_flash, &sounds.hold, &sounds.resume, &sounds.busy,
          &sounds.disconnect, &sounds.ringback, &sounds.error, &sounds.beep, &sounds.vm_greeting,
          &sounds.dtmf, &sounds.default_ring}) {
        const auto wav = media::readWav(os::joinPath(folder, *name));
        ASSERT_TRUE(wav) << *name;
        EXPECT_EQ(wav->channels, 1) << *name;
        EXPECT_GE(wav->samples.size(), size_t(wav->sampleRate) / 20) << *name;
    }
    const auto ring = os::readFile(os::joinPath(folder, sounds.default_ring_rttl));
    ASSERT_TRUE(ring);
    zcl::rtttl::model header;
    const unsigned notesStart = zcl::rtttl::parse_headers(header, *ring);
    int notes = 0;
    zcl::rtttl::parse_notes(
        *ring, notesStart,
        [](const zcl::rtttl::note_info&, void* count) {
            ++*static_cast<int*>(count);
            return true;
        },
        &notes);
    EXPECT_GT(notes, 4);
}

// init_settings restores the defaults but keeps what the system manager
// filled in from its create record.
TEST_F(SettingsTest, InitSettingsKeepsTheCreateRecordFields) {
    settings s;
    s.CsTurnServerPort = 9;
    s.cache_folder = "/cache";
    s.proxy_host = "proxy.example";
    s.connection_type = zmsdk_connection_dsl;
    s.disabled_audio_codecs.codecs.push_back(std::make_shared<zmsdk::audio_codec>("PCMU", 0, 0));
    s.init_settings();
    EXPECT_EQ(s.CsTurnServerPort, 443);
    EXPECT_EQ(s.cache_folder, "/cache");
    EXPECT_EQ(s.proxy_host, "proxy.example");
    EXPECT_EQ(s.connection_type, zmsdk_connection_dsl);
    EXPECT_EQ(s.disabled_audio_codecs.codecs.size(), 1u);
}

TEST_F(SettingsTest, TheProxyPasswordReachesNoLogLine) {
    configureLog();
    store("UseRTPCodecG711u", os::Value(int64_t{0}));
    settings s = loaded();
    s.proxy_type = 2;
    s.proxy_user = "me";
    s.proxy_password = "pw-Q7x!secret";
    const settings copy = s;
    settings assigned;
    assigned = copy;
    zmsdk::fsm::event::update_settings update(assigned);
    zmsdk::fsm::event::conf::add_incoming incoming(nullptr, update.settings, {});
    load_settings(assigned, zmsdk::CS_KEY);
    EXPECT_EQ(incoming.settings.proxy_password, "pw-Q7x!secret");
    EXPECT_GT(count("firing event: update_settings"), 0);
    EXPECT_EQ(logText().find("Q7x"), std::string::npos);
}

}  // namespace

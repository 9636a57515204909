// The program's options: the SIP registrar's port and road, the network's
// host for the SDK's servers, the orientation and the engines' devices.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/main/ZelvoProgram.h"
#include "app/settings/KLReportAbuseViewController.h"
#include "app/settings/KLSettingsLegalViewController.h"
#include "app/settings/KLSettingsReportProblemViewController.h"
#include "platform/ui/Device.h"

namespace {

// The text is compared whole, so a changed word, a moved option or a lost space fails the test.
// The adjacent literals join into one string, which is why each piece but the last ends in a
// space.
TEST(ZelvoProgramOptionsTest, TheUsageNamesEveryOptionInOrder) {
    EXPECT_EQ(ZelvoProgram::usage(),
              "usage: zelvo [--network HOST:PORT] [--sip-tls PORT | --sip PORT] [--relay PORT] "
              "[--certificate FILE] [--scale 1|2] [--window-position X,Y] "
              "[--orientation portrait|landscape-left|landscape-right|upside-down] "
              "[--screenshots DIR] [--audio-input DEVICE] [--audio-output DEVICE] "
              "[--camera pattern|file:PATH]");
}

TEST(ZelvoProgramOptionsTest, TheSipOptionsNameTheRegistrarsPortAndRoad) {
    // `port` and `tcp` are compared only when parse gives options back; in the rows that expect a
    // refusal they are just fillers.
    struct Case {
        std::vector<std::string> words;
        int port;
        bool tcp;
        const char* error;
    };
    // `--sip` turns plain TCP on and `--sip-tls` leaves it off; with neither, the port stays 0,
    // meaning none was named. The refused ports sit just outside the range on either side: 0, and
    // 65536, one above the largest 16-bit port. Naming both options is refused even though each
    // port is good by itself.
    const Case cases[] = {
        {{"--network", "127.0.0.1:8443", "--sip-tls", "5061"}, 5061, false, ""},
        {{"--network", "127.0.0.1:8443", "--sip", "5060"}, 5060, true, ""},
        {{"--network", "127.0.0.1:8443"}, 0, false, ""},
        {{"--sip", "5060"}, 0, false, "--sip and --sip-tls need --network"},
        {{"--network", "h:1", "--sip", "0"}, 0, false, "--sip takes a port number"},
        {{"--network", "h:1", "--sip-tls", "65536"}, 0, false, "--sip-tls takes a port number"},
        {{"--network", "h:1", "--sip", "5060", "--sip-tls", "5061"},
         0,
         false,
         "--sip and --sip-tls name one port"},
    };
    for (const Case& c : cases) {
        // Each row is traced by its last word, so a row must hold at least one: back() on an empty
        // vector is undefined.
        SCOPED_TRACE(c.words.back());
        // A new string for each row, so that a message from the row before can't satisfy this one.
        std::string error;
        const auto options = ZelvoProgram::parse(c.words, &error);
        EXPECT_EQ(error, c.error);
        if (options) {
            EXPECT_EQ(options->sipPort, c.port);
            EXPECT_EQ(options->sipOverTcp, c.tcp);
        }
    }
}

// The pages and reports the program reaches go to the network's address,
// their road kept.
TEST(ZelvoProgramOptionsTest, TheNetworksAddressTakesEveryPageAndReport) {
    const auto entries = ZelvoProgram::networkTable("127.0.0.1:8443");
    const std::map<std::string, std::string> table(entries.begin(), entries.end());
    const std::pair<const char*, const char*> cases[] = {
        {kKLProblemReportDefaultAddress, "https://127.0.0.1:8443/upload"},
        {kKLReportAbuseDefaultAddress, "https://127.0.0.1:8443/app/abuse/1.0/report"},
        {"https://login.zelvo.com", "https://127.0.0.1:8443"},
        {kKLLegalPrivacyPolicyPage, "https://127.0.0.1:8443/iphone/privacypolicy"},
        {"api.partners.zelvo.com", "127.0.0.1:8443"},
    };
    for (const auto& [key, mapped] : cases) {
        // Stops at a missing key with its name, before at() would throw for it.
        ASSERT_EQ(table.count(key), 1u) << key;
        EXPECT_EQ(table.at(key), mapped) << key;
    }
    // rfind from position 0 can match only at the start, so this is a test of the prefix: each
    // page must lead to the network's address, whatever path follows.
    for (const auto& page : ZelvoProgram::networkPageKeys()) {
        EXPECT_EQ(table.at(page).rfind("https://127.0.0.1:8443", 0), 0u) << page;
    }
    // Host and port are replaced together: "a.example:1" becomes "h:2" while "/b?c" stays. The
    // next line shows that a "?" ends the host as a "/" does, and the last that text without a
    // scheme comes back unchanged.
    EXPECT_EQ(ZelvoProgram::atNetwork("https://a.example:1/b?c", "h:2"), "https://h:2/b?c");
    EXPECT_EQ(ZelvoProgram::atNetwork("https://a.example?c", "h:2"), "https://h:2?c");
    EXPECT_EQ(ZelvoProgram::atNetwork("no scheme", "h:2"), "no scheme");
}

// The SDK's servers go to the network's host; its own ports stay unless
// the registrar's is named.
TEST(ZelvoProgramOptionsTest, TheNetworksHostTakesTheSdksServers) {
    ZelvoProgram::Options options;
    options.network = "net.zelvo.test:8443";
    const auto bare = ZelvoProgram::networkSdkSettings(options);
    const std::map<std::string, std::string> hosts(bare.begin(), bare.end());
    for (const char* key : {"CsUserSipDomain", "CsUserSipDomainProxy", "CsTurnServer",
                            "CsStunServer", "CsBwServer"}) {
        // The servers get the host alone: the 8443 belongs to the web address and is cut off.
        EXPECT_EQ(hosts.at(key), "net.zelvo.test") << key;
    }
    EXPECT_EQ(hosts.count("CsServerPortStr"), 0u);
    // The same options are filled step by step, and a new table is built after each step, so each
    // check below shows what the newly named port adds.
    options.sipPort = 5061;
    const auto named = ZelvoProgram::networkSdkSettings(options);
    const std::map<std::string, std::string> withPort(named.begin(), named.end());
    EXPECT_EQ(withPort.at("CsServerPortStr"), "5061");
    // `sipOverTcp` was not touched, so naming a port alone gives TLS.
    EXPECT_EQ(withPort.at("SipSignalingTransport"), "TLS");
    // The registrar's port must not bring a relay port with it.
    EXPECT_EQ(withPort.count("CsTurnPortStr"), 0u);
    // The relay's port, when named, is the SDK's relay port.
    options.relayPort = 3478;
    const auto relayed = ZelvoProgram::networkSdkSettings(options);
    const std::map<std::string, std::string> withRelay(relayed.begin(), relayed.end());
    EXPECT_EQ(withRelay.at("CsTurnPortStr"), "3478");
    std::string error;
    EXPECT_FALSE(ZelvoProgram::parse({"--relay", "3478"}, &error));
    EXPECT_EQ(error, "--relay needs --network");
    // `error` still holds the message of the parse before, so this parse has to replace it for the
    // next check to hold.
    EXPECT_FALSE(ZelvoProgram::parse({"--network", "h:1", "--relay", "0"}, &error));
    EXPECT_EQ(error, "--relay takes a port number");
}

TEST(ZelvoProgramOptionsTest, TheOrientationOptionHoldsThePhoneTurned) {
    const std::pair<const char*, ui::DeviceOrientation> kWords[] = {
        {"portrait", ui::DeviceOrientation::Portrait},
        {"landscape-left", ui::DeviceOrientation::LandscapeLeft},
        {"landscape-right", ui::DeviceOrientation::LandscapeRight},
        {"upside-down", ui::DeviceOrientation::PortraitUpsideDown},
    };
    std::string error;
    for (const auto& [word, orientation] : kWords) {
        const auto options = ZelvoProgram::parse({"--orientation", word}, &error);
        ASSERT_TRUE(options) << word;
        EXPECT_EQ(options->orientation, orientation) << word;
    }
    // The result is used without a check, so this also relies on an empty command line being
    // accepted.
    EXPECT_EQ(ZelvoProgram::parse({}, &error)->orientation, ui::DeviceOrientation::Portrait);
    EXPECT_FALSE(ZelvoProgram::parse({"--orientation", "sideways"}, &error));
    EXPECT_NE(error.find("--orientation"), std::string::npos);
    // The option is the last word, with no value after it to read.
    EXPECT_FALSE(ZelvoProgram::parse({"--orientation"}, &error));
}

TEST(ZelvoProgramOptionsTest, TheWindowPositionIsTwoWholeNumbers) {
    struct Case {
        const char* value;
        // nullopt marks a value that parse must refuse. Negative numbers are good, but a sign
        // without digits, an inner space, a missing or third number and the six digits of 123456
        // are not.
        std::optional<std::pair<int, int>> position;
    } const kCases[] = {
        {"660,0", std::pair(660, 0)},
        {"0,40", std::pair(0, 40)},
        {"-1280,12", std::pair(-1280, 12)},
        {"660", std::nullopt},
        {"660,", std::nullopt},
        {",0", std::nullopt},
        {"6 60,0", std::nullopt},
        {"660,0,1", std::nullopt},
        {"123456,0", std::nullopt},
        {"x,y", std::nullopt},
        {"-,0", std::nullopt},
    };
    for (const Case& c : kCases) {
        std::string error;
        const auto options = ZelvoProgram::parse({"--window-position", c.value}, &error);
        // An ASSERT, since the branch below is chosen by whether options came back: past this
        // line, that agrees with what the row expects.
        ASSERT_EQ(options.has_value(), c.position.has_value()) << c.value;
        if (options) {
            EXPECT_EQ(options->windowPosition, c.position) << c.value;
        } else {
            EXPECT_NE(error.find("--window-position takes X,Y"), std::string::npos) << error;
        }
    }
    std::string error;
    // Without the option the position is absent, which differs from a window placed at 0,0.
    EXPECT_FALSE(ZelvoProgram::parse({}, &error)->windowPosition);
}

TEST(ZelvoProgramOptionsTest, TheDeviceOptionsNameTheEnginesDevices) {
    // In a refused row the faulty option must come first, as the error is searched for `words[0]`;
    // `words[1]`, its value, labels a failure.
    struct Case {
        std::vector<std::string> words;
        bool good;
    } const kCases[] = {
        {{"--audio-input", "file:/tmp/in.wav", "--audio-output", "file:/tmp/out.wav"}, true},
        {{"--audio-input", "pulse", "--audio-output", "null"}, true},
        {{"--audio-output", "pulse:Speakers"}, true},
        {{"--camera", "pattern"}, true},
        {{"--camera", "file:/tmp/clip.y4m"}, true},
        {{"--audio-input", "file:"}, false},
        {{"--audio-input", "/tmp/in.wav"}, false},
        {{"--audio-output", "speaker"}, false},
        {{"--camera", "v4l2"}, false},
        {{"--camera", "file:"}, false},
    };
    // "pulse" is good with or without a device name, but "file:" needs a path after it, and a bare
    // path without the prefix is refused.
    for (const Case& c : kCases) {
        std::string error;
        const auto options = ZelvoProgram::parse(c.words, &error);
        EXPECT_EQ(options.has_value(), c.good) << c.words[1];
        if (!c.good) {
            EXPECT_NE(error.find(c.words[0]), std::string::npos) << error;
        }
    }
    std::string error;
    // Options for different devices combine in one command line, and each value is kept as typed,
    // its "file:" prefix included.
    const auto options = ZelvoProgram::parse(
        {"--audio-input", "file:/tmp/in.wav", "--camera", "file:/tmp/clip.y4m"}, &error);
    ASSERT_TRUE(options);
    EXPECT_EQ(options->audioInput, "file:/tmp/in.wav");
    EXPECT_EQ(options->audioOutput, "");
    EXPECT_EQ(options->camera, "file:/tmp/clip.y4m");
}

}  // namespace

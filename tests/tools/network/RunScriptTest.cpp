// scripts/run as it starts the network stand-in: the demo users' voice
// balance and the options given with --network-option reach the stand-in,
// and not zelvo. The release build it would make is a folder of fakes: a
// stand-in that notes its arguments and says it is ready, a zelvo that
// notes its own, and a cmake that has nothing to build.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/os/Files.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/OsFixture.h"

namespace {

class RunScriptTest : public testsupport::OsFixture {
  protected:
    void SetUp() override {
        OsFixture::SetUp();
        release = os::joinPath(root, "release");
        bin = os::joinPath(root, "bin");
        for (const std::string& folder :
             {release + "/tools/network", release + "/app/main", bin, root + "/home"}) {
            ASSERT_TRUE(os::ensureDirectory(folder)) << folder;
        }
        std::ofstream(release + "/build.ninja") << "\n";
        fake(release + "/tools/network/zelvo-network",
             "printf '%s\\n' \"$@\" > \"$FAKE_NOTES/network\"\n"
             "echo 'web https://127.0.0.1:1'\necho ready\n");
        // Each window's arguments also under the name of its data root.
        fake(release + "/app/main/zelvo",
             "printf '%s\\n' \"$@\" > \"$FAKE_NOTES/zelvo\"\n"
             "printf '%s\\n' \"$@\" > \"$FAKE_NOTES/zelvo-${ZELVO_HOME##*/}\"\n"
             "echo 'zelvo ran'\n");
        fake(bin + "/cmake", "exit 0\n");
    }
    static void fake(const std::string& path, const std::string& body) {
        std::ofstream(path) << "#!/bin/sh\n" << body;
        ASSERT_EQ(::chmod(path.c_str(), 0755), 0) << path;
    }
    // The arguments a fake was started with, one a line.
    std::vector<std::string> argumentsOf(const std::string& fakeName) const {
        std::ifstream in(os::joinPath(root, fakeName));
        std::vector<std::string> words;
        for (std::string line; std::getline(in, line);) {
            words.push_back(line);
        }
        return words;
    }
    // Runs the script with `words`, until `windows` zelvos have run when
    // zelvo runs; its exit status.
    int run(const std::vector<std::string>& words, bool zelvoRuns, int windows = 1) {
        std::vector<std::string> command = {"/bin/bash",
                                            std::string(ZELVO_SOURCE_DIR) + "/scripts/run"};
        command.insert(command.end(), words.begin(), words.end());
        const char* path = std::getenv("PATH");
        testsupport::ChildProcess script(command, os::joinPath(root, "run.log"),
                                         {{"ZELVO_RELEASE_DIR", release},
                                          {"ZELVO_HOME", root + "/home"},
                                          {"ZELVO_NETWORK_PORT", "1"},
                                          {"FAKE_NOTES", root},
                                          {"PATH", bin + ":" + (path ? path : "/usr/bin:/bin")}});
        for (int i = 0; i < (zelvoRuns ? windows : 1); ++i) {
            const auto said = script.readUntil("zelvo ran");
            EXPECT_EQ(said.has_value(), zelvoRuns);
        }
        return script.stop();
    }
    static bool hasPair(const std::vector<std::string>& words, const std::string& name,
                        const std::string& value) {
        for (size_t i = 0; i + 1 < words.size(); ++i) {
            if (words[i] == name && words[i + 1] == value) {
                return true;
            }
        }
        return false;
    }
    static size_t lastPair(const std::vector<std::string>& words, const std::string& name,
                           const std::string& value) {
        size_t at = words.size();
        for (size_t i = 0; i + 1 < words.size(); ++i) {
            if (words[i] == name && words[i + 1] == value) {
                at = i;
            }
        }
        return at;
    }

    std::string release;
    std::string bin;
};

TEST_F(RunScriptTest, TheDemoUsersHaveABalanceAndNetworkOptionsReachTheStandIn) {
    run({"--network-option", "sip-relay-only=on", "--network-option", "voice-balance=demo1:0.00",
         "--screenshots", root},
        true);
    const std::vector<std::string> network = argumentsOf("network");
    EXPECT_TRUE(hasPair(network, "--voice-balance", "demo2:10.00"));
    EXPECT_TRUE(hasPair(network, "--sip-relay-only", "on"));
    // The option given comes after the demo balance, which it replaces.
    EXPECT_LT(lastPair(network, "--voice-balance", "demo1:10.00"),
              lastPair(network, "--voice-balance", "demo1:0.00"));
    EXPECT_NE(lastPair(network, "--voice-balance", "demo1:0.00"), network.size());
    const std::vector<std::string> zelvo = argumentsOf("zelvo");
    EXPECT_TRUE(hasPair(zelvo, "--screenshots", root));
    EXPECT_FALSE(hasPair(zelvo, "--sip-relay-only", "on"));
}

// Where no window manager places them, the two windows of --two open side
// by side: the first at the desktop's corner, the second a gap to the
// right of it, as wide as the scale chosen last makes the first.
TEST_F(RunScriptTest, TwoWindowsOpenSideBySide) {
    const struct {
        std::vector<std::string> words;
        const char* second;
    } cases[] = {
        {{"--two"}, "660,0"},
        {{"--two", "--scale", "1"}, "340,0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        run(c.words, true, 2);
        EXPECT_TRUE(hasPair(argumentsOf("zelvo-home"), "--window-position", "0,0"));
        EXPECT_TRUE(hasPair(argumentsOf("zelvo-home-2"), "--window-position", c.second));
    }
}

TEST_F(RunScriptTest, ANetworkOptionWithoutItsValueIsRefusedBeforeAnythingStarts) {
    for (const char* option : {"sip-relay-only", "=on"}) {
        SCOPED_TRACE(option);
        EXPECT_EQ(run({"--network-option", option}, false), 2);
        EXPECT_TRUE(argumentsOf("network").empty());
    }
}

}  // namespace

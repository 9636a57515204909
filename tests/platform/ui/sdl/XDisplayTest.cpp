#include "tests/platform/ui/sdl/XDisplay.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>

#include "platform/os/Files.h"
#include "tests/support/OsFixture.h"
#include "tests/support/ScopedEnvironment.h"

namespace {

class XDisplayTest : public testsupport::OsFixture {};

// A display server that tells its display, as Xvfb does once it takes
// clients, and then sleeps on whatever SIGTERM says, as a server that took
// the signal just before its long wait for clients does.
TEST_F(XDisplayTest, AServerThatSleepsOnThroughTheStopIsKilledAfterTheBound) {
    const std::string bin = os::joinPath(root, "bin");
    std::filesystem::create_directories(bin);
    const std::string server = os::joinPath(bin, "Xvfb");
    // "-displayfd N ...": the display's number is written on descriptor N.
    ASSERT_TRUE(os::writeFileAtomically(server,
                                        "#!/bin/sh\n"
                                        "trap '' TERM\n"
                                        "echo 97 >&\"$2\"\n"
                                        "exec /bin/sleep 600\n",
                                        0700));
    testsupport::ScopedEnvironment env({{"PATH", bin.c_str()}, {"DISPLAY", nullptr}});

    uitest::XDisplay display;
    ASSERT_TRUE(display.start()) << display.error();
    EXPECT_EQ(display.name(), ":97");
    display.stop(std::chrono::milliseconds(100));
    // Killed and reaped: no child of the test is left.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

}  // namespace

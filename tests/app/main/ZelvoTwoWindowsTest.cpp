// Two zelvo programs, each on a display server without a screen (Xvfb)
// of its own and with a data root of its own, against the network
// stand-in program, driven through their windows as a user would: clicks
// and key presses made by the X test extension. Alice signs in on her
// window's sign-in screen (Bob starts signed in), a third user's messages
// reach both and are kept in their archives, Alice writes to Bob from her
// window and Bob answers from his; both sign in to voice at the
// stand-in's SIP registrar over TLS. The test waits for what the windows
// show (their pictures settle) and for what the programs store; both end
// cleanly on SIGTERM with their state saved.

#include <gtest/gtest.h>

#include <string>

#include "platform/os/Files.h"
#include "tests/app/main/NetworkAccount.h"
#include "tests/app/main/WindowPrograms.h"
#include "tests/app/main/XInput.h"

namespace {

using programtest::Point;
using programtest::tapped;
using programtest::WindowProgram;
using uitest::eventually;
using uitest::settled;

// Points of the window (scale 1) that the user taps.
// The sign-in screen's ID field, once the screen has opened.
constexpr Point kIDField{215, 277};
// Its password field, once the keyboard is up.
constexpr Point kPasswordField{215, 162};
// The tab bar's chats tab.
constexpr Point kChatsTab{120, 456};
// The chats list's compose button, and the new message's "To:" field.
constexpr Point kComposeButton{297, 42};
constexpr Point kToField{160, 84};
// The chats list's first row.
constexpr Point kFirstChat{160, 132};
// The conversation's input bar while the keyboard is down.
constexpr Point kInputBar{160, 448};

class ZelvoTwoWindowsTest : public programtest::WindowProgramsFixture {
  protected:
    // Every byte of the user's contact store (with its write-ahead log).
    static std::string archiveOf(const std::string& dataRoot, const std::string& user) {
        const std::string file = os::joinPath(dataRoot, "Documents/zelvo-" + user + ".db");
        return os::readFile(file).value_or("") + os::readFile(file + "-wal").value_or("");
    }

    WindowProgram instances[2];
};

TEST_F(ZelvoTwoWindowsTest, TwoWindowsSignInAndExchangeMessagesThroughTheirTouches) {
    ASSERT_NO_FATAL_FAILURE(startNetwork("alice pwa1\nbob pwb2\ncarol pwc3\n"));
    instances[0].user = "alice";
    instances[0].password = "pwa1";
    instances[1].user = "bob";
    instances[1].password = "pwb2";
    // Alice starts on the sign-in screen, Bob with a login token.
    ASSERT_NO_FATAL_FAILURE(startProgram(instances[0], false));
    ASSERT_NO_FATAL_FAILURE(startProgram(instances[1], true));
    auto& alice = instances[0];
    auto& bob = instances[1];

    // Alice signs in on her window: the ID, the password, Return.
    ASSERT_TRUE(tapped(*alice.window, kIDField));
    alice.window->type("alice");
    ASSERT_TRUE(tapped(*alice.window, kPasswordField));
    alice.window->type(alice.password);
    alice.window->press("Return");
    // Her own store is made once she is signed in.
    ASSERT_TRUE(eventually([&] {
        return os::fileExists(os::joinPath(alice.dataRoot, "Documents/zelvo-alice.db"));
    })) << alice.log();
    // Signed in to the messenger, each signs in to voice at the registrar.
    for (const auto& i : instances) {
        EXPECT_TRUE(eventually([&] { return registered(i.user); })) << i.log();
    }

    // Carol writes to both; each program's poll brings its message in.
    const Session carol = signIn("carol", "pwc3");
    for (auto& i : instances) {
        EXPECT_EQ(
            programtest::send(base + "/v1/message/zelvo/" + i.user + carol.query, "POST",
                              R"({"message":"hello )" + i.user + R"( from carol"})", carol.cookies)
                .status,
            200);
    }
    for (auto& i : instances) {
        SCOPED_TRACE(i.user);
        const std::string text = "hello " + i.user + " from carol";
        EXPECT_TRUE(eventually([&] {
            return archiveOf(i.dataRoot, i.user).find(text) != std::string::npos;
        })) << i.log();
    }

    // The chats tab, then a tap on one of its places.
    const auto fromTheChatsTab = [](WindowProgram& i, Point place) {
        ASSERT_TRUE(tapped(*i.window, kChatsTab));
        ASSERT_TRUE(tapped(*i.window, place));
    };
    // Alice writes to Bob: a new message to "bob" (its conversation opens
    // the keyboard by itself), the text, Send.
    fromTheChatsTab(alice, kComposeButton);
    ASSERT_TRUE(tapped(*alice.window, kToField));
    alice.window->type("bob");
    alice.window->press("Return");
    ASSERT_FALSE(settled(*alice.window).empty());
    alice.window->type("hi bob");
    alice.window->press("Return");
    ASSERT_TRUE(eventually([&] {
        return archiveOf(bob.dataRoot, "bob").find("hi bob") != std::string::npos;
    })) << bob.log();

    // Bob answers: the chats tab, Alice's conversation (the newest), the input bar.
    fromTheChatsTab(bob, kFirstChat);
    ASSERT_TRUE(tapped(*bob.window, kInputBar));
    bob.window->type("hi alice");
    bob.window->press("Return");
    ASSERT_TRUE(eventually([&] {
        return archiveOf(alice.dataRoot, "alice").find("hi alice") != std::string::npos;
    })) << alice.log();

    for (auto& i : instances) {
        SCOPED_TRACE(i.user);
        EXPECT_EQ(i.program->stop(), 0) << i.log();
        // The state was saved at the end.
        const auto preferences =
            os::readFile(os::joinPath(i.dataRoot, "Library/Preferences/defaults.json"));
        ASSERT_TRUE(preferences);
        EXPECT_NE(preferences->find("lastRunDate"), std::string::npos);
    }
    EXPECT_EQ(network->stop(), 0);
}

}  // namespace

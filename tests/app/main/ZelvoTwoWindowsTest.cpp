// Two zelvo programs, each on a display server without a screen (Xvfb)
// of its own and with a data root of its own, against the network
// stand-in program, driven through their windows as a user would: clicks
// and key presses made by the X test extension. Alice signs in on her
// window's sign-in screen (Bob starts signed in), a third user's messages
// reach both and are kept in their archives, Alice writes to Bob from her
// window and Bob answers from his; both sign in to voice at the
// stand-in's SIP registrar over TLS. The test waits for what the windows
// show (their pictures settle) and for what the programs store; both end
// cleanly on SIGTERM with their state saved. With the stand-in stopped
// (SIGSTOP: its sockets take connections and answer nothing), both notice
// the network gone within seconds, keep what they write and send it once
// it answers again, and then show the conversation in one order: the
// network's.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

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

    // The texts of the user's stored messages in the order the
    // conversation shows them (by date, then as stored).
    static std::vector<std::string> storedOrder(const std::string& dataRoot,
                                                const std::string& user) {
        const std::string file = os::joinPath(dataRoot, "Documents/zelvo-" + user + ".db");
        std::vector<std::string> texts;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* stmt = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT text FROM messages ORDER BY date, id", -1, &stmt,
                                   nullptr) == SQLITE_OK) {
                while (sqlite3_step(stmt) == SQLITE_ROW) {
                    const auto* t = sqlite3_column_text(stmt, 0);
                    texts.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
                }
            }
            sqlite3_finalize(stmt);
        }
        sqlite3_close_v2(db);
        return texts;
    }

    WindowProgram instances[2];
};

class ZelvoOfflineWindowsTest : public ZelvoTwoWindowsTest {};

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

TEST_F(ZelvoOfflineWindowsTest, WhatIsWrittenOfflineGoesOutOnReturnInOneOrderOnBothSides) {
    ASSERT_NO_FATAL_FAILURE(startNetwork("alice pwa1\nbob pwb2\n"));
    instances[0].user = "alice";
    instances[0].password = "pwa1";
    instances[1].user = "bob";
    instances[1].password = "pwb2";
    for (auto& i : instances) {
        ASSERT_NO_FATAL_FAILURE(startProgram(i, true));
    }
    auto& alice = instances[0];
    auto& bob = instances[1];
    for (const auto& i : instances) {
        ASSERT_TRUE(eventually([&] { return registered(i.user); })) << i.log();
    }
    // Alice opens a conversation with Bob and greets him; he answers from
    // his chats list. Both conversations stay open with the keyboard up.
    ASSERT_TRUE(tapped(*alice.window, kChatsTab));
    ASSERT_TRUE(tapped(*alice.window, kComposeButton));
    ASSERT_TRUE(tapped(*alice.window, kToField));
    alice.window->type("bob");
    alice.window->press("Return");
    ASSERT_FALSE(settled(*alice.window).empty());
    alice.window->type("hi bob");
    alice.window->press("Return");
    ASSERT_TRUE(eventually([&] {
        return archiveOf(bob.dataRoot, "bob").find("hi bob") != std::string::npos;
    })) << bob.log();
    ASSERT_TRUE(tapped(*bob.window, kChatsTab));
    ASSERT_TRUE(tapped(*bob.window, kFirstChat));
    ASSERT_TRUE(tapped(*bob.window, kInputBar));
    bob.window->type("hi alice");
    bob.window->press("Return");
    ASSERT_TRUE(eventually([&] {
        return archiveOf(alice.dataRoot, "alice").find("hi alice") != std::string::npos;
    })) << alice.log();

    // The network stops answering: each program finds out by itself.
    const std::string lost = "KLBackendIMZelvo: no network";
    ASSERT_EQ(::kill(network->pid(), SIGSTOP), 0);
    // However the test ends, the stand-in runs again before it is stopped.
    struct Resumed {
        pid_t pid;
        ~Resumed() { ::kill(pid, SIGCONT); }
    } resumed{network->pid()};
    for (const auto& i : instances) {
        EXPECT_TRUE(eventually([&] { return i.logged(lost); })) << i.log();
    }
    // Each writes meanwhile, Alice first; what they write is kept.
    alice.window->type("alice while away");
    alice.window->press("Return");
    ASSERT_TRUE(eventually([&] {
        return archiveOf(alice.dataRoot, "alice").find("alice while away") != std::string::npos;
    }));
    bob.window->type("bob while away");
    bob.window->press("Return");
    ASSERT_TRUE(eventually([&] {
        return archiveOf(bob.dataRoot, "bob").find("bob while away") != std::string::npos;
    }));

    // Back: both messages go out, each reaches the other, and both sides
    // show the conversation in the order the network took its messages.
    ASSERT_EQ(::kill(network->pid(), SIGCONT), 0);
    const auto both = [&](const std::vector<std::string>& texts) {
        return std::count(texts.begin(), texts.end(), "alice while away") == 1 &&
               std::count(texts.begin(), texts.end(), "bob while away") == 1;
    };
    EXPECT_TRUE(eventually([&] {
        const auto a = storedOrder(alice.dataRoot, "alice");
        return both(a) && a == storedOrder(bob.dataRoot, "bob");
    })) << "alice: "
        << testing::PrintToString(storedOrder(alice.dataRoot, "alice"))
        << "\nbob: " << testing::PrintToString(storedOrder(bob.dataRoot, "bob"));
    const auto order = storedOrder(alice.dataRoot, "alice");
    ASSERT_GE(order.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 2),
              (std::vector<std::string>{"hi bob", "hi alice"}));

    for (auto& i : instances) {
        SCOPED_TRACE(i.user);
        EXPECT_EQ(i.program->stop(), 0) << i.log();
    }
    EXPECT_EQ(network->stop(), 0);
}

}  // namespace

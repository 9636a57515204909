#include "sdk/zcl/log/zlog.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/Files.h"
#include "platform/os/UserDefaults.h"
#include "sdk/zcl/log/AppLog.h"
#include "sdk/zcl/log/ZLogAppender.h"
#include "sdk/zcl/log/config_logs.h"
#include "sdk/zcl/log/do_log.h"
#include "sdk/zcl/log/log_redaction.h"
#include "sdk/zcl/strings.h"
#include "sdk/zcl/sys/system_info.h"
#include "tests/sdk/zcl/ZclTestSupport.h"

using namespace std::chrono_literals;

namespace {

const char kStart[] =
    "***************************Starting logging***************************************";
const char kEnd[] = "***************************End logging***************************************";

class ZLogTest : public zcltest::ZclFixture {
  protected:
    const ZLogAppender& appender() const { return *g_app_log->appender(); }

    static void setMtime(const std::string& path, time_t seconds) {
        struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
};

TEST_F(ZLogTest, LinesCarryTimeTagModuleContextAndFunctionWord) {
    configureLog(3);
    clock->advance(1h + 2min + 3s + 456ms);
    zlog_detail_debug("ZCL", "SM", "dropped %d", 1);
    zlog_debug("ZCL", "SM", "dropped %d", 2);
    zlog_status("ZCL", "SM", "state %s", "ready");
    zlog_warning("st_reg", "void callstat_append(tag_service_handle*, tag_service_handle*)", "w");
    zlog_error("p2p", "(anonymous)", "%d%%", 50);
    zlog_impl::do_log("ZCL", "int a b(x)", &zlog_status)("100% %s literally");
    zlog_cleanup();

    const std::vector<std::string> expected = {
        std::string("00:00:00.000 [F] [System -  - System] 00:00:00.000: ") + kStart,
        "01:02:03.456 [I] [ZCL -  - SM] state ready",
        "01:02:03.456 [W] [st_reg -  - callstat_append] w",
        "01:02:03.456 [E] [p2p -  - ] 50%",
        "01:02:03.456 [I] [ZCL -  - b] 100% %s literally",
        std::string("01:02:03.456 [F] [System -  - System] 01:02:03.456: ") + kEnd,
    };
    EXPECT_EQ(logLines(0), expected);
    EXPECT_EQ(zcltest::fileSize(logFile(1)), -1);
}

TEST_F(ZLogTest, FunctionWordIsTheBareNameBeforeTheParenthesis) {
    const std::pair<const char*, const char*> cases[] = {
        {"void callstat_append(tag_service_handle*, tag_service_handle*)", "callstat_append"},
        {"System", "System"},
        {"f(x)", "f"},
        {"int a b(x)", "b"},
        {"(x)", ""},
        {"f(", "f("},
        {"zcl::smx::state::state(const char*)", "zcl::smx::state::state"},
        {"", ""},
    };
    for (const auto& [text, word] : cases) {
        EXPECT_EQ(zlog::function_word(text), word) << text;
    }
    EXPECT_EQ(zlog::function_word(nullptr), "");
}

TEST_F(ZLogTest, ThresholdFiltersAndSystemLinesPassLevelFive) {
    EXPECT_EQ(zcltest::fileSize(logFile(0)), -1);
    zlog_error("ZCL", "SM", "not configured");  // dropped without notice
    configureLog(5);
    zlog_warning("ZCL", "SM", "below");
    zlog_error("ZCL", "SM", "at");
    zlog_set_global_level(2);
    zlog_debug("ZCL", "SM", "now");
    zlog_set_global_level(7);
    zlog_error("ZCL", "SM", "off");
    const auto lines = logLines(0);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find(kStart), std::string::npos);
    EXPECT_NE(lines[1].find("] at"), std::string::npos);
    EXPECT_NE(lines[2].find("] now"), std::string::npos);
}

TEST_F(ZLogTest, RollsToTheNextFileWrapsToZeroAndStartsItAfresh) {
    configureLog(0, 2, 100);  // the maximum becomes 10240
    ASSERT_EQ(appender().max_size(), 10240u);
    const std::string message(100, 'm');

    // Writes lines until the log moves on from file `index` (at most 1000).
    const auto fill = [&](unsigned long index) {
        for (int n = 0; appender().current_index() == index && n < 1000; ++n) {
            zlog_status("ZCL", "SM", "%s", message.c_str());
        }
    };
    fill(0);
    ASSERT_EQ(appender().current_index(), 1u);
    const long first = zcltest::fileSize(logFile(0));
    EXPECT_GE(first, 10240);
    EXPECT_LT(first, 10240 + 200);                // the line that reached the limit is the last one
    EXPECT_EQ(zcltest::fileSize(logFile(1)), 0);  // opened, nothing written yet

    fill(1);
    ASSERT_EQ(appender().current_index(), 0u);
    EXPECT_GE(zcltest::fileSize(logFile(1)), 10240);
    EXPECT_EQ(zcltest::fileSize(logFile(0)), 0);  // deleted and started afresh

    zlog_status("ZCL", "SM", "fresh");
    const auto lines = logLines(0);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("] fresh"), std::string::npos);
}

TEST_F(ZLogTest, OneFileIsDeletedAndStartedAgainWhenFull) {
    configureLog(0, 0, 10240);  // count 0 behaves as 1
    ASSERT_EQ(appender().file_count(), 1u);
    const std::string message(500, 'm');
    for (int i = 0; i < 30; ++i) {
        zlog_status("ZCL", "SM", "%s", message.c_str());
    }
    zlog_flush();
    EXPECT_LT(zcltest::fileSize(logFile(0)), 10240);
    EXPECT_GT(zcltest::fileSize(logFile(0)), 0);
    EXPECT_EQ(zcltest::fileSize(logFile(1)), -1);
}

TEST_F(ZLogTest, ResumesInTheNewestFileUnlessItIsNearlyFull) {
    struct Case {
        const char* what;
        long size0, size1;  // -1: missing
        time_t mtime0, mtime1;
        unsigned long index;  // where writing resumes
        long resumedSize;     // that file's size before the start line
    };
    const Case cases[] = {
        {"no files", -1, -1, 0, 0, 0, 0},
        {"file 1 newer", 100, 200, 1000, 2000, 1, 200},
        {"file 0 newer", 100, 200, 3000, 2000, 0, 100},
        {"equal times keep the lower index", 100, 200, 2000, 2000, 0, 100},
        {"file 1 at 96 percent", 100, 9831, 1000, 2000, 0, 0},
        {"file 1 just below 95 percent", 100, 9727, 1000, 2000, 1, 9727},
        {"file 0 full wraps to file 1", 10240, 50, 2000, 1000, 1, 0},
    };
    const std::string dir = root + "/resume/";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        os::removeTree(dir);
        os::ensureDirectory(dir);
        const std::string f0 = dir + "v_0.log";
        const std::string f1 = dir + "v_1.log";
        if (c.size0 >= 0) {
            zcltest::writeBytes(f0, static_cast<size_t>(c.size0));
            setMtime(f0, c.mtime0);
        }
        if (c.size1 >= 0) {
            zcltest::writeBytes(f1, static_cast<size_t>(c.size1));
            setMtime(f1, c.mtime1);
        }
        ZLogAppender appender("v", ".log", dir, 2, 10240);
        EXPECT_EQ(appender.current_index(), c.index);
        EXPECT_EQ(static_cast<long>(appender.current_size()), c.resumedSize);
        EXPECT_EQ(zcltest::fileSize(c.index == 0 ? f0 : f1), c.resumedSize);
        EXPECT_FALSE(appender.writes_to_stdout());
    }
}

TEST_F(ZLogTest, ConfigurationIsCountedAndTheFirstStaysInForce) {
    configureLog(0);
    zlog_configure((root + "/other/").c_str(), "x", ".txt", 7, 5, 99999);
    zlog_status("ZCL", "SM", "still here");
    zlog_cleanup();
    ASSERT_NE(g_app_log, nullptr);
    zlog_status("ZCL", "SM", "and here");
    zlog_cleanup();
    EXPECT_EQ(g_app_log, nullptr);
    zlog_cleanup();  // unmatched: no effect
    zlog_status("ZCL", "SM", "gone");

    const std::string text = logText(0);
    EXPECT_NE(text.find("still here"), std::string::npos);
    EXPECT_NE(text.find("and here"), std::string::npos);
    EXPECT_EQ(text.find("gone"), std::string::npos);
    EXPECT_NE(text.find(kEnd), std::string::npos);

    // A new configuration appends to the newest file.
    configureLog(0);
    zlog_status("ZCL", "SM", "again");
    const auto lines = logLines(0);
    EXPECT_NE(lines.back().find("] again"), std::string::npos);
    EXPECT_NE(logText(0).find("and here"), std::string::npos);
}

TEST_F(ZLogTest, AFileThatCannotBeOpenedSendsLinesToStandardOutput) {
    testing::internal::CaptureStdout();
    zlog_configure((root + "/missing/folder/").c_str(), "t", ".log", 0, 2, 10240);
    zlog_status("ZCL", "SM", "to stdout");
    zlog_flush();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(appender().writes_to_stdout());
    EXPECT_NE(out.find("[ZCL -  - SM] to stdout\n"), std::string::npos);
}

TEST_F(ZLogTest, ThreadContextFollowsTheMapping) {
    configureLog(0);
    zlog_set_thread_context("MAIN");
    zlog_status("ZCL", "SM", "unmapped");  // mapping off: no context
    zlog_enable_thread_mapping(true);
    zlog_status("ZCL", "SM", "no entry");  // no mapping entry: no context
    const unsigned int self = zcl::sys::current_thread_id();
    zlog_map_thread(self, 12345);
    zlog_status("ZCL", "SM", "mapped to an unnamed thread");
    zlog_map_thread(self, 0);
    zlog_map_thread(self, self);
    zlog_status("ZCL", "SM", "mapped to itself");

    const auto lines = logLines(0);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_NE(lines[1].find("[ZCL -  - SM] unmapped"), std::string::npos);
    EXPECT_NE(lines[2].find("[ZCL -  - SM] no entry"), std::string::npos);
    EXPECT_NE(lines[3].find("[ZCL - " + std::to_string(self) + " - SM] mapped to an unnamed"),
              std::string::npos);
    // Removing the mapping dropped the name "MAIN" too; the id stored for
    // the unnamed target is this thread's own.
    EXPECT_NE(lines[4].find("[ZCL - " + std::to_string(self) + " - SM] mapped to itself"),
              std::string::npos)
        << lines[4];
}

// ---- When lines reach the file ---------------------------------------------

class ZLogWritingTest : public ZLogTest {
  protected:
    // Whether the file holds `text` now, nothing flushed.
    bool onDisk(const std::string& text) const {
        return zcltest::readAll(logFile(0)).find(text) != std::string::npos;
    }
};

TEST_F(ZLogWritingTest, LinesAreGatheredForTheFlushDelayOfTheProcessClock) {
    configureLog(0);
    ASSERT_TRUE(onDisk(kStart));  // a system line is written at once
    zlog_status("ZCL", "SM", "gathered");
    zlog_debug("ZCL", "SM", "and another");
    EXPECT_FALSE(onDisk("] gathered")) << "written by the caller";
    clock->advance(ZLogAppender::kFlushDelay - 1ms);
    EXPECT_FALSE(onDisk("] gathered")) << "written before the delay had passed";
    clock->advance(1ms);
    EXPECT_TRUE(zcltest::eventually([&] { return onDisk("] and another"); }));
    EXPECT_TRUE(onDisk("] gathered"));
}

TEST_F(ZLogWritingTest, AnErrorLineIsWrittenAtOnceWithEveryLineBeforeIt) {
    configureLog(0);
    zlog_debug("ZCL", "SM", "first");
    zlog_warning("ZCL", "SM", "warned");
    EXPECT_FALSE(onDisk("] warned"));
    zlog_error("ZCL", "SM", "failed");
    const std::string text = zcltest::readAll(logFile(0));
    const auto first = text.find("] first");
    const auto warned = text.find("] warned");
    const auto failed = text.find("] failed");
    ASSERT_NE(failed, std::string::npos) << text;
    EXPECT_LT(first, warned);
    EXPECT_LT(warned, failed);
}

TEST_F(ZLogWritingTest, EnoughLinesAreWrittenWithoutWaitingForTheDelay) {
    configureLog(0, 2, 16 * 1024 * 1024);
    const std::string message(1000, 'm');
    const size_t lines = ZLogAppender::kFlushSize / message.size() + 1;
    for (size_t i = 0; i < lines; ++i) {
        zlog_status("ZCL", "SM", "%s", message.c_str());
    }
    EXPECT_TRUE(zcltest::eventually([&] {
        return zcltest::fileSize(logFile(0)) >= static_cast<long>(ZLogAppender::kFlushSize);
    }));
}

TEST_F(ZLogWritingTest, LinesOfThreadsAtOnceAreWholeAndInTheirOrder) {
    configureLog(0, 2, 16 * 1024 * 1024);
    constexpr int kThreads = 4;
    constexpr int kEach = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i) {
                zlog_status("ZCL", "SM", "thread %d line %d end", t, i);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::vector<int> next(kThreads, 0);
    for (const std::string& line : logLines(0)) {
        int t = -1;
        int i = -1;
        const auto at = line.find("] thread ");
        if (at == std::string::npos) {
            continue;
        }
        ASSERT_EQ(std::sscanf(line.c_str() + at, "] thread %d line %d end", &t, &i), 2) << line;
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        EXPECT_EQ(i, next[static_cast<size_t>(t)]) << line;
        EXPECT_EQ(line.substr(line.size() - 4), " end") << line;
        next[static_cast<size_t>(t)] = i + 1;
    }
    EXPECT_EQ(next, std::vector<int>(kThreads, kEach));
}

TEST_F(ZLogWritingTest, AProcessThatExitsHasItsLinesWritten) {
    const std::string dir = root + "/exit/";
    os::ensureDirectory(dir);
    EXPECT_EXIT(
        {
            zlog_configure(dir.c_str(), "e", ".log", 0, 2, 10240);
            zlog_status("ZCL", "SM", "said before exit");
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_NE(zcltest::readAll(dir + "e_0.log").find("] said before exit"), std::string::npos);
}

TEST(LogRedactionTest, MayHoldSecretsFindsEveryMarkInAnyCase) {
    const std::pair<const char*, bool> cases[] = {
        {"Set-Cookie: a", true},
        {"AUTHORIZATION: Digest", true},
        {"z-ToKeN=1", true},
        {"the Passwd", true},
        {"?pwd=2", true},
        {"password", true},
        {"at the end: cookie", true},
        {"", false},
        {"plain text", false},
        {"cooki", false},
        {"tokn passes pw d", false},
        {"authorisation", false},
    };
    for (const auto& [text, marked] : cases) {
        EXPECT_EQ(zlog::may_hold_secrets(text), marked) << text;
        if (!marked) {
            EXPECT_EQ(zlog::mask_secrets(text), text) << text;
        }
    }
}

class ConfigLogsTest : public zcltest::ZclFixture {
  protected:
    os::UserDefaults& app() { return os::UserDefaults::standard(); }
    const ZLogAppender& appender() const { return *g_app_log->appender(); }
    const tag_pod_string user{4, "user"};
};

TEST_F(ConfigLogsTest, DefaultsWriteTwoVoiceFilesInLibraryLogs) {
    {
        zcl::config_logs logs("CallService", 1, user);
        ASSERT_NE(g_app_log, nullptr);
        EXPECT_EQ(appender().file_name(0), os::logsDirectory() + "/voice_0.log");
        EXPECT_EQ(appender().file_name(1), os::logsDirectory() + "/voice_1.log");
        EXPECT_EQ(appender().max_size(), 3145728u);
        EXPECT_EQ(g_app_log->threshold(), 5);
        logs.setLevel(3);
        EXPECT_EQ(g_app_log->threshold(), 3);
    }
    EXPECT_EQ(g_app_log, nullptr);
    EXPECT_NE(zcltest::readAll(os::logsDirectory() + "/voice_0.log").find(kEnd), std::string::npos);

    app().setBool("EnableRMPLogging", true);
    zcl::config_logs logs("CallService", 1, user);
    EXPECT_EQ(g_app_log->threshold(), 2);
}

TEST_F(ConfigLogsTest, ApplicationsLogSettingsAreApplied) {
    const std::string path = os::documentsDirectory() + "/voice.log";
    app().setString("Logs_Path", path);
    app().setInteger("Logs_NumRolling", 1);
    app().setInteger("Logs_MaxFileLength", 2097152);
    app().setInteger("Logs_DefaultLevel", 3);
    app().setBool("EnableThreadMapping", true);  // a boolean reads as 1
    zcl::config_logs logs("CallService", 1, user);
    EXPECT_EQ(appender().file_count(), 1u);
    EXPECT_EQ(appender().file_name(0), os::documentsDirectory() + "/voice_0.log");
    EXPECT_EQ(appender().max_size(), 2097152u);
    EXPECT_EQ(g_app_log->threshold(), 3);

    const unsigned int self = zcl::sys::current_thread_id();
    zlog_map_thread(self, self);
    zlog_status("ZCL", "SM", "mapped");
    zlog_flush();
    EXPECT_NE(zcltest::readAll(os::documentsDirectory() + "/voice_0.log")
                  .find("[ZCL - " + std::to_string(self) + " - SM] mapped"),
              std::string::npos);
}

TEST_F(ConfigLogsTest, PathInADottedFolderWithTimeStamp) {
    struct Case {
        std::string logsPath;
        int stamp;
        std::string first;  // the first file, relative to root
    };
    const Case cases[] = {
        {"/.local/share/zelvo/voice.log", 0, "/.local/share/zelvo/voice_0.log"},
        {"/.local/share/zelvo/voice.log", 1, "/.local/share/zelvo/voice_20100615_142530_0.log"},
        {"/.config.d/voice", 0, "/.config.d/voice_0"},
        {"/a/b/calls.txt", 0, "/a/b/calls_0.txt"},
        {"/x/.voicelog", 0, "/x/.voicelog_0"},
    };
    clock->setWallTime(os::WallTime(std::chrono::seconds(1276611930)));  // 2010-06-15 14:25:30 UTC
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logsPath);
        os::ensureDirectory(zcl::sys::get_file_dir(root + c.logsPath));
        app().setString("Logs_Path", root + c.logsPath);
        app().setInteger("Logs_TimeStampFileName", c.stamp);
        zcl::config_logs logs("CallService", 1, user);
        EXPECT_EQ(appender().file_name(0), root + c.first);
        EXPECT_GT(zcltest::fileSize(root + c.first), 0);
    }
}

// A bare file name is taken in the working folder, its name made once.
TEST_F(ConfigLogsTest, PathWithoutFolderNamesOneFile) {
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(root);
    app().setString("Logs_Path", "voice.log");
    {
        zcl::config_logs logs("CallService", 1, user);
        EXPECT_EQ(appender().file_name(0), "voice_0.log");
    }
    std::filesystem::current_path(before);
    EXPECT_GT(zcltest::fileSize(root + "/voice_0.log"), 0);
}

// Credentials that reach a record's arguments never reach the file.
TEST_F(ZLogTest, SecretsAreMaskedInEveryLine) {
    struct Case {
        std::string message;
        std::vector<std::string> secrets;
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        {"sending message=REGISTER sip:zelvo.example SIP/2.0\r\n"
         "Via: SIP/2.0/TCP 10.0.0.2:5060\r\n"
         "Z-Cookie: Z=aZcookie77; T=tSecret88\r\n"
         "Authorization: Digest username=\"alice\", realm=\"zelvo\", nonce=\"n1\", "
         "uri=\"sip:zelvo.example\", response=\"0123abcdresp\", algorithm=MD5\r\n"
         "Content-Length: 0\r\n\r\n",
         {"aZcookie77", "tSecret88", "0123abcdresp"},
         {"Z-Cookie: ***\r\n", "username=\"alice\"", "nonce=\"n1\"", "response=\"***\"",
          "Via: SIP/2.0/TCP 10.0.0.2:5060", "Content-Length: 0"}},
        {"recd message = \nSIP/2.0 200 OK\r\nz-token: relayTok123\r\nZ-Token-Num: 2\r\n"
         "Content-Type: application/zelvo+xml\r\n\r\n<tokens><token>tokA1</token>"
         "<TOKEN>tokB2</TOKEN></tokens>\n\n",
         {"relayTok123", "tokA1", "tokB2"},
         {"z-token: ***", "Z-Token-Num: 2", "<token>***</token>"}},
        {"proxy type=3 user=bob password=hunter2; port=8080",
         {"hunter2"},
         {"user=bob", "password=***", "port=8080"}},
        {"Proxy-Authorization: Basic Ym9iOmh1bnRlcjI=\r\nHost: relay",
         {"Ym9iOmh1bnRlcjI"},
         {"Proxy-Authorization: Basic ***", "Host: relay"}},
        {"{\"password\": \"pa ss\", \"user\": \"bob\"}",
         {"pa ss"},
         {"\"password\": \"***\"", "\"user\": \"bob\""}},
        {"relay token=rt-9 port=443", {"rt-9"}, {"relay token=***", "port=443"}},
        {"Set-Cookie=abc; def", {"abc", "def"}, {"Set-Cookie=***"}},
        {"custom headers Z-Token=tokE5; Z-Token-Num=2", {"tokE5"}, {"Z-Token=***; Z-Token-Num=2"}},
        {"GET https://api.example/v1/login?user=bob&token=tokQ7&pwd=pwQ8&lang=en HTTP/1.1",
         {"tokQ7", "pwQ8"},
         {"user=bob", "token=***", "pwd=***", "lang=en"}},
        {"setCookie(\"Z\", \"cZ31\") and setCookies({T = cT32; Y = cY33})",
         {"cZ31", "cT32", "cY33"},
         {"setCookie("}},
        {"storing cookie Z=cZ41; path=/; domain=.example", {"cZ41"}, {"storing cookie"}},
        {"access_token: at51\nrefresh-token=rt52, next", {"at51", "rt52"}, {"next"}},
        {"the password is required; token count 3",
         {},
         {"the password is required; token count 3"}},
    };
    configureLog(0);
    for (const auto& c : cases) {
        zlog_status("st_protocol", "void send(const char*)", "%s", c.message.c_str());
    }
    const std::string text = logText(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        for (const auto& secret : c.secrets) {
            EXPECT_EQ(text.find(secret), std::string::npos) << secret << " leaked:\n" << text;
        }
        for (const auto& kept : c.kept) {
            EXPECT_NE(text.find(kept), std::string::npos) << kept << " lost:\n" << text;
        }
    }
}

}  // namespace

// The region format and the notice of its change: what a report of the
// locale service changes (table), and the service itself on a bus of the
// test's own standing for the system bus: its owner's report is taken and
// another client's is not.

#include "platform/os/Locale.h"

#include <dbus/dbus.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/os/DateFormatter.h"
#include "platform/os/NotificationCenter.h"
#include "platform/os/RunLoop.h"
#include "tests/support/OsFixture.h"
#include "tests/support/ScopedEnvironment.h"

namespace {

// Counts the notices posted, and on which thread they came.
struct Notices {
    Notices()
        : token(os::NotificationCenter::defaultCenter().addObserver(
              os::kCurrentLocaleDidChangeNotification, nullptr, [this](const os::Notification&) {
                  ++count;
                  onMain = onMain && os::RunLoop::isMainThread();
              })) {}
    int count = 0;
    bool onMain = true;
    os::ObserverToken token;
};

class LocaleTest : public testsupport::OsFixture {
  protected:
    void TearDown() override {
        os::Locale::stopWatchingSystem();
        os::Locale::resetToEnvironment();
        OsFixture::TearDown();
    }
    testsupport::ScopedEnvironment environment{
        {"LC_ALL", nullptr}, {"LC_TIME", nullptr}, {"LANG", "en_US.UTF-8"}, {"TZ", "UTC"}};
};

// Saturday 5 December 2026, 15:05:09 UTC, in the short date style.
std::string shortDateNow() {
    os::DateFormatter formatter;
    formatter.setDateStyle(os::DateFormatter::Style::Short);
    return formatter.stringFromDate(os::Date::fromUnix(1796483109));
}

TEST_F(LocaleTest, AReportOfTheLocaleServiceChangesTheRegionFormatAndPostsTheNotice) {
    const struct {
        const char* name;
        std::vector<std::string> settings;
        const char* locale;  // the name after the report
        bool notice;
    } cases[] = {
        {"the language alone", {"LANG=de_DE.UTF-8"}, "de_DE.UTF-8", true},
        {"the time's own locale before the language",
         {"LANG=de_DE.UTF-8", "LC_TIME=en_GB.UTF-8"},
         "en_GB.UTF-8",
         true},
        {"the same locale again", {"LC_TIME=en_GB.UTF-8"}, "en_GB.UTF-8", false},
        {"neither setting", {"LC_MESSAGES=fr_FR.UTF-8"}, "en_GB.UTF-8", false},
        {"a name no locale has", {"LANG=de_DE.UTF-8; rm -rf /"}, "en_GB.UTF-8", false},
        {"an empty name", {"LANG="}, "en_GB.UTF-8", false},
    };
    EXPECT_EQ(os::Locale::currentName(), "en_US.UTF-8");
    EXPECT_EQ(shortDateNow(), "12/05/2026");
    Notices notices;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = notices.count;
        EXPECT_EQ(os::Locale::systemLocaleChanged(c.settings), c.notice);
        EXPECT_EQ(notices.count, before) << "the notice comes on the main loop's turn";
        pump();
        EXPECT_EQ(notices.count, before + (c.notice ? 1 : 0));
        EXPECT_EQ(os::Locale::currentName(), c.locale);
    }
    // A formatter made now writes in the new region format.
    ASSERT_TRUE(os::Locale::systemLocaleChanged({"LANG=de_DE.UTF-8"}));
    EXPECT_EQ(os::DateFormatter().localeIdentifier(), "de_DE.UTF-8");
    EXPECT_EQ(shortDateNow(), "05.12.2026");
    EXPECT_TRUE(notices.onMain);
}

// A message bus of the test's own (the session bus's rules: any client
// may own any name), its address put where the system bus's is looked for.
class TestBus {
  public:
    bool start() {
        folder_ = std::filesystem::temp_directory_path() /
                  ("zelvo-bus-" + std::to_string(::getpid()) + "-" + std::to_string(++made_));
        std::filesystem::create_directories(folder_);
        int out[2];
        if (::pipe(out) != 0) {
            return false;
        }
        const std::string listen = "--address=unix:path=" + folder_ + "/bus";
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) {
                ::_exit(127);
            }
            ::dup2(out[1], STDOUT_FILENO);
            ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile",
                     listen.c_str(), "--print-address=1", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        // The bus prints its address once it listens (bounded: a watchdog).
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (line.find('\n') == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            pollfd p{out[0], POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0) {
                continue;
            }
            char chunk[256];
            const ssize_t n = ::read(out[0], chunk, sizeof chunk);
            if (n <= 0) {
                break;
            }
            line.append(chunk, static_cast<size_t>(n));
        }
        ::close(out[0]);
        address_ = line.substr(0, line.find('\n'));
        return pid_ > 0 && !address_.empty();
    }
    ~TestBus() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
    const std::string& address() const { return address_; }

  private:
    static inline int made_ = 0;
    pid_t pid_ = -1;
    std::string folder_;
    std::string address_;
};

// A client of the test's bus; with the service's name when `owner`.
class BusClient {
  public:
    BusClient(const std::string& address, bool owner) {
        DBusError error;
        dbus_error_init(&error);
        connection_ = dbus_connection_open_private(address.c_str(), &error);
        if (connection_ != nullptr && dbus_bus_register(connection_, &error) && owner) {
            owns_ = dbus_bus_request_name(connection_, "org.freedesktop.locale1",
                                          DBUS_NAME_FLAG_DO_NOT_QUEUE,
                                          &error) == DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER;
        }
        dbus_error_free(&error);
    }
    ~BusClient() {
        if (connection_ != nullptr) {
            dbus_connection_close(connection_);
            dbus_connection_unref(connection_);
        }
    }
    bool connected() const { return connection_ != nullptr; }
    bool owns() const { return owns_; }

    // The service's PropertiesChanged of "Locale", sent and flushed.
    bool reportLocale(const std::vector<std::string>& settings) {
        DBusMessage* signal = dbus_message_new_signal(
            "/org/freedesktop/locale1", "org.freedesktop.DBus.Properties", "PropertiesChanged");
        DBusMessageIter args;
        DBusMessageIter changed;
        DBusMessageIter entry;
        DBusMessageIter value;
        DBusMessageIter list;
        DBusMessageIter invalidated;
        const char* interface = "org.freedesktop.locale1";
        const char* key = "Locale";
        dbus_message_iter_init_append(signal, &args);
        dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &interface);
        dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &changed);
        dbus_message_iter_open_container(&changed, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
        dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
        dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "as", &value);
        dbus_message_iter_open_container(&value, DBUS_TYPE_ARRAY, "s", &list);
        for (const std::string& s : settings) {
            const char* text = s.c_str();
            dbus_message_iter_append_basic(&list, DBUS_TYPE_STRING, &text);
        }
        dbus_message_iter_close_container(&value, &list);
        dbus_message_iter_close_container(&entry, &value);
        dbus_message_iter_close_container(&changed, &entry);
        dbus_message_iter_close_container(&args, &changed);
        dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "s", &invalidated);
        dbus_message_iter_close_container(&args, &invalidated);
        const bool sent = dbus_connection_send(connection_, signal, nullptr);
        dbus_message_unref(signal);
        dbus_connection_flush(connection_);
        return sent;
    }

  private:
    DBusConnection* connection_ = nullptr;
    bool owns_ = false;
};

TEST_F(LocaleTest, WithoutASystemBusNothingIsWatched) {
    testsupport::ScopedEnvironment noBus{
        {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/zelvo-test-bus"}};
    EXPECT_FALSE(os::Locale::startWatchingSystem());
}

TEST_F(LocaleTest, TheLocaleServiceOnTheSystemBusReportsAChange) {
    TestBus bus;
    if (!bus.start()) {
        GTEST_SKIP() << "dbus-daemon could not be started here";
    }
    testsupport::ScopedEnvironment system{{"DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str()}};
    BusClient service(bus.address(), true);
    BusClient stranger(bus.address(), false);
    ASSERT_TRUE(service.owns());
    ASSERT_TRUE(stranger.connected());
    ASSERT_TRUE(os::Locale::startWatchingSystem());
    Notices notices;
    // Another client's signal of the same form comes first and changes
    // nothing; the service's, routed after it, does.
    ASSERT_TRUE(stranger.reportLocale({"LANG=fr_FR.UTF-8"}));
    ASSERT_TRUE(service.reportLocale({"LANG=de_DE.UTF-8"}));
    ASSERT_TRUE(os::RunLoop::main().runUntil(
        [&] { return notices.count > 0 && os::Locale::currentName() == "de_DE.UTF-8"; },
        std::chrono::seconds(30)));
    // A notice of the stranger's would have been queued before the service's.
    os::RunLoop::main().runUntilIdle();
    EXPECT_EQ(notices.count, 1);
    EXPECT_EQ(os::Locale::currentName(), "de_DE.UTF-8");
    EXPECT_EQ(shortDateNow(), "05.12.2026");
    EXPECT_TRUE(notices.onMain);
}

}  // namespace

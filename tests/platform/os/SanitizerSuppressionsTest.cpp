// The thread checker's suppressions pass over the HTTP library's own
// statics only: a race in a handler of ours that the library's worker
// thread runs is still reported; and the loopback server's order of the
// library's tasks leaves no report of the library's table between two of
// its workers (both checked in the thread checker's build).

#include <gtest/gtest.h>

#include <httplib.h>

#include <cstdlib>

#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/ScopedEnvironment.h"

namespace {

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadChecked = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadChecked = true;
#else
constexpr bool kThreadChecked = false;
#endif
#else
constexpr bool kThreadChecked = false;
#endif

// Written by the handler and read by the test's thread with nothing
// ordering the two but a socket, which the checker is told not to take as
// an order (it would, as all sockets share one order by default).
int gUnguarded = 0;

void raceThroughAHandler() {
    testsupport::LoopbackHttpServer server;
    server.server().Get("/race", [](const httplib::Request&, httplib::Response& res) {
        ++gUnguarded;
        res.set_content("ok", "text/plain");
    });
    server.start();
    httplib::Client client("127.0.0.1", server.port());
    const auto reply = client.Get("/race");
    std::exit(reply && reply->status == 200 && gUnguarded == 1 ? 0 : 1);
}

// Two workers of the HTTP library read their first requests, one after the
// other: the first (held by its connection, kept alive) builds the
// library's table of method names, the second reads it.
// (The server ends before the process: the table goes at the exit.)
void firstRequestsOnTwoWorkers() {
    bool answered = false;
    {
        testsupport::LoopbackHttpServer server;
        server.server().Get("/x", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("ok", "text/plain");
        });
        server.start();
        httplib::Client first("127.0.0.1", server.port());
        httplib::Client second("127.0.0.1", server.port());
        first.set_keep_alive(true);
        second.set_keep_alive(true);
        const auto a = first.Get("/x");
        const auto b = second.Get("/x");
        answered = a && a->status == 200 && b && b->status == 200;
        first.stop();
        second.stop();
        server.stop();
    }
    std::exit(answered ? 0 : 1);
}

// Each case runs its program in a child under the checker, which ends the
// child with 66 at its first report.
class SanitizerSuppressionsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!kThreadChecked) {
            GTEST_SKIP() << "a build without the thread checker";
        }
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }

    testsupport::ScopedEnvironment checker{
        {"TSAN_OPTIONS", "halt_on_error=1:exitcode=66:io_sync=0"}};
};

TEST_F(SanitizerSuppressionsTest, TheHttpLibrarysTableOfMethodsIsNoRaceBetweenItsWorkers) {
    EXPECT_EXIT(firstRequestsOnTwoWorkers(), testing::ExitedWithCode(0), "");
}

TEST_F(SanitizerSuppressionsTest, ARaceInAHandlerOnTheHttpLibrarysThreadIsReported) {
    EXPECT_EXIT(raceThroughAHandler(), testing::ExitedWithCode(66), "data race");
}

}  // namespace

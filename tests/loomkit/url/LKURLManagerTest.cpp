#include "loomkit/url/LKURLManager.h"

#include <gtest/gtest.h>

#include <httplib.h>

#include "loomkit/url/LKURLError.h"
#include "loomkit/url/LKURLStorageOnDisk.h"
#include "platform/os/Files.h"
#include "platform/os/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "platform/ui/NetworkActivity.h"
#include "tests/loomkit/url/URLTestSupport.h"
#include "tests/support/LoopbackHttpServer.h"

namespace {

using testsupport::LoopbackHttpServer;
using testsupport::ScriptedHttpServer;
using urltest::RecordingDelegate;

class LKURLManagerTest : public urltest::URLFixture {
  protected:
    void SetUp() override {
        URLFixture::SetUp();
        http.server().Get("/latin", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("caf\xe9", "text/plain; charset=ISO-8859-1");
        });
        http.server().Get("/plain", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("plain text", "text/plain");
        });
        http.server().Get("/moved", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/plain");
        });
        http.server().Get("/loop", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/loop");
        });
        http.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("no such page", "text/plain");
        });
        http.start();
    }
    LoopbackHttpServer http;
};

TEST_F(LKURLManagerTest, LoadsDeliverTheBytesInTheirEncodingToEveryStorage) {
    makeManager();
    auto inMemory = load(http.baseUrl() + "/latin");
    ASSERT_TRUE(inMemory->data) << inMemory->error->localizedDescription();
    EXPECT_EQ(*inMemory->data, "caf\xe9");
    EXPECT_EQ(inMemory->encoding, kLKISOLatin1StringEncoding);
    EXPECT_EQ(LKStringWithBytes(*inMemory->data, inMemory->encoding), "caf\xc3\xa9");

    // A reply that names no encoding is read as UTF-8; an HTTP error status
    // is a reply like any other.
    for (const char* path : {"/plain", "/missing"}) {
        auto onDisk = load(http.baseUrl() + path, kLKURLStorageOnDiskTemporary);
        ASSERT_TRUE(onDisk->data) << path;
        EXPECT_EQ(onDisk->encoding, kLKUTF8StringEncoding);
    }
    // Without a storage the load still succeeds, with no bytes.
    auto none = load(http.baseUrl() + "/plain", kLKURLStorageNone);
    EXPECT_EQ(none->data, std::optional<std::string>(""));
    EXPECT_EQ(manager->runningCount(), 0u);
    EXPECT_FALSE(ui::Application::sharedApplication().isNetworkActivityIndicatorVisible());
}

TEST_F(LKURLManagerTest, TheActivityIndicatorStaysWhileAnotherUserStillLoads) {
    makeManager();
    auto& app = ui::Application::sharedApplication();
    {
        const ui::NetworkActivity exchange;  // as a web-service exchange holds it
        auto done = load(http.baseUrl() + "/plain");
        ASSERT_TRUE(done->data);
        EXPECT_EQ(manager->runningCount(), 0u);
        EXPECT_TRUE(app.isNetworkActivityIndicatorVisible());
    }
    EXPECT_FALSE(app.isNetworkActivityIndicatorVisible());
}

TEST_F(LKURLManagerTest, OnDiskStorageKeepsItsBytesInAFileThatATemporaryOneRemoves) {
    std::string path;
    {
        LKURLStorageOnDisk scratch;
        path = scratch.path();
        EXPECT_TRUE(scratch.isTemporary());
        scratch.appendData("abc");
        scratch.appendData("def");
        EXPECT_EQ(scratch.data(), "abcdef");
        scratch.reset();
        scratch.appendData("x");
        EXPECT_EQ(scratch.data(), "x");
        EXPECT_TRUE(os::fileExists(path));
    }
    EXPECT_FALSE(os::fileExists(path));
    const std::string kept = os::joinPath(root, "kept");
    {
        LKURLStorageOnDisk named(kept);
        named.appendData("kept bytes");
    }
    EXPECT_EQ(os::readFile(kept), std::optional<std::string>("kept bytes"));
}

TEST_F(LKURLManagerTest, ARedirectedLoadIsRecordedAsEquivalentToTheRequest) {
    auto cache = std::make_shared<LKURLCache>(1 << 20, 1 << 20, root);
    LKURLCache::setSharedURLCache(cache);
    makeManager();
    auto d = load(http.baseUrl() + "/moved");
    ASSERT_TRUE(d->data);
    EXPECT_EQ(*d->data, "plain text");
    EXPECT_EQ(cache->equivalentURL(http.baseUrl() + "/plain"),
              std::optional<std::string>(http.baseUrl() + "/moved"));
}

std::unique_ptr<ScriptedHttpServer> replying(std::string head, int64_t bodyBytes) {
    return std::make_unique<ScriptedHttpServer>(
        ScriptedHttpServer::Scheme::Http, ScriptedHttpServer::reply(std::move(head), bodyBytes));
}

TEST_F(LKURLManagerTest, BadRepliesEndTheLoadWithAKitError) {
    LKURLManager::Settings settings;
    settings.maximumContentLength = 1000;
    makeManager(settings);
    struct Case {
        const char* what;
        std::unique_ptr<ScriptedHttpServer> server;
        std::string path;
        int64_t code;
    };
    Case cases[] = {
        {"body shorter than its Content-Length",
         replying("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", 10), "/",
         kLKErrorBadServerResponse},
        {"Content-Length that is no number",
         replying("HTTP/1.1 200 OK\r\nContent-Length: ten\r\n\r\n", 10), "/",
         kLKErrorBadServerResponse},
        {"announced longer than the limit",
         replying("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n", 5000), "/",
         kLKErrorReplyTooLarge},
        {"longer than the limit, no length",
         replying("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", 5000), "/",
         kLKErrorReplyTooLarge},
        {"header line with a CR inside",
         replying("HTTP/1.1 200 OK\r\nX-A: a\rb\r\nContent-Length: 0\r\n\r\n", 0), "/",
         kLKErrorBadServerResponse},
        {"redirect loop", nullptr, http.baseUrl() + "/loop", kLKErrorRedirectLoop},
        {"nobody listening", nullptr,
         "http://127.0.0.1:" + std::to_string(testsupport::unusedLoopbackPort()) + "/",
         kLKErrorLoadFailed},
    };
    for (auto& c : cases) {
        const std::string url = c.server ? c.server->baseUrl() + c.path : c.path;
        auto d = load(url);
        ASSERT_TRUE(d->error) << c.what;
        EXPECT_EQ(d->error->domain(), LKErrorDomain) << c.what;
        EXPECT_EQ(d->error->code(), c.code) << c.what << ": " << d->error->localizedDescription();
        EXPECT_FALSE(d->data) << c.what;
        EXPECT_EQ(d->calls, 1) << c.what;
    }
    EXPECT_EQ(manager->runningCount(), 0u);
}

TEST_F(LKURLManagerTest, ProgressCountsAgainstTheHardcodedSizeWhenTheReplyGivesNone) {
    makeManager();
    auto server = replying("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", 400);
    auto d = std::make_shared<RecordingDelegate>();
    d->hardcodedSize = 800;
    manager->loadURL(server->baseUrl() + "/", d);
    pumpUntil([&] { return d->done(); });
    ASSERT_TRUE(d->data);
    ASSERT_FALSE(d->progress.empty());
    EXPECT_FLOAT_EQ(d->progress.back(), 0.5f);
    EXPECT_TRUE(std::is_sorted(d->progress.begin(), d->progress.end()));
}

TEST_F(LKURLManagerTest, ACancelledLoadTellsNoOneAndEndsItsTransfer) {
    makeManager();
    ScriptedHttpServer mute(ScriptedHttpServer::Scheme::Http, ScriptedHttpServer::silent());
    auto running = std::make_shared<RecordingDelegate>();
    auto handler = manager->loadURL(mute.baseUrl() + "/", running);
    pumpUntil([&] { return mute.connectionsStarted() == 1; });
    handler->cancel();
    EXPECT_EQ(manager->runningCount(), 0u);
    pumpUntil([] { return os::URLConnection::loadsUnderWay() == 0; });
    pump();
    EXPECT_EQ(running->calls, 0);

    // A screen going away takes its waiting and running loads with it.
    setFlags(0);
    auto screen = std::make_shared<RecordingDelegate>();
    auto other = std::make_shared<RecordingDelegate>();
    manager->loadURL(http.baseUrl() + "/plain", screen);
    manager->loadURL(http.baseUrl() + "/plain", other);
    auto unwanted = manager->loadURL(http.baseUrl() + "/plain", screen);
    unwanted->cancel();  // a waiting load that is cancelled leaves the queue
    EXPECT_EQ(manager->waitingCount(), 2u);
    manager->removeAllConnectionsForDelegate(screen.get());
    EXPECT_EQ(manager->waitingCount(), 1u);
    setFlags(os::kReachabilityFlagsReachable);
    pumpUntil([&] { return other->done(); });
    EXPECT_EQ(screen->calls, 0);
}

TEST_F(LKURLManagerTest, TheNetworkStatusSetsHowManyLoadsRun) {
    flags = 0;
    makeManager();
    EXPECT_EQ(manager->networkStatus(), kLKNetworkStatusNotReachable);
    int changes = 0;
    auto token = os::NotificationCenter::defaultCenter().addObserver(
        LKURLManagerNetworkStatusChangedNotification, manager.get(),
        [&](const os::Notification&) { ++changes; });

    ScriptedHttpServer mute(ScriptedHttpServer::Scheme::Http, ScriptedHttpServer::silent());
    std::vector<std::shared_ptr<RecordingDelegate>> delegates;
    std::vector<std::shared_ptr<LKURLHandler>> handlers;
    for (int i = 0; i < 10; ++i) {
        delegates.push_back(std::make_shared<RecordingDelegate>());
        handlers.push_back(
            manager->loadURL(mute.baseUrl() + "/" + std::to_string(i), delegates.back()));
    }
    EXPECT_EQ(manager->runningCount(), 0u);  // nothing starts while not reachable

    setFlags(os::kReachabilityFlagsReachable);  // Wi-Fi: five at once
    EXPECT_EQ(manager->runningCount(), 5u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(handlers[i]->isStarted(), i < 5) << i;  // in queue order
    }
    setFlags(os::kReachabilityFlagsReachable | os::kReachabilityFlagsIsWWAN);
    EXPECT_EQ(manager->runningCount(), 5u);  // a change to cellular starts and stops nothing
    handlers[0]->cancel();
    handlers[1]->cancel();
    EXPECT_EQ(manager->runningCount(), 3u);  // the cellular limit applies from the next start
    EXPECT_FALSE(handlers[5]->isStarted());
    handlers[2]->cancel();
    EXPECT_EQ(manager->runningCount(), 3u);
    EXPECT_TRUE(handlers[5]->isStarted());
    EXPECT_EQ(changes, 2);
    EXPECT_TRUE(ui::Application::sharedApplication().isNetworkActivityIndicatorVisible());

    // The reachability watcher gives the statuses of the flags.
    EXPECT_EQ(LKURLManager::networkStatusForFlags(0), kLKNetworkStatusNotReachable);
    EXPECT_EQ(LKURLManager::networkStatusForFlags(os::kReachabilityFlagsIsWWAN),
              kLKNetworkStatusNotReachable);
}

TEST_F(LKURLManagerTest, ACachedReplyIsServedWithoutAConnection) {
    auto cache = std::make_shared<LKURLCache>(1 << 20, 1 << 20, root);
    LKURLCache::setSharedURLCache(cache);
    http.server().Get("/kept", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "public, max-age=60");
        res.set_content("kept reply", "text/plain");
    });
    makeManager();
    auto first = load(http.baseUrl() + "/kept");
    ASSERT_TRUE(first->data);
    auto second = load(http.baseUrl() + "/kept");
    EXPECT_EQ(second->data, std::optional<std::string>("kept reply"));
    EXPECT_EQ(http.requests().size(), 1u);
    advance(std::chrono::seconds(61));  // expired: loaded again
    auto third = load(http.baseUrl() + "/kept");
    EXPECT_EQ(third->data, std::optional<std::string>("kept reply"));
    EXPECT_EQ(http.requests().size(), 2u);
}

}  // namespace

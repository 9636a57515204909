#include "loomkit/url/LKURLLoader.h"

#include <gtest/gtest.h>

#include <httplib.h>

#include "loomkit/url/LKURLError.h"
#include "tests/loomkit/url/URLTestSupport.h"
#include "tests/support/LoopbackHttpServer.h"

namespace {

using testsupport::LoopbackHttpServer;
using testsupport::ScriptedHttpServer;

class LKURLLoaderTest : public urltest::URLFixture {
  protected:
    void SetUp() override {
        URLFixture::SetUp();
        http.server().Get("/text", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("loaded", "text/plain");
        });
        http.start();
        makeManager();
    }
    void TearDown() override {
        EXPECT_EQ(LKURLLoader::retainedLoaderCount(), 0u);
        URLFixture::TearDown();
    }
    // A loader on the test's manager whose results land in `calls`/`failures`.
    std::shared_ptr<LKURLLoader> loader(const std::string& url) {
        auto l = LKURLLoader::loaderWithURL(url);
        l->setManager(manager);
        l->setTarget(target, [this](const os::Array& p) { calls.push_back(p); });
        l->setFailureTarget(target,
                            [this](const std::optional<os::Error>& e) { failures.push_back(e); });
        return l;
    }

    LoopbackHttpServer http;
    std::shared_ptr<int> target = std::make_shared<int>(0);
    std::vector<os::Array> calls;
    std::vector<std::optional<os::Error>> failures;
};

TEST_F(LKURLLoaderTest, TheActionGetsTheArgumentsTheResultAndTheContextInOrder) {
    struct Case {
        bool returnString, returnData;
        os::Value result;
    };
    const Case cases[] = {
        {true, false, os::Value("loaded")},
        {true, true, os::Value("loaded")},  // text wins
        {false, true, os::Value(os::Data{'l', 'o', 'a', 'd', 'e', 'd'})},
    };
    for (const auto& c : cases) {
        calls.clear();
        auto l = loader(http.baseUrl() + "/text");
        l->setReturnString(c.returnString);
        l->setReturnData(c.returnData);
        l->addArgument("first");
        l->addArgument(2);
        l->setContext("context");
        std::weak_ptr<LKURLLoader> weak = l;
        l->connect();
        l.reset();  // the class's list keeps it until it has reported
        pumpUntil([&] { return !calls.empty(); });
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0], (os::Array{"first", 2, c.result, "context"}));
        EXPECT_TRUE(weak.expired());
    }
    // Neither flag: the arguments alone; a target that is gone is not told.
    calls.clear();
    auto plain = loader(http.baseUrl() + "/text");
    plain->connect();
    pumpUntil([&] { return !calls.empty(); });
    EXPECT_EQ(calls[0], os::Array{});
    EXPECT_EQ(plain->returnedText(), std::optional<std::string>("loaded"));
    calls.clear();
    auto orphan = loader(http.baseUrl() + "/text");
    target.reset();
    orphan->connect();
    pumpUntil([&] { return LKURLLoader::retainedLoaderCount() == 0; });
    EXPECT_TRUE(calls.empty());
}

TEST_F(LKURLLoaderTest, ATimeOutFailsWithCodeMinusOneAndNothingComesAfter) {
    ScriptedHttpServer slow(
        ScriptedHttpServer::Scheme::Http,
        ScriptedHttpServer::trickle("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n", "x"));
    auto l = loader(slow.baseUrl() + "/");
    l->request().setTimeoutInterval(1e5);
    l->setTimeOut(5);
    l->connect();
    pumpUntil([&] { return slow.connectionsStarted() == 1; });
    advance(std::chrono::seconds(4));
    EXPECT_TRUE(failures.empty());
    advance(std::chrono::seconds(1));
    ASSERT_EQ(failures.size(), 1u);
    ASSERT_TRUE(failures[0]);
    EXPECT_EQ(failures[0]->domain(), LKErrorDomain);
    EXPECT_EQ(failures[0]->code(), kLKErrorTimedOut);
    slow.openGate();
    slow.openGate();
    pumpUntil([] { return os::URLConnection::loadsUnderWay() == 0; });
    pump();
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(failures.size(), 1u);
}

TEST_F(LKURLLoaderTest, WithoutATimeOutALoaderWaitsAndACancelFailsWithNoError) {
    ScriptedHttpServer mute(ScriptedHttpServer::Scheme::Http, ScriptedHttpServer::silent());
    auto l = loader(mute.baseUrl() + "/");
    l->request().setTimeoutInterval(1e5);
    l->connect();
    pumpUntil([&] { return mute.connectionsStarted() == 1; });
    advance(std::chrono::hours(1));
    EXPECT_TRUE(failures.empty());
    EXPECT_TRUE(l->isLoading());
    l->cancel();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_FALSE(failures[0]);
    EXPECT_FALSE(l->isLoading());
}

TEST_F(LKURLLoaderTest, ATransportFailureReachesTheFailureTarget) {
    auto l = loader("http://127.0.0.1:" + std::to_string(testsupport::unusedLoopbackPort()) + "/");
    l->connect();
    pumpUntil([&] { return !failures.empty(); });
    ASSERT_TRUE(failures[0]);
    EXPECT_EQ(failures[0]->domain(), LKErrorDomain);
    EXPECT_EQ(failures[0]->code(), kLKErrorLoadFailed);
    EXPECT_TRUE(calls.empty());
}

TEST(LKTextEncodingTest, NamesAndBytesReadAsTheirEncoding) {
    struct Case {
        const char* contentType;
        LKStringEncoding encoding;
        std::string bytes;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {"text/plain", kLKUTF8StringEncoding, "h\xc3\xa9", "h\xc3\xa9"},
        {"text/plain; charset=\"UTF-8\"", kLKUTF8StringEncoding, "\xff", std::nullopt},
        {"text/html; charset=iso-8859-1", kLKISOLatin1StringEncoding, "\xe9", "\xc3\xa9"},
        {"text/html;charset=Windows-1252", kLKWindowsCP1252StringEncoding, "\x80", "\xe2\x82\xac"},
        {"text/plain; charset=us-ascii", kLKASCIIStringEncoding, "\xe9", std::nullopt},
        {"text/plain; charset=utf-16le", kLKUTF16LittleEndianStringEncoding, std::string("h\0", 2),
         "h"},
        {"text/plain; charset=x-unknown", kLKInvalidStringEncoding, "a", std::nullopt},
    };
    for (const auto& c : cases) {
        os::HTTPURLResponse r;
        r.setStatusCode(200);
        r.addHeader("Content-Type", c.contentType);
        EXPECT_EQ(LKTextEncoding(r), c.encoding) << c.contentType;
        EXPECT_EQ(LKStringWithBytes(c.bytes, c.encoding), c.text) << c.contentType;
    }
}

}  // namespace

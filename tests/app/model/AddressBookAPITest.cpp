/*
 * Checks how the address book client builds its addresses and brings back answers, against an HTTP
 * server on the local machine. The fixture's server answers GET and POST on the root path and
 * fails the path of request type 0 with a 503. One test looks at addresses and loaders without
 * sending; the other two send from the main thread and from a worker, and in both cases the main
 * run loop must be pumped for the answer to arrive.
 */
#include "app/model/AddressBookAPI.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

#include "loomkit/url/LKURLLoader.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/OsFixture.h"

namespace {

class AddressBookAPITest : public testsupport::OsFixture {
  protected:
    void SetUp() override {
        OsFixture::SetUp();
        server.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<ab diffs=\"0\"/>", "text/xml");
        });
        server.server().Post("/", [this](const httplib::Request& req, httplib::Response& res) {
            // The body is recorded by hand here, since the main-thread test compares it with what
            // was sent.
            server.recordBody(req);
            res.set_content("<ok/>", "text/xml");
        });
        server.server().Get(
            "/zab/us", [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
        // The handlers are in place before the server starts, so no request can meet a path
        // without one.
        server.start();
    }
    void TearDown() override {
        server.stop();
        OsFixture::TearDown();
    }

    testsupport::LoopbackHttpServer server;
    std::shared_ptr<int> target = std::make_shared<int>(0);
};

TEST_F(AddressBookAPITest, RequestTypesAndTheirAddresses) {
    AddressBookAPI api({server.baseUrl()});
    EXPECT_EQ(api.timestamp(), "0");
    EXPECT_EQ(*api.urlForRequestType(0),
              server.baseUrl() + "/zab/us?v=XM&prog=zmsgr&useutf8=1&t=0&tags=short&rt=0&showc=1");
    EXPECT_EQ(*api.urlForRequestType(1), server.baseUrl() + "/?v=XM&diffs=1&attrs=1&tags=short");
    // Types 2, 3 and 4 share one address, so the address alone does not tell them apart.
    for (int type : {2, 3, 4}) {
        EXPECT_EQ(*api.urlForRequestType(type),
                  server.baseUrl() + "/?v=XM&prog=kiteLink&sync=1&attrs=1&tags=short");
    }
    // The types run from 0 to 4. Outside them there is no address, and sending reports false.
    EXPECT_FALSE(api.urlForRequestType(5));
    EXPECT_FALSE(api.sendRequestOfType(-1, std::nullopt, target, [](const std::string&) {}));

    api.setTimestamp("");
    // With true as the last argument the timestamp is added to the address as "t", and the body
    // makes the request a POST.
    auto loader = api._createLoaderWithURL("https://example.invalid/?a=1", "<q/>", true);
    EXPECT_EQ(api.timestamp(), "0");  // an empty mark goes back to "0"
    EXPECT_EQ(loader->request().url(), "https://example.invalid/?a=1&t=0");
    EXPECT_EQ(loader->request().httpMethod(), "POST");
    // This loader was only made to be looked at, so the test releases it itself.
    LKURLLoader::releaseLoader(loader.get());
}

TEST_F(AddressBookAPITest, OnTheMainThreadTheLoaderDeliversTheText) {
    AddressBookAPI api({server.baseUrl()});
    std::optional<std::string> answer;
    // The call returns before the answer is there, and the loop is pumped until it comes. The
    // accented letter takes two bytes in UTF-8 and must reach the server unchanged.
    ASSERT_TRUE(api.sendRequestOfType(2, "<sync>é</sync>", target,
                                      [&](const std::string& text) { answer = text; }));
    ASSERT_TRUE(pumpUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, "<ok/>");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, "<sync>é</sync>");
    EXPECT_EQ(requests[0].query, "v=XM&prog=kiteLink&sync=1&attrs=1&tags=short");
}

TEST_F(AddressBookAPITest, OffTheMainThreadTheAnswerComesOnTheMainThread) {
    AddressBookAPI api({server.baseUrl()});
    api.setTimestamp("42");
    std::vector<std::string> answers;
    std::vector<bool> onMain;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        // The vectors need no lock: the callback runs on the main thread, which reads them only
        // after the join.
        const auto deliver = [&](const std::string& text) {
            answers.push_back(text);
            onMain.push_back(os::RunLoop::isMainThread());
        };
        (void)api.sendRequestOfType(1, std::nullopt, target, deliver);
        (void)api.sendRequestOfType(0, std::nullopt, target, deliver);  // a 503: nothing
        done = true;
    });
    // Pumping has to come before the join, because a main thread blocked in join could not run the
    // callback.
    ASSERT_TRUE(pumpUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(answers, std::vector<std::string>{"<ab diffs=\"0\"/>"});
    EXPECT_EQ(onMain, std::vector<bool>{true});
    // The first request was of type 1, whose address has no "t" of its own; it is added on
    // sending.
    EXPECT_EQ(server.requests()[0].query, "v=XM&diffs=1&attrs=1&tags=short&t=42");
}

}  // namespace

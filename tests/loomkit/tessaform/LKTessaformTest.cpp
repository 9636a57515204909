#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include <httplib.h>

#include "loomkit/tessaform/LKRTActionDisplayAlert.h"
#include "loomkit/tessaform/LKRTActionLoad.h"
#include "loomkit/tessaform/LKRTActionLoadPage.h"
#include "loomkit/tessaform/LKRTActionPopPage.h"
#include "loomkit/tessaform/LKTessaformURLHandler.h"
#include "loomkit/url/LKURLError.h"
#include "loomkit/url/LKURLStorageInMemory.h"
#include "loomkit/xml/LKXMLDocument.h"
#include "loomkit/xml/LKXMLElement.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Window.h"
#include "tests/loomkit/url/URLTestSupport.h"
#include "tests/platform/ui/UiFixture.h"
#include "tests/support/LoopbackHttpServer.h"

namespace {

using testsupport::LoopbackHttpServer;

struct PageDelegate : urltest::RecordingDelegate {
    std::optional<std::tuple<std::string, int, std::string>> retry;
    bool answersRetryLocation() const override { return true; }
    void retryLocation(const std::string& location, int seconds,
                       const std::string& reason) override {
        ++calls;
        retry = {location, seconds, reason};
    }
};

class LKTessaformURLHandlerTest : public urltest::URLFixture {
  protected:
    void SetUp() override {
        URLFixture::SetUp();
        http.start();
        makeManager();
    }
    // Serves one reply at a path of its own and loads it through a page handler.
    std::shared_ptr<LKTessaformURLHandler> loadPage(int status, httplib::Headers headers,
                                                    std::string body,
                                                    std::shared_ptr<PageDelegate> d,
                                                    std::string timestamp = "") {
        const std::string path = "/page" + std::to_string(++pages);
        http.server().Get(path, [=](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            for (const auto& [k, v] : headers) {
                res.set_header(k, v);
            }
            res.set_content(body, "text/xml");
        });
        auto handler = std::make_shared<LKTessaformURLHandler>(
            std::make_shared<LKURLStorageInMemory>(), LKURLRequest(http.baseUrl() + path), d);
        handler->setTimestamp(timestamp);
        manager->loadHandler(handler);
        pumpUntil([&] { return d->calls > 0; });
        return handler;
    }
    LoopbackHttpServer http;
    int pages = 0;
};

TEST_F(LKTessaformURLHandlerTest, TheServersRepliesReachTheDelegateAsTheyMean) {
    const std::string reason = "<wait><reason>Building your page</reason></wait>";
    struct Case {
        const char* what;
        int status;
        httplib::Headers headers;
        std::string body;
        std::optional<std::tuple<std::string, int, std::string>> retry;
        bool data;
        int32_t statusCode;
        std::string timestamp;
    };
    const Case cases[] = {
        {"retry later",
         202,
         {{"Location", "/later"}, {"Retry-After", "30"}},
         reason,
         std::tuple<std::string, int, std::string>{"/later", 30, "Building your page"},
         false,
         202,
         "old"},
        {"retry, body no XML",
         202,
         {{"Location", "/later"}, {"Retry-After", "5"}},
         "<wait>",
         std::tuple<std::string, int, std::string>{"/later", 5, ""},
         false,
         202,
         "old"},
        {"retry, no reason",
         202,
         {{"Retry-After", "5"}},
         "<wait><why>x</why></wait>",
         std::tuple<std::string, int, std::string>{"", 5, ""},
         false,
         202,
         "old"},
        {"202 without Retry-After",
         202,
         {{"Location", "/later"}},
         reason,
         std::nullopt,
         true,
         0,
         "old"},
        {"page with a quoted Etag",
         200,
         {{"Etag", "\"v\"42\""}},
         "<page/>",
         std::nullopt,
         true,
         200,
         "v42"},
        {"page without Etag", 200, {}, "<page/>", std::nullopt, true, 200, "old"},
    };
    for (const auto& c : cases) {
        auto d = std::make_shared<PageDelegate>();
        auto handler = loadPage(c.status, c.headers, c.body, d, "old");
        pump();
        EXPECT_EQ(d->calls, 1) << c.what;
        EXPECT_EQ(d->retry, c.retry) << c.what;
        EXPECT_EQ(d->data.has_value(), c.data) << c.what;
        EXPECT_EQ(handler->statusCode(), c.statusCode) << c.what;
        EXPECT_EQ(handler->timestamp(), c.timestamp) << c.what;
        EXPECT_EQ(manager->runningCount(), 0u) << c.what;
    }
}

TEST_F(LKTessaformURLHandlerTest, APageThatIsNotWellFormedXMLEndsTheLoadWithAKitError) {
    for (const char* body : {"<page><unclosed></page>", "", "plain text"}) {
        auto d = std::make_shared<PageDelegate>();
        loadPage(200, {}, body, d);
        ASSERT_TRUE(d->error) << body;
        EXPECT_EQ(d->error->domain(), LKErrorDomain);
        EXPECT_EQ(d->error->code(), kLKErrorMalformedPage);
        EXPECT_FALSE(d->data);
    }
}

// ---- page actions ----

struct Navigator : LKTessaformAppDelegate {
    std::vector<std::string> calls;
    os::Value webAnswer;
    bool answersPushPage() const override { return true; }
    void pushPage(const std::string& page) override { calls.push_back("push " + page); }
    bool answersPopPage() const override { return true; }
    void popPage() override { calls.push_back("pop"); }
    bool answersPopToPage() const override { return true; }
    void popToPage(const std::string& page) override { calls.push_back("popTo " + page); }
    bool answersPushWebPage() const override { return true; }
    os::Value pushWebPageWithURLString(const std::string& url) override {
        calls.push_back("web " + url);
        return webAnswer;
    }
};

// The page's elements as actions, keyed by label: how a page host would
// make them from the fixture.
std::shared_ptr<LKRTAction> actionOf(const LKXMLElement& e,
                                     const std::shared_ptr<LKTessaformAppDelegate>& d,
                                     const std::shared_ptr<ui::View>& view) {
    const std::string kind = e.attributeNamed("action");
    std::shared_ptr<LKRTAction> action;
    if (e.name() == "alert") {
        auto alert = std::make_shared<LKRTActionDisplayAlert>();
        alert->setActionType(static_cast<uint8_t>(std::stoi(e.attributeNamed("type"))));
        alert->setText(e.attributeNamed("text"));
        alert->setView(view);
        std::vector<std::shared_ptr<LKRTTrigger>> triggers;
        for (const auto& t : e.childElements()) {
            auto trigger = std::make_shared<LKRTTrigger>();
            trigger->setType(static_cast<uint8_t>(std::stoi(t->attributeNamed("type"))));
            trigger->setLabel(t->attributeNamed("label"));
            std::vector<std::shared_ptr<LKRTAction>> actions;
            for (const auto& link : t->childElements()) {
                actions.push_back(actionOf(*link, d, view));
            }
            trigger->setActions(actions);
            triggers.push_back(trigger);
        }
        alert->setTriggers(triggers);
        action = alert;
    } else if (kind == "web" || kind == "system") {
        auto load = std::make_shared<LKRTActionLoad>();
        if (kind == "web") {
            load->addResource(e.attributeNamed("resource"));
        } else {
            load->setResource(e.attributeNamed("resource"));
            load->setResourceType(kLKRTResourceSystemURL);
        }
        action = load;
    } else if (kind == "page") {
        auto page = std::make_shared<LKRTActionLoadPage>();
        page->setPage(e.attributeNamed("page"));
        action = page;
    } else {
        auto pop = std::make_shared<LKRTActionPopPage>();
        pop->setActionType(kind == "pop" ? kLKRTPopBack : kLKRTPopToPage);
        pop->setToPage(e.attributeNamed("page"));
        action = pop;
    }
    action->setAppdelegate(d);
    return action;
}

class LKRTActionTest : public uitest::UiFixture {
  protected:
    void SetUp() override {
        UiFixture::SetUp();
        view = std::make_shared<ui::View>(ui::Rect(0, 0, 320, 480));
        showView(view);
        ui::Application::sharedApplication().setOpenURLHandler([this](const std::string& url) {
            opened.push_back(url);
            return true;
        });
        std::ifstream in(std::string(TESSAFORM_FIXTURES_DIR) + "/page.xml");
        std::stringstream text;
        text << in.rdbuf();
        os::Error error;
        page = LKXMLDocument::documentWithXMLString(text.str(), &error);
        ASSERT_TRUE(page) << error.localizedFailureReason();
    }
    void TearDown() override {
        ui::Application::sharedApplication().setOpenURLHandler(nullptr);
        UiFixture::TearDown();
    }
    std::map<std::string, std::shared_ptr<LKRTAction>> actions(
        const std::shared_ptr<LKTessaformAppDelegate>& d) {
        std::map<std::string, std::shared_ptr<LKRTAction>> out;
        for (const auto& e : page->rootElement()->childElements()) {
            out[e->attributeNamed("label")] = actionOf(*e, d, view);
        }
        return out;
    }
    // The alert or sheet on screen, if any.
    template <class Panel>
    std::shared_ptr<Panel> shown() {
        for (const auto& w : ui::Application::sharedApplication().windows()) {
            for (const auto& v : w->subviews()) {
                if (auto p = std::dynamic_pointer_cast<Panel>(v)) {
                    return p;
                }
            }
        }
        return nullptr;
    }

    std::shared_ptr<ui::View> view;
    std::shared_ptr<LKXMLDocument> page;
    std::vector<std::string> opened;
};

TEST_F(LKRTActionTest, PageActionsOpenOnlyTheSchemesAUserExpects) {
    auto nav = std::make_shared<Navigator>();
    auto withNavigator = actions(nav);
    auto alone = actions(nullptr);
    struct Case {
        const char* label;
        std::vector<std::string> openedAlone;  // without an application object
        std::vector<std::string> navigation;   // with one
        std::vector<std::string> openedWithNavigator;
    };
    const Case cases[] = {
        {"Zelvo", {"http://www.zelvo.example/"}, {"web http://www.zelvo.example/"}, {}},
        {"Mail", {"mailto:help@zelvo.example"}, {}, {"mailto:help@zelvo.example"}},
        {"Command", {}, {}, {}},
        {"File", {}, {}, {}},
        {"Script", {}, {}, {}},
        {"Next", {}, {"push next"}, {}},
        {"Back", {}, {"pop"}, {}},
        {"Home", {}, {"popTo start"}, {}},
    };
    for (const auto& c : cases) {
        opened.clear();
        alone.at(c.label)->doAction();
        pump();
        EXPECT_EQ(opened, c.openedAlone) << c.label;
        nav->calls.clear();
        opened.clear();
        withNavigator.at(c.label)->doAction();
        // Pages are pushed and popped on the next turn of the main loop.
        const bool atOnce = nav->calls == c.navigation;
        pump();
        EXPECT_EQ(nav->calls, c.navigation) << c.label;
        EXPECT_EQ(atOnce, c.navigation.empty() || c.navigation[0].rfind("web", 0) == 0) << c.label;
        EXPECT_EQ(opened, c.openedWithNavigator) << c.label;
    }
    // A web page the application object shows goes to the system too when it answers a value.
    opened.clear();
    nav->webAnswer = true;
    withNavigator.at("Zelvo")->doAction();
    EXPECT_EQ(opened, std::vector<std::string>{"http://www.zelvo.example/"});
    LKRTAction::doActions({withNavigator.at("Next"), withNavigator.at("Back")});
    nav->calls.clear();
    pump();
    EXPECT_EQ(nav->calls, (std::vector<std::string>{"push next", "pop"}));
}

TEST_F(LKRTActionTest, AnAlertHasAButtonPerTriggerAndATapRunsThatTriggersActions) {
    auto nav = std::make_shared<Navigator>();
    std::weak_ptr<LKRTAction> weak;
    {
        auto all = actions(nav);
        weak = all.at("Ask");
        all.at("Ask")->doAction();
    }
    auto alert = shown<ui::AlertView>();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "Leave the page?");
    EXPECT_EQ(alert->numberOfButtons(), 3);
    EXPECT_EQ(alert->cancelButtonIndex(), 1);  // the first cancel trigger only
    EXPECT_EQ(alert->buttonTitleAtIndex(2), "Leave");
    pump();
    EXPECT_FALSE(weak.expired());  // kept while the alert is up
    ASSERT_TRUE(host->tapViewWithAccessibilityLabel("Leave"));
    pump();
    EXPECT_EQ(nav->calls, std::vector<std::string>{"pop"});
    EXPECT_TRUE(weak.expired());
}

TEST_F(LKRTActionTest, AnActionSheetShowsTheDestructiveAndCancelTriggers) {
    auto nav = std::make_shared<Navigator>();
    auto all = actions(nav);
    all.at("Choose")->doAction();
    auto sheet = shown<ui::ActionSheet>();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->title(), "Remove the entry?");
    EXPECT_EQ(sheet->actionSheetStyle(), ui::ActionSheetStyle::Default);
    EXPECT_EQ(sheet->numberOfButtons(), 3);
    EXPECT_EQ(sheet->destructiveButtonIndex(), 1);
    EXPECT_EQ(sheet->cancelButtonIndex(), 2);
    pump();
    ASSERT_TRUE(host->tapViewWithAccessibilityLabel("Remove"));
    pump();
    EXPECT_EQ(nav->calls, std::vector<std::string>{"push removed"});
}

}  // namespace

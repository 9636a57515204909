// The abuse report and the problem report against the network stand-in:
// both arrive without the session's secrets in their addresses or bodies,
// the problem report carries the logs only when chosen, and a report that
// fails is shown as failed.

#include <gtest/gtest.h>

#include "app/contacts/KLNavigationController.h"
#include "app/model/KLInstantMessage.h"
#include "app/settings/KLAbuseCategoriesViewController.h"
#include "app/settings/KLReportAbuseViewController.h"
#include "app/settings/KLSettingsReportProblemViewController.h"
#include "app/settings/KLSettingsRequests.h"
#include "app/shell/KLCredentialManagerZelvo.h"
#include "app/webservices/String+URLParamEncoding.h"
#include "app/webservices/ZMSessionLogger.h"
#include "platform/os/Files.h"
#include "tests/app/settings/SettingsFixture.h"

namespace settingstest {
namespace {

constexpr const char* kAbusePath = "/app/abuse/1.0/report";
constexpr const char* kUploadPath = "/upload";

// Each call appends one word, so comparing the whole vector shows both that the expected call came
// and that no other did.
class Ends : public KLReportAbuseViewControllerDelegate {
  public:
    void reportAbuseViewControllerCancelAnimated(KLReportAbuseViewController&, bool) override {
        calls.push_back("cancel");
    }
    void reportAbuseViewControllerIgnoreUser(KLReportAbuseViewController&) override {
        calls.push_back("ignore");
    }
    std::vector<std::string> calls;
};

class KLReportsTest : public SettingsFixture {
  protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        signInShared("alice");
        secrets = {alice.z, alice.t, alice.crumb, alice.token, alice.password};
    }
    // The secrets of the session that appear in `text`.
    std::vector<std::string> secretsIn(const std::string& text) const {
        std::vector<std::string> found;
        for (const auto& s : secrets) {
            // An empty string is found at position 0 of any text, so without the first check a
            // value the session does not have would be reported as a leak everywhere.
            if (!s.empty() && text.find(s) != std::string::npos) {
                found.push_back(s);
            }
        }
        return found;
    }
    // Shows a report form about bob with the given number of chat lines, all from bob to alice and
    // numbered from 0, oldest first. The delegate is passed by address; ends is a member of the
    // fixture and so outlives the windows, which TearDown clears.
    std::shared_ptr<KLReportAbuseViewController> abuseScreen(size_t messages) {
        auto screen = std::make_shared<KLReportAbuseViewController>();
        screen->setReportee(zim("bob"));
        screen->setDelegate(&ends);
        std::vector<std::shared_ptr<KLInstantMessage>> chat;
        for (size_t i = 0; i < messages; ++i) {
            chat.push_back(std::make_shared<KLInstantMessage>("line " + std::to_string(i),
                                                              zim("bob"), zim("alice"), false));
        }
        screen->setRecentMessages(std::move(chat));
        showController(std::make_shared<KLNavigationController>(screen));
        return screen;
    }
    std::shared_ptr<KLSettingsReportProblemViewController> problemScreen() {
        auto screen = std::make_shared<KLSettingsReportProblemViewController>();
        showController(std::make_shared<KLNavigationController>(screen));
        return screen;
    }

    std::vector<std::string> secrets;
    Ends ends;
};

TEST_F(KLReportsTest, AnAbuseReportArrivesWithoutSecretsInItsAddress) {
    auto screen = abuseScreen(25);
    EXPECT_EQ(screen->reporterEmail(), "alice@zelvo.com");
    // The picker is never handed to the form, so the choice can reach it only through the
    // notification. Row 2 differs from the 0 the picker starts with, and it has to come out as
    // category=spam in the body below.
    KLAbuseCategoriesViewController picker(0);
    picker.tableViewDidSelectRowAtIndexPath(picker.tableView(), ui::IndexPath(0, 2));
    EXPECT_EQ(screen->category(), 2) << "the picker's notification";
    screen->sendReport();
    ASSERT_TRUE(waitForRequestTo(kAbusePath));
    const auto sent = standIn->requestsTo(kAbusePath).front();
    EXPECT_EQ(sent.query, "") << "no crumb in the address";
    EXPECT_TRUE(secretsIn(sent.query + sent.path).empty());
    EXPECT_NE(sent.body.find("category=spam"), std::string::npos);
    EXPECT_NE(sent.body.find("entity-id=bob"), std::string::npos);
    // No description was typed, so the form must send the placeholder. It is encoded with the
    // application's own function because the body holds the encoded form.
    EXPECT_NE(
        sent.body.find("description=" + stringByURLEncodingAsStringParameter("(not provided)")),
        std::string::npos);
    // Counts the repeated transcript fields; searching again from at + 1 moves past the match just
    // counted, so the loop ends.
    size_t lines = 0;
    for (size_t at = sent.body.find("transcript="); at != std::string::npos;
         at = sent.body.find("transcript=", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 10u) << "the last 10 messages";
    EXPECT_EQ(sent.body.find(stringByURLEncodingAsStringParameter("line 14\n")), std::string::npos);
    EXPECT_NE(sent.body.find(stringByURLEncodingAsStringParameter("line 15")), std::string::npos);
    EXPECT_TRUE(secretsIn(sent.body).size() == 1 && secretsIn(sent.body)[0] == alice.crumb)
        << "only the crumb, in the form";

    // The request's arrival does not mean its reply has been handled. The alert is read only once
    // the screen has stopped sending.
    ASSERT_TRUE(pumpUntil([&] { return !screen->isSending(); }));
    EXPECT_EQ(topAlert(), "Abuse Report Sent|Add this person to your Ignore List?");
    ASSERT_TRUE(tapAlertButton("Ignore"));
    EXPECT_EQ(ends.calls, std::vector<std::string>{"ignore"});
}

TEST_F(KLReportsTest, AFailedAbuseReportIsShownAsFailed) {
    auto screen = abuseScreen(0);
    // One reply is scripted, so only the first send fails; the second is answered as usual and
    // must end in the sent alert.
    standIn->script(kAbusePath, {testsupport::MessengerStandIn::Reply::error(-1002)});
    screen->sendReport();
    ASSERT_TRUE(pumpUntil([&] { return !screen->isSending(); }));
    // Only the title is compared, the part before the bar. With no alert on screen topAlert() is
    // empty, find gives npos, and substr yields an empty string, so the check fails without
    // throwing.
    EXPECT_EQ(topAlert().substr(0, topAlert().find('|')), "Abuse Report Not Sent");
    EXPECT_TRUE(ends.calls.empty()) << "the form stays for another try";
    // The failure alert has to go before the next send, since topAlert() reads the first alert it
    // finds and could otherwise return this one again.
    ASSERT_TRUE(tapAlertButton("OK"));

    screen->sendReport();
    ASSERT_TRUE(pumpUntil([&] { return !screen->isSending(); }));
    const auto sent = standIn->requestsTo(kAbusePath).back();
    EXPECT_NE(
        sent.body.find("transcript=" + stringByURLEncodingAsStringParameter("(not provided)")),
        std::string::npos);
    EXPECT_EQ(topAlert(), "Abuse Report Sent|Add this person to your Ignore List?");
}

TEST_F(KLReportsTest, AProblemReportCarriesScrubbedLogsOnlyWhenChosen) {
    // What the logs hold: the session log's own lines, and an SDK log with
    // the session's secrets and a message text in it.
    const std::string sdkLog = "REGISTER Cookie: Z=" + alice.z + "; T=" + alice.t + "\ncrumb " +
                               alice.crumb + "\n{\"message\": \"meet me at 6\"}\n";
    // The log is written before the first report, so its absence from that report's body comes
    // from the choice and not from a missing file.
    ASSERT_TRUE(
        os::writeFileAtomically(os::joinPath(os::documentsDirectory(), "voice_0.log"), sdkLog));
    auto screen = problemScreen();
    EXPECT_FALSE(screen->shouldSendLog()) << "the logs are sent only when chosen";
    // The outer spaces must be trimmed, while the inner &, ? and = must arrive encoded, or they
    // would split the r parameter in the query.
    screen->problemDetailsTextView()->setText("  it broke & then? a=b  ");
    screen->submitProblemReport();
    ASSERT_TRUE(waitForRequestTo(kUploadPath));
    auto sent = standIn->requestsTo(kUploadPath).back();
    // Without logs the body is a fixed text, not an empty one; waitForRequestTo returns true only
    // for a request whose body is not empty.
    EXPECT_EQ(sent.body, kKLProblemReportNoData);
    EXPECT_NE(
        sent.query.find("&r=" + stringByURLEncodingAsStringParameter("it broke & then? a=b") + "&"),
        std::string::npos);

    ASSERT_TRUE(pumpUntil([&] { return !screen->isSending(); }));
    auto again = problemScreen();
    // Row 1 of section 0 is the log choice. The table is reached as the first subview of the
    // screen's view, so the order of the subviews matters here.
    again->tableViewDidSelectRowAtIndexPath(
        *std::dynamic_pointer_cast<ui::TableView>(again->view()->subviews().front()),
        ui::IndexPath(0, 1));
    ASSERT_TRUE(again->shouldSendLog());
    again->submitProblemReport();
    // One upload is already recorded, so the wait is for a second one, at index 1.
    ASSERT_TRUE(waitForRequestTo(kUploadPath, 1));
    sent = standIn->requestsTo(kUploadPath).back();
    EXPECT_NE(sent.body.find(kKLProblemReportLogSeparator), std::string::npos);
    // This proves that the SDK log was included. Without it, the checks for missing secrets and
    // message text would also pass on a report that had no log at all.
    EXPECT_NE(sent.body.find("REGISTER"), std::string::npos) << "the SDK log is there";
    EXPECT_TRUE(secretsIn(sent.body).empty()) << sent.body;
    EXPECT_EQ(sent.body.find("meet me at 6"), std::string::npos);
    EXPECT_TRUE(secretsIn(sent.query).empty());
}

TEST_F(KLReportsTest, AFailedProblemReportIsShownAsFailed) {
    // The server does answer here, but with status 500, so getting a reply must not by itself
    // count as success.
    standIn->script(kUploadPath, {testsupport::MessengerStandIn::Reply{500, "down"}});
    auto screen = problemScreen();
    screen->submitProblemReport();
    ASSERT_TRUE(pumpUntil([&] { return !screen->isSending(); }));
    EXPECT_EQ(topAlert().substr(0, topAlert().find('|')), "Problem Report Not Sent");
}

TEST_F(KLReportsTest, ReportsGoOnlyToSecureAddressesAndCookiesOnlyToTheirDomain) {
    const std::pair<const char*, const char*> hosts[] = {
        {"https://reports.zelvo.com/upload", "reports.zelvo.com"},
        {"https://127.0.0.1:8443/x?y", "127.0.0.1:8443"},
        {"http://reports.zelvo.com/upload", ""},
        {"https://user@evil.example/upload", ""},
        {"https:///upload", ""},
    };
    for (const auto& [address, host] : hosts) {
        EXPECT_EQ(KLSettingsRequests::secureHostOf(address), host) << address;
    }
    // The domain must match at a dot or as a whole: notzelvo.com merely ends in the same letters,
    // and zelvo.com.evil.example merely begins with them.
    const std::pair<std::string, bool> cookies[] = {
        {"reports.zelvo.com", true},       {"zelvo.com", true},     {standIn->host(), true},
        {"zelvo.com.evil.example", false}, {"notzelvo.com", false}, {"", false},
    };
    for (const auto& [h, allowed] : cookies) {
        EXPECT_EQ(KLSettingsRequests::cookiesMayGoTo(h), allowed) << h;
    }
    writeTable("URLs", {{"rest.messenger.zelvo.com", standIn->host()},
                        {kKLProblemReportDefaultAddress, "http://" + standIn->host() + "/upload"}});
    auto screen = problemScreen();
    screen->submitProblemReport();
    ASSERT_TRUE(pumpUntil([&] { return !screen->isSending(); }));
    EXPECT_EQ(topAlert().substr(0, topAlert().find('|')), "Problem Report Not Sent");
    EXPECT_TRUE(standIn->requestsTo(kUploadPath).empty());
}

TEST(KLSettingsRequestsScrub, MessageTextsAndSessionValuesAreMasked) {
    // The mask is eight asterisks whatever the length of the value, so abc and hello look alike.
    // An escaped quote does not end a masked JSON value, neighbouring fields such as to and x stay
    // readable, and the word message in a path or text inside context is left alone.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"message": "hello", "to": "bob"})", R"({"message": "********", "to": "bob"})"},
        {R"({"msg":"a \"quoted\" word"})", R"({"msg":"********"})"},
        {"POST /v1/message?c=abc&sid=def", "POST /v1/message?c=********&sid=********"},
        {"form text=secret&x=1", "form text=********&x=1"},
        {"plain context line", "plain context line"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(KLSettingsRequests::scrubbedLog(in), out) << in;
    }
}

}  // namespace
}  // namespace settingstest

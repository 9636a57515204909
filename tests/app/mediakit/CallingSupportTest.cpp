// The calling front end's small parts: the features feed (parsed, and
// loaded from a loopback server of the test's own), the audio session's
// interruptions as notifications, the recovery from the kit's credit and
// sign-up errors, and the error alert that runs it.

#include <gtest/gtest.h>

#include <httplib.h>

#include "app/mediakit/AudioSessionManager.h"
#include "app/mediakit/KLErrorAlertView.h"
#include "app/mediakit/KLFeaturesManager.h"
#include "app/mediakit/KLMediaErrorRecoveryAttempter.h"
#include "app/mediakit/ZMediaCall.h"
#include "app/mediakit/ZMediaController.h"
#include "app/mediakit/ZMediaVoiceWeb.h"
#include "platform/media/AudioSession.h"
#include "platform/os/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/OsFixture.h"

namespace {

using testsupport::LoopbackHttpServer;

// Wraps one element in a complete, well-formed reply, so that cases built with it differ only in
// that element; cases about the wrapping itself spell out their own text.
std::string feed(const std::string& pstn) {
    return "<content><feed name=\"feature\"><feature>" + pstn + "</feature></feed></content>";
}

class CallingSupportTest : public testsupport::OsFixture {
  protected:
    // The two shared managers and the audio session's state belong to the process, not to the
    // test, so what one test leaves there would reach the next. They are put back before the base
    // fixture takes down its own part.
    void TearDown() override {
        KLFeaturesManager::dispose();
        AudioSessionManager::dispose();
        media::audio_session::restore_defaults();
        OsFixture::TearDown();
    }
};

// The features are a bit set in which bit 0 stands for phone calls. The starting -1 has every bit
// set; enabled="0" clears bit 0 alone and gives -2, and a nonzero number sets it again, giving -1.
// A reply that can't be read returns false and leaves the value as it was.
TEST_F(CallingSupportTest, TheFeedTurnsPhoneCallsOffAndOnAndKeepsTheOtherBits) {
    struct Case {
        std::string reply;
        bool read;
        int32_t features;  // after the reply
    };
    // In order: each starts from the value the one before left.
    const Case cases[] = {
        {feed("<pstn enabled=\"0\"/>"), true, -2},
        {feed("<pstn enabled=\"0\"/>"), true, -2},
        {feed("<pstn enabled=\"1\"/>"), true, -1},
        {feed("<pstn enabled=\"0\"/>"), true, -2},
        {feed("<pstn/>"), false, -2},
        {feed("<pstn enabled=\"yes\"/>"), false, -2},
        {feed("<pstn enabled=\"\"/>"), false, -2},
        {"<content><feed name=\"other\"><feature><pstn enabled=\"1\"/></feature></feed></content>",
         false, -2},
        {"<content><feed name=\"feature\"><feature><pstn enabled=\"1\"/>", false, -2},
        {"not xml at all", false, -2},
        {"", false, -2},
        {feed("<pstn enabled=\" 7 \"/>"), true, -1},
    };
    KLFeaturesManager manager;
    EXPECT_EQ(manager.features(), -1);
    int changes = 0;
    const os::ObserverToken token = manager.addObserver(
        kKLFeaturesKey, [&](const std::string&, const os::PropertyChange&) { ++changes; });
    // Observers hear of changed values, not of replies: the second case reads well but leaves -2
    // in place and must stay silent. The table makes four changes: -1 to -2, to -1, to -2, and to
    // -1 with the last case.
    int expectedChanges = 0;
    int32_t before = manager.features();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(manager.applyFeed(c.reply), c.read);
        EXPECT_EQ(manager.features(), c.features);
        expectedChanges += c.features != before ? 1 : 0;
        before = c.features;
    }
    EXPECT_EQ(changes, expectedChanges);
}

TEST_F(CallingSupportTest, TheFeedIsLoadedFromTheContentServer) {
    LoopbackHttpServer server(LoopbackHttpServer::Scheme::Https);
    // The handler holds the reply and the status by reference, so assigning to them changes what
    // the next request gets. They are assigned only between updates.
    std::string answer = feed("<pstn enabled=\"0\"/>");
    int status = 200;
    server.server().Get("/zcontent/", [&](const httplib::Request&, httplib::Response& res) {
        res.status = status;
        res.set_content(answer, "text/xml");
    });
    server.start();
    KLFeaturesManager manager;
    manager.setContentServer(server.hostAndPort());
    manager.updateFeatures();
    // The load finishes through the main loop, so the test has to pump it until the value arrives.
    ASSERT_TRUE(pumpUntil([&] { return manager.features() == -2; }));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/zcontent/");
    EXPECT_EQ(requests[0].query, "feature=0&os=ios&ver=0&fmt=2.0");

    // A server error, an oversized reply and no server leave the bits.
    struct Case {
        int status;
        std::string body;
    };
    // Both bodies would switch phone calls on if they were applied, so a value still at -2 shows
    // that they were dropped. The second is a whole document followed by as many blanks as the
    // limit allows in total; it is too long by the length of the document, and its size is the
    // only thing wrong with it.
    const Case failures[] = {
        {500, feed("<pstn enabled=\"1\"/>")},
        {200, feed("<pstn enabled=\"1\"/>") +
                  std::string(static_cast<size_t>(kKLFeaturesMaximumReplyLength), ' ')},
    };
    for (const Case& c : failures) {
        status = c.status;
        answer = c.body;
        // The count proves that the request went out; without it, an update that did nothing would
        // pass too, since the features are meant to stay the same.
        const size_t seen = server.requests().size();
        manager.updateFeatures();
        // A failed load changes no value to wait for, so the end of the update is the signal here.
        ASSERT_TRUE(pumpUntil([&] { return !manager.isUpdating(); }));
        EXPECT_EQ(server.requests().size(), seen + 1);
        EXPECT_EQ(manager.features(), -2) << c.status;
    }
    server.stop();
    manager.setContentServer("127.0.0.1:" + std::to_string(testsupport::unusedLoopbackPort()));
    manager.updateFeatures();
    // Even with nobody listening, the failure is not reported from within the call: the update
    // counts as running until the loop has delivered its end.
    EXPECT_TRUE(manager.isUpdating());
    ASSERT_TRUE(pumpUntil([&] { return !manager.isUpdating(); }));
    EXPECT_EQ(manager.features(), -2);
}

TEST_F(CallingSupportTest, InterruptionsArePostedOnTheMainThread) {
    std::vector<std::string> posted;
    std::vector<os::ObserverToken> tokens;
    for (const char* name : {kAudioSessionInterruptionBegin, kAudioSessionInterruptionEnd}) {
        tokens.push_back(os::NotificationCenter::defaultCenter().addObserver(
            name, nullptr, [&](const os::Notification& n) {
                // Checked inside the observer, because the thread a notification arrives on can
                // only be seen while it is being delivered.
                EXPECT_TRUE(os::RunLoop::isMainThread());
                posted.push_back(n.name);
            }));
    }
    // Called for its effect: the manager has to exist before the interruption fires, as it is what
    // turns interruptions into notifications.
    AudioSessionManager::sharedInstance();
    media::audio_session::fire_interruption(media::audio_session::begin_interruption);
    // Fired on the main thread, the interruption is posted before the call returns, so no pump is
    // needed.
    EXPECT_EQ(posted, (std::vector<std::string>{kAudioSessionInterruptionBegin}));
    // From another thread, handed to the main one.
    std::thread([] {
        media::audio_session::fire_interruption(media::audio_session::end_interruption);
    }).join();
    // The other thread has ended by now, yet nothing new has arrived: its notification waits for
    // the main loop, which the pump then runs.
    EXPECT_EQ(posted.size(), 1u);
    pump();
    EXPECT_EQ(posted, (std::vector<std::string>{kAudioSessionInterruptionBegin,
                                                kAudioSessionInterruptionEnd}));
    // Gone with the manager.
    AudioSessionManager::dispose();
    media::audio_session::fire_interruption(media::audio_session::begin_interruption);
    EXPECT_EQ(posted.size(), 2u);
}

TEST_F(CallingSupportTest, TheAudioSessionIsSwitchedOnAndOffTellingTheOthers) {
    const auto manager = AudioSessionManager::sharedInstance();
    manager->setAudioSessionActive(true);
    EXPECT_TRUE(media::audio_session::current_status().active);
    manager->setAudioSessionActive(false);
    const auto status = media::audio_session::current_status();
    EXPECT_FALSE(status.active);
    // Switching off carries the flag that lets other apps' audio know it may resume.
    EXPECT_EQ(status.last_flags, media::audio_session::flag_notify_others_on_deactivation);
}

TEST_F(CallingSupportTest, TheRecoveryAttempterOpensThePageOfEachCode) {
    const std::string host = "https://" + zmediavoice::voiceWebHost();
    struct Case {
        int64_t code;
        std::string opened;  // empty: nothing
    };
    // The last three codes have no page: nothing is opened and the attempt reports false. 3003
    // lies close to the credit error's 3000, so codes are matched one by one and not by range.
    const Case cases[] = {
        {kZMediaErrorNotEnoughCredit, host + "/phone_calls.php"},
        {kZMediaErrorFarlineSignUp, host + "/r.php?pg=16&intl=us"},
        {kZMediaErrorNotEnoughCreditFarline, host + "/phone_calls.php"},
        {24, ""},
        {0, ""},
        {3003, ""},
    };
    std::vector<std::string> opened;
    // Takes the place of the real opener: it notes the address and reports success, so no browser
    // starts.
    KLMediaErrorRecoveryAttempter attempter([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    for (const Case& c : cases) {
        // The option makes no difference to the attempter; keeping Cancel from starting a recovery
        // is the alert's task.
        for (unsigned option : {0u, 1u}) {
            opened.clear();
            const bool recovered = attempter.attemptRecoveryFromError(
                os::Error(kZMediaKitErrorDomain, c.code), option);
            EXPECT_EQ(recovered, !c.opened.empty()) << c.code;
            EXPECT_EQ(opened, c.opened.empty() ? std::vector<std::string>{}
                                               : std::vector<std::string>{c.opened})
                << c.code << " option " << option;
        }
    }
}

// Notes each run as the code and the option, so "3000 0" is the credit error recovered with its
// first button.
class RecordingAttempter : public KLErrorRecoveryAttempter {
  public:
    bool attemptRecoveryFromError(const os::Error& error, unsigned option) override {
        runs.push_back(std::to_string(error.code()) + " " + std::to_string(option));
        return true;
    }
    std::vector<std::string> runs;
};

TEST_F(CallingSupportTest, TheAlertRunsTheChosenOptionAndNotTheCancelButton) {
    ui::Application::sharedApplication().reset();
    os::Dictionary info;
    info.set(os::Error::kLocalizedDescriptionKey, os::Value(std::string("Not enough credit")));
    // The titles become the buttons in this order, so a button's index is also its option's index;
    // Cancel, the last, becomes the cancel button at index 1.
    info.set(os::Error::kLocalizedRecoveryOptionsKey,
             os::Array{os::Value(std::string("Add Credit")), os::Value(std::string("Cancel"))});
    const os::Error error(kZMediaKitErrorDomain, kZMediaErrorNotEnoughCredit, info);
    const auto alert = KLErrorAlertView::alertForError(error);
    // Chosen by the error's domain: the kit's errors get the shared attempter, which is compared
    // by address.
    EXPECT_EQ(alert->recoveryAttempter(),
              KLMediaErrorRecoveryAttempter::defaultMediaErrorRecoveryAttempter().get());
    EXPECT_EQ(alert->numberOfButtons(), 2);
    EXPECT_EQ(alert->buttonTitleAtIndex(0), "Add Credit");
    EXPECT_EQ(alert->cancelButtonIndex(), 1);
    RecordingAttempter attempter;
    // The alert is given only a pointer, so the recorder has to live through the clicks below.
    alert->setRecoveryAttempter(&attempter);
    // Cancel goes first, while the list is still empty, so that any run it caused would show.
    alert->alertViewClickedButtonAtIndex(*alert, 1);
    EXPECT_TRUE(attempter.runs.empty());
    alert->alertViewClickedButtonAtIndex(*alert, 0);
    EXPECT_EQ(attempter.runs, (std::vector<std::string>{"3000 0"}));

    // Without options: one "Continue" button, the cancel one; another
    // domain gets no attempter.
    const auto plain = KLErrorAlertView::alertForError(os::Error::make("other", 5, "Failed"));
    EXPECT_EQ(plain->numberOfButtons(), 1);
    EXPECT_EQ(plain->buttonTitleAtIndex(0), "Continue");
    EXPECT_EQ(plain->cancelButtonIndex(), 0);
    EXPECT_EQ(plain->recoveryAttempter(), nullptr);
    plain->alertViewDidDismissWithButtonIndex(*plain, 0);
    alert->alertViewDidDismissWithButtonIndex(*alert, 0);
    // Lets whatever the dismissals have queued run before the shared attempter goes. That
    // attempter is dropped here because TearDown doesn't do it.
    pump();
    KLMediaErrorRecoveryAttempter::dispose();
}

}  // namespace

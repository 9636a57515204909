// The program started headless against the network stand-in: the calling
// front end signed in to voice with the messenger, the voice web services
// and features feed it reads, its voice settings screen, the devices it
// hands the SDK and the calls tab.

#include <gtest/gtest.h>

#include "app/calls/KLCallHistoryViewController.h"
#include "app/calls/KLCallsNavigationController.h"
#include "app/calls/KLDialpadViewController.h"
#include "app/calls/ZVoiceAccountTableViewController.h"
#include "app/main/ZelvoProgram.h"
#include "app/mediakit/KLFeaturesManager.h"
#include "app/mediakit/ZMediaCallRecordLoader.h"
#include "app/mediakit/ZMediaController.h"
#include "app/model/UIDevice+KLAdditions.h"
#include "app/shell/KLAppPreferences.h"
#include "platform/media/video/engine/VideoEngineImpl.h"
#include "platform/ui/Label.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewController.h"
#include "sdk/rmc_audio/audio_devices.h"
#include "sdk/rmc_audio/gips_engine_manager.h"
#include "tests/app/main/ZelvoProgramFixture.h"

namespace {

// Pointed at a network, the program finds the voice web services there:
// the pages, the call log and the domain its redirects keep to.
TEST_F(ZelvoProgramTest, TheNetworkServesTheVoiceServicesToo) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string at = standIn->host();
    EXPECT_EQ(zmediavoice::voicemailURL(), "https://" + at + "/go/voicelogs/api/xml");
    EXPECT_EQ(zmediavoice::callForwardingBaseURL(), "https://" + at + "/callforward");
    EXPECT_EQ(zmediavoice::serviceDomain(), at.substr(0, at.rfind(':')));
    EXPECT_EQ(ZMediaCallRecordLoader::callLogHost(), at);
    EXPECT_EQ(KLAppPreferences::sharedPreferences()->contentServerAddress(), at);
    EXPECT_EQ(KLAppPreferences::sipUserDomainHost(0), at.substr(0, at.rfind(':')));
    program.reset();
    // The installed table again once it has ended.
    EXPECT_EQ(ZMediaCallRecordLoader::callLogHost(), "calllog.voice.zelvo.com");
}

// Signed in to the messenger, the program signs in to voice at the
// network's SIP registrar, reads the network's features feed and has no
// call; signed out, it leaves the registrar.
TEST_F(ZelvoProgramTest, TheSignedInProgramSignsInToVoiceAndReadsTheFeaturesFeed) {
    ASSERT_TRUE(voice->setPhoneCalling(false));
    ASSERT_NO_FATAL_FAILURE(startSignedIn());
    EXPECT_TRUE(drive([&] { return voice->isRegistered("alice"); }));
    EXPECT_TRUE(pumpUntil([] { return KLFeaturesManager::sharedManager()->features() == -2; }));
    EXPECT_FALSE(standIn->requestsTo("/zcontent/").empty());
    EXPECT_FALSE(app().calling().hasActiveCall());
    backend()->signOut(false);
    EXPECT_TRUE(drive([&] { return !voice->isRegistered("alice"); }));
}

// The settings tab's "Voice Settings" row opens the voice account screen,
// which shows what the network's voice services hold for the user once the
// program has signed in to voice.
TEST_F(ZelvoProgramTest, TheVoiceSettingsOpenFromTheSettingsTabWithTheAccountsSettings) {
    ASSERT_TRUE(voice->setPhoneCalling(true));
    ASSERT_TRUE(voice->setForwarding("alice", true, "+14085551212"));
    ASSERT_NO_FATAL_FAILURE(startSignedIn());
    ASSERT_TRUE(drive([&] { return voice->isRegistered("alice"); }));
    ui::TabBarController* tabs = app().tabBarController();
    tabs->setSelectedIndex(3);
    pump();
    auto* navigation = dynamic_cast<ui::NavigationController*>(tabs->selectedViewController());
    ASSERT_NE(navigation, nullptr);
    auto* settings = dynamic_cast<ui::TableViewController*>(navigation->topViewController());
    ASSERT_NE(settings, nullptr);
    ui::TableView& table = settings->tableView();
    std::optional<ui::IndexPath> row;
    for (int s = 0; s < table.numberOfSections() && !row; ++s) {
        for (int r = 0; r < table.numberOfRowsInSection(s) && !row; ++r) {
            table.scrollToRowAtIndexPath({s, r}, ui::TableViewScrollPosition::Middle, false);
            host->update();
            ui::TableViewCell* cell = table.cellForRowAtIndexPath({s, r});
            if (cell != nullptr && cell->textLabel().text() == "Voice Settings") {
                row = ui::IndexPath(s, r);
            }
        }
    }
    ASSERT_TRUE(row);
    ASSERT_TRUE(host->tapView(*table.cellForRowAtIndexPath(*row)));
    ZVoiceAccountTableViewController* screen = nullptr;
    ASSERT_TRUE(drive([&] {
        screen = dynamic_cast<ZVoiceAccountTableViewController*>(navigation->topViewController());
        const ZVoiceAccountTableSection* forwarding =
            screen ? screen->sectionWithId(ZVoiceAccountTableSection::kCallForwarding) : nullptr;
        const ZVoiceAccountTableSection* voicemail =
            screen ? screen->sectionWithId(ZVoiceAccountTableSection::kVoicemail) : nullptr;
        return forwarding && voicemail && forwarding->rows.size() == 3 &&
               voicemail->rows.size() == 3;
    }));
    EXPECT_EQ(screen->title(), "Voice Settings");
    const ZVoiceAccountTableSection* forwarding =
        screen->sectionWithId(ZVoiceAccountTableSection::kCallForwarding);
    EXPECT_EQ(forwarding->rows[1].name, "+14085551212");
    EXPECT_TRUE(forwarding->rows[1].isSelected());
    EXPECT_EQ(screen->sectionWithId(ZVoiceAccountTableSection::kVoicemail)->rows[0].name,
              "voice-alice@zelvo.test");
}

TEST_F(ZelvoProgramTest, TheChosenDevicesBecomeTheSdksDefaults) {
    ZelvoProgram::Options options;
    options.audioInput = "file:/tmp/zelvo-tone.wav";
    options.camera = "pattern";
    std::string error;
    ASSERT_TRUE(ZelvoProgram::chooseDevices(options, &error)) << error;
    // The media control's default devices: the file, and no sound out.
    rmc_audio::audio_devices& devices = rmc_audio::current_devices();
    for (const auto& [type, name] : {std::pair{rmc_audio::device_capture, options.audioInput},
                                     std::pair{rmc_audio::device_rendering, std::string("null")}}) {
        tag_service_handle* device = devices.create(type, 0);
        rmc_audio::device_record record;
        ASSERT_TRUE(devices.get_info(device, record));
        EXPECT_EQ(record.name, name);
        EXPECT_NE(record.flags & rmc_audio::device_flag_default, 0);
        devices.release(device);
    }
    // The kit's default camera, handed to the SDK once it runs.
    const ZMediaDevicePtr camera = ZMediaController::defaultVideoDevice();
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->deviceUID(), "pattern");
    // The chosen camera counts as the device's camera: video calls are offered.
    EXPECT_EQ(
        UIDeviceKLAdditions::deviceFeatures() & (kKLDeviceFeatureVideo | kKLDeviceFeatureCamera),
        kKLDeviceFeatureVideo | kKLDeviceFeatureCamera);
    UIDeviceKLAdditions::setProgramCameraCount(std::nullopt);

    rmc_audio::set_engine_environment({});
    media::video::setDefaultEngineSettings(media::video::EngineSettings{});
    ZMediaController::dispose();
}

TEST_F(ZelvoProgramTest, TheCallsTabShowsTheDialPadOrTheHistoryAsTheNetworkAllows) {
    ASSERT_NO_FATAL_FAILURE(startSignedIn());
    auto& tabs = *app().tabBarController();
    tabs.setSelectedIndex(2);
    host->update();
    pump();
    auto* nav = dynamic_cast<KLCallsNavigationController*>(tabs.selectedViewController());
    ASSERT_NE(nav, nullptr);
    KLCallViewController& screen = nav->callViewController();
    ASSERT_EQ(nav->topViewController(), &screen);
    const auto shown = [&]() -> std::string {
        host->update();
        if (screen.dialpadViewController() &&
            screen.currentViewController() == screen.dialpadViewController().get()) {
            return screen.dialpadViewController()->view()->window() ? "dial pad" : "(hidden)";
        }
        if (screen.currentViewController() == screen.historyViewController().get()) {
            const ui::Label* empty = screen.historyViewController()->emptyLogLabel();
            return empty && empty->window() && !empty->isHidden() ? "history: " + empty->text()
                                                                  : "history";
        }
        return "(nothing)";
    };

    KLFeaturesManager::sharedManager()->setFeatures(1);
    pump();
    EXPECT_EQ(shown(), "dial pad");
    EXPECT_EQ(screen.dialpadViewController()->phoneNumberField()->text(), "+1");
    ASSERT_TRUE(host->tapViewWithAccessibilityLabel("Recents"));
    pump();
    EXPECT_EQ(shown(), "history: You have no log entries.");
    ASSERT_TRUE(host->tapViewWithAccessibilityLabel("Keypad"));
    pump();
    EXPECT_EQ(shown(), "dial pad");

    // A network without phone calls: the history alone, without the buttons.
    KLFeaturesManager::sharedManager()->setFeatures(0);
    pump();
    EXPECT_EQ(shown(), "history: You have no log entries.");
    EXPECT_EQ(host->findViewWithAccessibilityLabel("Keypad"), nullptr);
    EXPECT_EQ(host->findViewWithAccessibilityLabel("Contacts"), nullptr);
}

}  // namespace

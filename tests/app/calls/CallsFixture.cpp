#include "tests/app/calls/CallsFixture.h"

#include "app/calls/KLTonePlayer.h"
#include "app/model/KLIdentity.h"
#include "platform/media/AudioSession.h"
#include "platform/os/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/LocalNotification.h"
#include "tests/support/FakeSdk.h"

namespace callstest {

void FakeCallServices::replaceMainViewWith(const std::shared_ptr<ui::View>& view) {
    if (main) {
        main->removeFromSuperview();
    }
    window->addSubview(view);
}

void FakeCallServices::restoreMainViewAfter(const std::shared_ptr<ui::View>& view) {
    view->removeFromSuperview();
    if (main) {
        window->addSubview(main);
    }
}

std::shared_ptr<const gfx::Image> FakeCallServices::displayImageFromMemory(
    const std::shared_ptr<KLIdentity>& identity, bool* cached) {
    memoryLookups.push_back(identity ? identity->rawID() : "");
    if (cached != nullptr) {
        *cached = false;
    }
    return nullptr;
}

std::shared_ptr<const gfx::Image> FakeCallServices::displayImageForIdentity(
    const std::shared_ptr<KLIdentity>& identity) {
    imageLoads.push_back(identity ? identity->rawID() : "");
    return picture;
}

void CallsFixture::SetUp() {
    ControllersFixture::SetUp();
    media::audio_session::restore_defaults();
    ui::Application::sharedApplication().reset();
    ui::Device::currentDevice().reset();
    ui::LocalNotifications::shared().reset();
    host = std::make_unique<ui::OffscreenHost>(1);
    services = std::make_shared<FakeCallServices>();
    services->window = std::make_shared<ui::Window>();
    services->main = std::make_shared<ui::View>(services->window->bounds());
    services->window->addSubview(services->main);
    services->window->makeKeyAndVisible();
    KLCallScreenLinks::setServices(services);
    KLTonePlayer::setStreamMaker(
        [this](media::SoundStreamFormat format, media::SoundStream::Refill refill) {
            auto stream = std::make_unique<media::NullSoundStream>(format, std::move(refill));
            streams.push_back(stream.get());
            return stream;
        });
    media = ZMediaController::sharedController();
    recorder = std::make_shared<mediakittest::Recorder>();
    media->setDelegate(recorder);
    for (const char* name : {kKLKeypadDidAppearNotification, kKLKeypadDidDisappearNotification}) {
        observers_.push_back(os::NotificationCenter::defaultCenter().addObserver(
            name, nullptr, [this](const os::Notification& n) { posted_.push_back(n.name); }));
    }
}

void CallsFixture::TearDown() {
    services->active.reset();
    if (sdk != nullptr) {
        for (const std::shared_ptr<ZMediaCall>& call : media->calls()) {
            if (call->nativeHandle() != nullptr) {
                fakesdk::report_status(sdk, call->nativeHandle(), zmsdk_call_finished);
            }
        }
        settle();
    }
    observers_.clear();
    media.reset();
    ZMediaController::dispose();
    KLTonePlayer::setStreamMaker(nullptr);
    KLCallScreenLinks::setServices({});
    services.reset();
    pump();
    host.reset();
    ui::LocalNotifications::shared().reset();
    ui::Device::currentDevice().reset();
    ui::Application::sharedApplication().reset();
    media::audio_session::restore_defaults();
    ControllersFixture::TearDown();
}

void CallsFixture::startSdk() {
    ZMediaLoginCredentials credentials;
    credentials.username = "alice";
    credentials.password = "alice";
    media->setLoginCredentials(credentials);
    sdk = media->nativeHandle();
    ASSERT_NE(sdk, nullptr);
    settle();
}

void CallsFixture::settle() {
    ASSERT_TRUE(fakesdk::caught_up(sdk));
    pump();
}

std::shared_ptr<ZMediaCall> CallsFixture::placeCall(int32_t type) {
    std::shared_ptr<ZMediaCall> call;
    if (type == kZMediaCallTypePhone) {
        call = media->startPhoneCallToPhoneIdentity(
            ZMediaIdentity::identityWithIdentifier(std::string("15551234")));
    } else if (type == kZMediaCallTypeVideo) {
        call = media->startVideoCallToUserWithIdentity(
            ZMediaIdentity::identityWithIdentifier(std::string("bob")), 0, nullptr);
    } else {
        call = media->startPCToPCCallToUserWithIdentity(
            ZMediaIdentity::identityWithIdentifier(std::string("bob")));
    }
    EXPECT_NE(call, nullptr);
    if (call) {
        call->setDelegate(std::shared_ptr<ZMediaCallDelegate>(recorder));
        EXPECT_EQ(call->callType(), type);
    }
    services->active = call;
    return call;
}

std::shared_ptr<ZMediaCall> CallsFixture::incomingCall(bool video) {
    fakesdk::report_incoming_call(sdk, "bob", "Bob", "alice", video);
    settle();
    EXPECT_FALSE(media->calls().empty());
    services->active = media->calls().empty() ? nullptr : media->calls().back();
    return services->active;
}

void CallsFixture::connect(const std::shared_ptr<ZMediaCall>& call) {
    fakesdk::report_status(sdk, call->nativeHandle(), zmsdk_call_established);
    settle();
    ASSERT_TRUE(call->connected());
}

std::vector<std::string> CallsFixture::sdkCallsSince(size_t from) const {
    const std::vector<std::string> all = fakesdk::calls(sdk);
    return from < all.size()
               ? std::vector<std::string>(all.begin() + static_cast<long>(from), all.end())
               : std::vector<std::string>();
}

size_t CallsFixture::sdkCallCount() const {
    return fakesdk::calls(sdk).size();
}

size_t CallsFixture::posted(const std::string& name) const {
    return static_cast<size_t>(std::count(posted_.begin(), posted_.end(), name));
}

void CallsFixture::tap(const ui::View& view) {
    host->update();
    ASSERT_TRUE(host->tapView(view));
    pump();
}

}  // namespace callstest

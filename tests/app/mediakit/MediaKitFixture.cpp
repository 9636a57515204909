#include "tests/app/mediakit/MediaKitFixture.h"

#include <cstdio>
#include <cstdlib>

#include "platform/media/AudioSession.h"
#include "platform/os/Device.h"
#include "platform/ui/Application.h"

namespace mediakittest {

ClockDriver::ClockDriver(std::shared_ptr<os::ManualClock> clock, os::Duration limit,
                         os::Duration step)
    : state_(std::make_shared<State>(State{std::move(clock), limit, step})) {
    schedule(state_);
}

ClockDriver::~ClockDriver() {
    state_->alive = false;
}

void ClockDriver::schedule(const std::shared_ptr<State>& state) {
    os::RunLoop::main().performWhenIdle([state] {
        if (!state->alive) {
            return;
        }
        if (state->driven >= state->limit) {
            std::fprintf(stderr, "a wait of the main loop did not end within its bound\n");
            std::abort();
        }
        state->clock->advance(state->step);
        state->driven += state->step;
        schedule(state);
    });
}

std::string codeOf(const os::Error& error) {
    return (error.domain() == kZMediaKitErrorDomain ? std::string() : error.domain() + " ") +
           std::to_string(error.code());
}

void Recorder::mediaControllerDidFailWithError(ZMediaController&, const os::Error& error) {
    lines.push_back("failed " + codeOf(error));
}

void Recorder::mediaControllerDidReceiveCall(ZMediaController&,
                                             const std::shared_ptr<ZMediaCall>& call) {
    lines.push_back("received");
    if (adoptIncomingCalls) {
        call->setDelegate(std::shared_ptr<ZMediaCallDelegate>(shared_from_this()));
    }
}

void Recorder::mediaControllerDidCompleteLoginWithCredentials(ZMediaController&,
                                                              const ZMediaLoginCredentials&) {
    lines.push_back("login complete");
}

std::optional<ZMediaLoginCredentials> Recorder::mediaControllerWillCompleteLoginWithCredentials(
    ZMediaController&, const ZMediaLoginCredentials& credentials) {
    challenged = credentials;
    return answer;
}

void Recorder::mediaCallPresentError(ZMediaCall&, const os::Error& error) {
    lines.push_back("error " + codeOf(error));
    errors.push_back(error);
}

void MediaKitFixture::SetUp() {
    OsFixture::SetUp();
    media::audio_session::restore_defaults();
    ui::Application::sharedApplication().reset();
    controller = ZMediaController::sharedController();
    recorder = std::make_shared<Recorder>();
    controller->setDelegate(recorder);
    for (const char* name : {ZMMediaLoginSuccessful, ZMMediaLoginFailed,
                             ZMMediaCallWillStartRinging, ZMMediaCallWillStart, ZMMediaCallDidStart,
                             ZMMediaCallDidEnd, kZMediaLocalVideoStoppedNotification}) {
        observers_.push_back(os::NotificationCenter::defaultCenter().addObserver(
            name, nullptr, [this](const os::Notification& n) {
                posted.push_back({n.name, n.object.get()});
            }));
    }
}

void MediaKitFixture::TearDown() {
    if (sdk != nullptr) {
        for (const std::shared_ptr<ZMediaCall>& call : controller->calls()) {
            if (call->nativeHandle() != nullptr) {
                fakesdk::report_status(sdk, call->nativeHandle(), zmsdk_call_finished);
            }
        }
        settle();
    }
    observers_.clear();
    controller.reset();
    ZMediaController::dispose();
    ui::Application::sharedApplication().reset();
    media::audio_session::restore_defaults();
    os::Device::setInfo(std::nullopt);
    OsFixture::TearDown();
}

tag_service_handle* MediaKitFixture::startSdk() {
    ZMediaLoginCredentials credentials;
    credentials.username = "alice";
    credentials.password = "alice";
    controller->setLoginCredentials(credentials);
    sdk = controller->nativeHandle();
    EXPECT_NE(sdk, nullptr);
    settle();
    return sdk;
}

void MediaKitFixture::settle() {
    ASSERT_TRUE(fakesdk::caught_up(sdk));
    pump();
}

std::shared_ptr<ZMediaCall> MediaKitFixture::placeCall(const std::string& who) {
    std::shared_ptr<ZMediaCall> call =
        controller->startPCToPCCallToUserWithIdentity(ZMediaIdentity::identityWithIdentifier(who));
    EXPECT_NE(call, nullptr);
    if (call != nullptr) {
        call->setDelegate(std::shared_ptr<ZMediaCallDelegate>(recorder));
    }
    return call;
}

std::vector<std::string> MediaKitFixture::callsSince(size_t from) const {
    const std::vector<std::string> all = fakesdk::calls(sdk);
    return from < all.size()
               ? std::vector<std::string>(all.begin() + static_cast<long>(from), all.end())
               : std::vector<std::string>();
}

std::vector<std::string> MediaKitFixture::notificationsOf(
    const std::shared_ptr<ZMediaCall>& call) const {
    std::vector<std::string> names;
    for (const Posted& p : posted) {
        if (p.object == call.get()) {
            names.push_back(p.name);
        }
    }
    return names;
}

}  // namespace mediakittest

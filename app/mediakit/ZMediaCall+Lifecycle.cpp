// The call and the application's life: the notifications every call
// follows (the application leaving and regaining the foreground, the audio
// session's interruptions, the local preview stopping) and what the call
// does on each.

#include "app/mediakit/ZMediaCall.h"
#include "app/mediakit/ZMediaController.h"
#include "app/mediakit/ZMediaRunLoop.h"
#include "platform/os/Log.h"
#include "platform/ui/Application.h"
#include "sdk/include/zmsdk/zmsdk.h"

namespace {

// How often, and for how long each time, the call waits for the SDK to
// confirm the hold it asks for when the application resigns active.
constexpr int kHoldWaits = 9;
constexpr os::Duration kHoldWait = std::chrono::milliseconds(400);

}  // namespace

void ZMediaCall::observeNotifications() {
    struct Entry {
        const char* name;
        void (ZMediaCall::*handler)();
    };
    static const Entry kEntries[] = {
        {kZMediaLocalVideoStoppedNotification, &ZMediaCall::localVideoStopped},
        {ui::ApplicationWillResignActiveNotification, &ZMediaCall::handleWillResignActive},
        {ui::ApplicationDidBecomeActiveNotification, &ZMediaCall::handleDidBecomeActive},
        {ui::ApplicationDidEnterBackgroundNotification, &ZMediaCall::handleDidEnterBackground},
        {ui::ApplicationWillEnterForegroundNotification, &ZMediaCall::handleWillEnterForeground},
        {kAudioSessionInterruptionBegin, &ZMediaCall::handleInterruptionBegin},
        {kAudioSessionInterruptionEnd, &ZMediaCall::handleInterruptionEnd},
    };
    std::weak_ptr<ZMediaCall> weak = weak_from_this();
    for (const Entry& entry : kEntries) {
        const auto handler = entry.handler;
        observers_.push_back(os::NotificationCenter::defaultCenter().addObserver(
            entry.name, nullptr, [weak, handler](const os::Notification&) {
                // Held while the handler runs: it may spin the run loop, and
                // the call may leave the controller's list meanwhile.
                const auto run = [weak, handler] {
                    if (const std::shared_ptr<ZMediaCall> call = weak.lock()) {
                        ((*call).*handler)();
                    }
                };
                if (os::RunLoop::isMainThread()) {
                    run();
                } else {
                    // A notification posted elsewhere is handled on the main thread.
                    os::RunLoop::main().performSoon(run);
                }
            }));
    }
}

void ZMediaCall::handleWillEnterForeground() {
    os::log("handleWillEnterForeground");
}

void ZMediaCall::handleInterruptionBegin() {
    os::log("handleInterruptionBegin");
    sharedInterrupted() = true;
    if (ui::Application::sharedApplication().applicationState() ==
        ui::ApplicationState::Background) {
        hangup();
    }
}

void ZMediaCall::handleInterruptionEnd() {
    os::log("handleInterruptionEnd");
}

void ZMediaCall::handleWillResignActive() {
    os::log("handleWillResignActive");
    if (status_ == kZMediaCallStatusOnHold) {
        os::log("handleWillResignActive call is on hold; nothing to do");
        return;
    }
    pauseVideo();
    if (sharedInterrupted()) {
        if (tag_service_handle* handle = sdk()) {
            zmsdk_hold_call(handle, zmsdkCallHandle_);
        }
        const auto held = [this] { return status_ == kZMediaCallStatusOnHold; };
        for (int i = 0; i < kHoldWaits && !held(); ++i) {
            runCurrentLoopUntil(*this, kZMediaCallStatusKey, kHoldWait, held);
        }
        if (held()) {
            os::log("handleWillResignActive call successfully put on hold");
        }
    }
    if (status_ != kZMediaCallStatusConnected && status_ != kZMediaCallStatusOnHold &&
        status_ != kZMediaCallStatusOnRemoteHold && status_ != kZMediaCallStatusPaused) {
        hangup();
    }
}

void ZMediaCall::handleDidBecomeActive() {
    os::log("handleDidBecomeActive");
    if (sharedInterrupted()) {
        os::log("handleDidBecomeActive interrupt flag is set");
        sharedInterrupted() = false;
        if (status_ == kZMediaCallStatusOnHold) {
            os::log("handleDidBecomeActive resuming call");
            if (tag_service_handle* handle = sdk()) {
                zmsdk_resume_call(handle, zmsdkCallHandle_);
            }
        }
    } else if (status_ == kZMediaCallStatusConnected) {
        os::log("handleDidBecomeActive resumeVideo");
        std::weak_ptr<ZMediaCall> weak = weak_from_this();
        pendingResumeVideo_ =
            os::RunLoop::main().makeTimerAfter(os::Duration::zero(), os::Duration::zero(), [weak] {
                if (const std::shared_ptr<ZMediaCall> call = weak.lock()) {
                    call->resumeVideo();
                }
            });
    }
}

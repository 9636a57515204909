#pragma once
// The media kit over the fake of the SDK's function interface
// (tests/support/FakeSdk.h): the shared controller with a recording
// delegate (of the controller and of its calls), the notifications it
// posts, and the fake SDK it made. settle() waits until the fake has
// delivered everything scripted and the main loop has handled it.
//
// The process clock is the manual clock (OsFixture); the fake's thread
// works in real time, so a wait for it is its barrier (caught_up), never
// a sleep. TearDown reports every remaining call finished, then disposes
// of the controller (which shuts the SDK down).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/mediakit/ZMediaController.h"
#include "platform/os/NotificationCenter.h"
#include "tests/support/FakeSdk.h"
#include "tests/support/OsFixture.h"

namespace mediakittest {

// What the controller and its calls told their delegate, one line each:
// "received", "login complete", "ringing", "connected", "ended",
// "error <domain code>", "failed <code>".
class Recorder : public ZMediaControllerDelegate,
                 public ZMediaCallDelegate,
                 public std::enable_shared_from_this<Recorder> {
  public:
    void mediaControllerDidFailWithError(ZMediaController&, const os::Error& error) override;
    void mediaControllerDidReceiveCall(ZMediaController&,
                                       const std::shared_ptr<ZMediaCall>& call) override;
    void mediaControllerDidCompleteLoginWithCredentials(
        ZMediaController&, const ZMediaLoginCredentials& credentials) override;
    std::optional<ZMediaLoginCredentials> mediaControllerWillCompleteLoginWithCredentials(
        ZMediaController&, const ZMediaLoginCredentials& credentials) override;
    void mediaCallPresentError(ZMediaCall&, const os::Error& error) override;
    void mediaCallEnded(ZMediaCall&) override { lines.push_back("ended"); }
    void mediaCallConnected(ZMediaCall&) override { lines.push_back("connected"); }
    void mediaCallWillStartRinging(ZMediaCall&) override { lines.push_back("ringing"); }

    std::vector<std::string> lines;
    std::vector<os::Error> errors;
    // Given with the challenge; answered with `answer` (nothing: unanswered).
    std::optional<ZMediaLoginCredentials> challenged;
    std::optional<ZMediaLoginCredentials> answer;
    // Incoming calls take this delegate when set.
    bool adoptIncomingCalls = true;
};

// Moves the manual clock on by `step` whenever the main loop finds nothing
// else to do, while it lives: a wait that spins the main loop until a time
// has passed (which only the clock ends) then runs to its end at once, on
// the main thread, in clock time alone. A watchdog too: once `limit` of
// clock time has been driven, the wait is taken to be unbounded and the
// test program ends with a failure rather than hang. Made and destroyed
// around the call that waits (the main loop is never idle meanwhile).
class ClockDriver {
  public:
    ClockDriver(std::shared_ptr<os::ManualClock> clock, os::Duration limit,
                os::Duration step = std::chrono::milliseconds(50));
    ~ClockDriver();
    ClockDriver(const ClockDriver&) = delete;
    ClockDriver& operator=(const ClockDriver&) = delete;

    // The clock time driven so far.
    os::Duration driven() const { return state_->driven; }

  private:
    struct State {
        std::shared_ptr<os::ManualClock> clock;
        os::Duration limit;
        os::Duration step;
        os::Duration driven{0};
        bool alive = true;
    };
    static void schedule(const std::shared_ptr<State>& state);
    std::shared_ptr<State> state_;
};

class MediaKitFixture : public testsupport::OsFixture {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Creates the SDK (a user name given) and returns its handle.
    tag_service_handle* startSdk();
    // Everything scripted is delivered and handled on the main loop.
    void settle();
    // A placed voice call to `who`, with the recorder as its delegate.
    std::shared_ptr<ZMediaCall> placeCall(const std::string& who = "bob");
    // The calls made on the fake since `from` (an index of its record).
    std::vector<std::string> callsSince(size_t from) const;
    size_t callCount() const { return fakesdk::calls(sdk).size(); }
    // The notifications posted (their names), and on which call.
    std::vector<std::string> notificationsOf(const std::shared_ptr<ZMediaCall>& call) const;

    std::shared_ptr<ZMediaController> controller;
    std::shared_ptr<Recorder> recorder;
    tag_service_handle* sdk = nullptr;
    struct Posted {
        std::string name;
        const void* object;
    };
    std::vector<Posted> posted;

  private:
    std::vector<os::ObserverToken> observers_;
};

// A name of the kit's domain and code ("vantorapp.ZMediaKit.ErrorDomain 24"
// written "24").
std::string codeOf(const os::Error& error);

}  // namespace mediakittest

#pragma once
// The fixture of the road tests between SDK handles through the flat
// interface only: users signed in to the network stand-in, each SDK's
// manager on its own thread, each call's machine on its own, the audio of
// the calls on voice engines of their own threads over direct paths on
// loopback (the relay port names a closed port), capturing a tone.
//
//   start(alice_, "alice");            // made, started, signed in
//   void* call = zmsdk_create_call(alice_.handle, &record);
//   ASSERT_TRUE(status(alice_, call, zmsdk_call_established));
//
// Time: the process clock is the manual clock; while a test waits for a
// condition it follows real time, so every timer fires when it would.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/include/zmsdk/zmsdk.h"
#include "tests/sdk/rmc_audio/RmcAudioTestSupport.h"
#include "tests/tools/network/sip/RegistrationFixture.h"

namespace sdkroad {

tag_pod_string pod(const std::string& s);

// What one SDK's client was told, from the SDK's threads.
struct Client {
    struct Report {
        void* session;
        int code;
        int32_t value;  // status, information code, audio event kind, SDK status
        int32_t second;
        std::string text;  // an incoming call's custom data
    };
    mutable std::mutex mutex;
    std::vector<Report> reports;
    std::string challenge;

    static void callback(void* session, int32_t code, void* data, void* context);
    size_t count(void* session, int code, int32_t value) const;
    // The call's statuses, in order.
    std::vector<int32_t> statuses(void* session) const;
    // The handles of the incoming calls, in order.
    std::vector<void*> incoming() const;
    // The custom data of the incoming call `session` ("" when none).
    std::string custom(void* session) const;
    // The place of a report in the order of all, or -1.
    int position(void* session, int code, int32_t value) const;
    // The DTMF keys the call received (audio events of kind 4).
    std::vector<int32_t> keys(void* session) const;
};

struct Sdk {
    tag_service_handle* handle = nullptr;
    Client client;
};

class SdkRoadFixture : public regnet::RegistrationFixture {
  protected:
    // The relay token the stand-in hands out (never to be logged).
    static constexpr const char* kRelayToken = "relay-token-of-the-sdk-calls";

    void SetUp() override;
    // Stops and destroys every SDK started.
    void TearDown() override;

    // Pumps the main loop until `done`, the manual clock following real
    // time meanwhile (60 s of real time at most).
    bool until(const std::function<bool()>& done);
    // The user's SDK made, started and signed in (its sign-in reported).
    void start(Sdk& sdk, const std::string& user);
    bool status(Sdk& sdk, void* call, int s, size_t n = 1);
    bool info(Sdk& sdk, void* call, int code, size_t n = 1);

    std::shared_ptr<rmcatest::fake_devices> devices_ = std::make_shared<rmcatest::fake_devices>();

  private:
    std::vector<Sdk*> started_;
};

}  // namespace sdkroad

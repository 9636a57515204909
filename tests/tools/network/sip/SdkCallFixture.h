#pragma once
// A fixture of SDK stacks that call through the network stand-in in
// process: alice and bob each have an SDK handle, made, started and signed
// in through the flat interface only by SetUp (a test starts more with
// start()), each SDK's manager on its own thread, each call's machine on
// its own. TearDown stops and destroys every SDK started. Their audio
// devices are files:
// they capture a tone of kAliceTone Hz ("<root>/tone.wav") and play out into
// "<root>/played.wav". The relay's port is a closed one unless a
// test starts the stand-in's relay (useRelay before SetUp: over UDP and
// TCP on one port, as the stacks expect it), and the STUN server's port a
// closed one unless a test starts one (useStun), so media takes the direct
// path on loopback.
//
// Time: the process clock is the manual clock; while a test waits for a
// condition it follows real time, so every timer fires when it would. The
// wait sleeps on the main loop, which each report of an SDK wakes.
//
//   class MyTest : public sdkcall::SdkCallFixture {};
//   TEST_F(MyTest, ...) {
//       void* call = dial(alice, "bob");
//       ASSERT_TRUE(status(alice, call, zmsdk_call_proceeding));
//   }

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/media/Wav.h"
#include "sdk/include/zmsdk/zmsdk.h"
#include "tests/tools/network/sip/RegistrationFixture.h"

namespace rmcatest {
class fake_devices;
}
namespace network {
class RelayService;
}
namespace p2ptest {
class CoturnServer;
}

namespace sdkcall {

// What one SDK's client was told, from the SDK's threads.
struct Client {
    struct Report {
        void* session;
        int code;
        int32_t value;     // status, information code, audio event kind, SDK status
        int32_t second;    // the audio event's value, the release reason of a status
        std::string text;  // an incoming call's custom data
    };
    mutable std::mutex mutex;
    std::vector<Report> reports;
    std::string challenge;

    static void callback(void* session, int32_t code, void* data, void* context);
    size_t count(void* session, int code, int32_t value) const;
    // The call's statuses, in order.
    std::vector<int32_t> statuses(void* session) const;
    // The release reason of the call's status `status` (-1: none came).
    int32_t releaseReason(void* session, int32_t status) const;
    // The handles of the incoming calls, in order.
    std::vector<void*> incoming() const;
    // The custom data of the incoming call `session` ("" when none).
    std::string custom(void* session) const;
    // The place of a report in the order of all, or -1.
    int position(void* session, int code, int32_t value) const;
    // The DTMF keys the call received (audio events of kind 4).
    std::vector<int32_t> keys(void* session) const;
    // The call destroyed. The allocator may give a later call the same
    // address: once that call reports, what is asked of the address is
    // that call's; until then, the destroyed one's.
    void destroyed(void* session);
    // A call made at the address: its life starts at report `from` (the
    // count of reports before it was made), whether it reported yet or not.
    void made(void* session, size_t from);
    size_t size() const;
    // Every report let go, and every call's life with them.
    void clear();

  private:
    // Where the address's reports start, under `mutex`.
    size_t lifeStart(void* session) const;
    // An address's last two lives: where the one before began, and where
    // the one after the last destruction begins.
    struct Lives {
        size_t before = 0;
        size_t after = 0;
        bool begun = false;  // the life after has begun, reports or not
    };
    std::map<void*, Lives> lives_;
};

struct Sdk {
    std::string user;
    tag_service_handle* handle = nullptr;
    Client client;
};

class SdkCallFixture : public regnet::RegistrationFixture {
  protected:
    SdkCallFixture();
    ~SdkCallFixture() override;
    void SetUp() override;
    void TearDown() override;

    // Pumps the main loop until `done`, the manual clock following real
    // time meanwhile (60 s of real time at most).
    bool until(const std::function<bool()>& done);
    // The user's SDK made, started and signed in (its sign-in reported).
    void start(Sdk& sdk, const std::string& user);
    bool status(Sdk& sdk, void* call, int s, size_t n = 1);
    bool info(Sdk& sdk, void* call, int code, size_t n = 1);
    // The call's audio: sent and received on the default devices.
    void useDefaultDevices(Sdk& sdk, void* call);
    // A call of `type` from the SDK to `remote`, made (its audio on the
    // default devices) and placed.
    void* place(Sdk& sdk, const std::string& remote, int type);
    // The call offered to the SDK after the `before` it was offered
    // earlier, its audio on the default devices, let in (status 2
    // reported); null (the failure added) when none came.
    void* offered(Sdk& sdk, size_t before = 0);
    // What the output device has played so far (both SDKs play into it).
    media::WavData played() const;
    // The call reaches its status 5, is acknowledged and established.
    void established(Sdk& sdk, void* call);
    // The call ends at the SDK: statuses 10 and 11, then it is destroyed.
    void finished(Sdk& sdk, void* call);

    // Set before SetUp: the stand-in's relay carries the media it is asked
    // to, with a bound of sessions per user other than its own when set.
    bool useRelay = false;
    size_t relaySessionsPerUser = 0;
    std::unique_ptr<network::RelayService> relay;
    // Set before SetUp: a STUN server on 127.0.0.1 answers the stacks.
    bool useStun = false;
    std::unique_ptr<p2ptest::CoturnServer> stun;
    std::shared_ptr<rmcatest::fake_devices> devices;
    Sdk alice;
    Sdk bob;

  private:
    std::vector<Sdk*> started_;
};

tag_pod_string pod(const std::string& s);

inline constexpr const char* kRelayToken = "relay-token-of-the-sdk-calls";
// The tone the microphone file carries.
inline constexpr double kAliceTone = 800;

}  // namespace sdkcall

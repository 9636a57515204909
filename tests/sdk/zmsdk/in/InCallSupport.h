#pragma once
// The fixture of the incoming call's tests: the call service fixture
// (tests/sdk/zmsdk/session/CallServiceFixture.h) over the incoming call's
// service, its call made from the INVITE the test describes. driveTo()
// brings a fresh call into any state of its machine the way a call gets
// there.

#include <memory>
#include <string>
#include <vector>

#include "sdk/zmsdk/in/service.h"
#include "tests/sdk/zmsdk/session/CallServiceFixture.h"

namespace intest {

// The call service fixture's helpers and the events' namespaces.
using namespace calltest;

sts::released released(int code = 0);

// What the INVITE brought.
struct Invite {
    std::string caller = "alice";
    std::string token;  // "Z-Token"
    bool pstn = false;
    std::vector<std::pair<std::string, std::string>> headers;  // "Z-PSTN-Info" items and others
};

class InCallFixture : public calltest::CallServiceFixture<zmsdk::in::service,
                                                          const zmsdk::in::service_create_info> {
  protected:
    // A new call for this INVITE; not yet pumped.
    void make(const Invite& invite = Invite());
    // A fresh call brought into `state`; for play_disconnect the release
    // that leads there is posted, not yet handled.
    void driveTo(const std::string& state, const Invite& invite = Invite());

    // The causes of the refusals the SIP session was asked for.
    std::vector<int> refusals() const;
};

}  // namespace intest

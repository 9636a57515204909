#pragma once
// The fixture of the outgoing call's tests: the call service fixture
// (tests/sdk/zmsdk/session/CallServiceFixture.h) over the outgoing call's
// service, its call made to the kind of number the test names. driveTo()
// brings a fresh call into any state of its machine the way a call gets
// there.

#include <memory>
#include <string>
#include <vector>

#include "sdk/zmsdk/out/service.h"
#include "tests/sdk/zmsdk/session/CallServiceFixture.h"

namespace outtest {

// The call service fixture's helpers and the events' namespaces.
using namespace calltest;

streg::login_ok signedIn();

class OutCallFixture
    : public calltest::CallServiceFixture<zmsdk::out::service, zmsdk::out::service_create_info> {
  protected:
    // A new call to `toKind` (0 phone, 1 user, 2 conference); not yet pumped.
    void make(int toKind = 1, bool signedIn = false, const std::string& did = "");
    // A fresh call brought into `state`; for play_disconnect the hang-up
    // that leads there is posted, not yet handled.
    void driveTo(const std::string& state);
};

}  // namespace outtest

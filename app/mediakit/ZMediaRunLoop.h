#pragma once
// Spinning the current run loop while waiting for a state that reports
// arrive to make (a hold confirmed, the calls all finished): the loop runs
// for up to a time of the shared clock and returns early once the state
// holds after a change of the observed key.

#include <functional>
#include <string>

#include "platform/os/Clock.h"

namespace os {
class Observable;
}

// Runs the current loop for up to `limit`, or until `done` holds after a
// change of `key` of `object` (at once when it holds already). Returns
// `done` at the end.
bool runCurrentLoopUntil(os::Observable& object, const std::string& key, os::Duration limit,
                         const std::function<bool()>& done);

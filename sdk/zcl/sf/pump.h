#pragma once
// One pass of a hand-pumped service machine on the calling thread: the
// start state is entered first when the machine has none (and has not
// ended), then everything queued is handled (transit()). An exception out
// of the pass is logged at error level as "<failure>: <what>" under
// `module` and `context`, and the pass goes on. False once the machine has
// ended.

#include <exception>

#include "sdk/zcl/log/zlog.h"

namespace zcl {
namespace sf {

template <class Machine>
bool pump_machine(Machine& machine, const char* module, const char* context, const char* failure) {
    if (!machine.has_current_node() && !machine.has_ended()) {
        machine.enter_start_state();
    }
    for (;;) {
        try {
            return machine.transit();
        } catch (const std::exception& e) {
            zlog_error(module, context, "%s: %s", failure, e.what());
        }
    }
}

}  // namespace sf
}  // namespace zcl

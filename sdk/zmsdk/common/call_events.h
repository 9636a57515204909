#pragma once
// The internal events a call machine posts to itself or has its timers
// post: the end of the sign-in wait, and the failure of one of its own
// actions (what the release road reports as release_action_error).

#include <string>

#include "sdk/zmsdk/common/event_catalogue.h"

namespace zmsdk {
namespace fsm {
namespace event {

struct verify_login_timeout : catalogued<family::internal, "verify_login_timeout"> {};

struct action_error : catalogued<family::internal, "action_error"> {
    // The codes the call machines give.
    static constexpr int handler_failed = 1;  // an in-state handler threw
    static constexpr int entry_failed = 2;    // an entry action threw

    explicit action_error(int code) : code(code) {}
    // A handler's failure: the exception's text (logged, not carried).
    explicit action_error(const char* /*what*/) : code(handler_failed) {}
    int code;
};

}  // namespace event
}  // namespace fsm
}  // namespace zmsdk

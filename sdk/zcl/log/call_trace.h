#pragma once
// The steps of a call's set-up, each one marked where it happens: a debug
// line of the SDK's log, "call step <name> <call> at <microseconds> us",
// the time read from the steady clock (monotonic, shared by every thread
// of the process), and a report to the one observer a benchmark or test
// has set. Grep a log for "call step " to follow a call's road.
//
// Steps that happen at both ends of a call (the first RTP received, the
// connect acknowledgement) carry the same name at each. `call` is whatever
// identifies the call where the step is marked (null where nothing does).
//
// While neither the debug log nor an observer is on, a step costs two
// relaxed atomic loads and writes nothing.
//
//   zcl::call_trace::step("invite-sent", this);

#include <cstdint>

namespace zcl::call_trace {

// What is told of every step, on the thread that marks it; `report` must
// not block.
struct observer {
    void (*report)(const char* step, const void* call, int64_t steady_us, void* context);
    void* context;
};

// Sets the observer (null removes it). The caller keeps it alive until it
// has removed it and no step is marked any more (a step marked while the
// observer changes may still reach the one before).
void set_observer(const observer* to);

// Marks a step now. `name` is a string literal (it is kept, not copied).
void step(const char* name, const void* call = nullptr);

}  // namespace zcl::call_trace

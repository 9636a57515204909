#pragma once
// A wait for signalling services to catch up with the manual clock, on
// events rather than on guesses: after the test moves the clock, timers of
// the main loop post to the services' machines, the machines send
// requests through their protocol services, and the answers come back the
// same way, each on threads of their own.
//
// caught_up() turns rounds until two in a row are quiet. A round pumps the
// main loop, then posts a barrier (zcl::smx::post_barrier)
// through the queue of every upper service (registrations, call
// sessions) and waits until all have passed, then the same through every
// protocol service, whose machine notes, as it takes its barrier, whether
// its stack runs a timer (every transaction that awaits an answer does),
// the bytes its connection has not yet written, and the SIP messages it
// has sent and received so far. A round is quiet when the main loop ran
// nothing, no transaction awaits anything, nothing is
// waiting to be written, and every protocol service saw the same messages
// as in the round before. A message a protocol service received is
// handed to the upper service through its own queue first; two quiet
// rounds in a row make sure that it has been handled above, and that
// whatever that handling sent shows up as a message.
//
//   advance(std::chrono::seconds(1));
//   ASSERT_TRUE(prototest::caught_up({reg}, {protocol}, [this] { return pump(); }));
//
// With Requests::mayStayOpen a round need not find every request answered
// (a test whose server leaves some unanswered checks its server instead).
// `traffic`, where given, tells how many bytes the test's own server has
// written to each protocol service so far and read from it (in the order
// of `protocols`, as ServerTraffic): a round is not quiet while the
// connection of one of them has handed its service fewer bytes than were
// written to it, or has written more than the server read, as a message
// still on its way changes nothing in the views above. The server counts
// what it read once it has passed it on.
//
// The pump runs on the calling thread (the main loop's); the barriers'
// waits are bounded in real time (10 s in all): false after that.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "sdk/include/zcl/service_handle.h"

namespace prototest {

enum class Requests { answered, mayStayOpen };

// Bytes a test's server has exchanged with one protocol service's
// connection.
struct ServerTraffic {
    uint64_t written = 0;  // to the service
    uint64_t read = 0;     // from it, passed on
};

[[nodiscard]] bool caught_up(const std::vector<tag_service_handle*>& upper,
                             const std::vector<tag_service_handle*>& protocols,
                             const std::function<size_t()>& pump,
                             Requests requests = Requests::answered,
                             const std::function<std::vector<ServerTraffic>()>& traffic = {});

}  // namespace prototest

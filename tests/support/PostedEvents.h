#pragma once
// What a test takes off a machine's event queue, as that machine's owner
// would: testsupport::Posted holds one event with its holder and reads it
// as the event it must be (a failure added when its id is another's);
// drain() takes every event the queue holds, in order.
//
//   for (const testsupport::Posted& p : testsupport::drain(queue)) {
//       if (p.id == ev::sts::released::id) { p.as<ev::sts::released>().code ... }
//   }

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/zcl/smx/event.h"
#include "sdk/zcl/smx/event_queue.h"

namespace testsupport {

// One posted event, taken off the queue.
struct Posted {
    int id = 0;
    std::unique_ptr<zcl::smx::detail::event_holder_base> holder;
    template <class E>
    const E& as() const {
        EXPECT_EQ(id, E::id);
        return *static_cast<const E*>(holder->event);
    }
};

inline std::vector<Posted> drain(zcl::smx::event_queue& queue) {
    std::vector<Posted> out;
    while (auto* h = queue.pop()) {
        out.push_back(Posted{h->id, std::unique_ptr<zcl::smx::detail::event_holder_base>(h)});
    }
    return out;
}

}  // namespace testsupport

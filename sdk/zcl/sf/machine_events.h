#pragma once
// The bases of a machine's own events. Names gives the module and context
// under which every event of the machine logs "firing event: <name>" when
// it is made (static members `module` and `context`):
//
//   struct names { static constexpr const char* module = "rmc_x", *context = "rmcx"; };
//   template <int Id> using plain = zcl::sf::machine_event::plain<names, Id>;
//   struct start : plain<2> { start() : plain("start") {} };

#include "sdk/zcl/sf/complete_event.h"
#include "sdk/zcl/smx/event.h"

namespace zcl {
namespace sf {
namespace machine_event {

template <class Names>
struct base : zcl::smx::event {
    explicit base(const char* name) : zcl::smx::event(Names::module, Names::context, name) {}
};

template <class Names, int Id>
struct plain : base<Names> {
    static constexpr int id = Id;
    using base<Names>::base;
};

// A request whose poster may wait on its completion.
template <class Names, int Id>
struct waited : base<Names>, zcl::sf::synch_event {
    static constexpr int id = Id;
    using base<Names>::base;
};

}  // namespace machine_event
}  // namespace sf
}  // namespace zcl

#pragma once
// zmsdk::conf::service: the service of one conference
// (zmsdk_call_type_conference). It owns the conference's queue, its context
// (conf::system, with the leg and the mixer) and its machine (fsm.h), which
// runs on a thread of its own when the creation record's priority is
// non-zero, else only when pumped; the mixer runs the same way. The manager
// compares an incoming call's conference id with conference_id() to find
// the conference it joins.
//
//   conf::service conf(info);          // the leg made, the mixer started
//   session->set_service(...);         // the conference session registers its callback
//   conf.start();                      // api::start: zmsdk_call_connecting, the leg started
//   conf.get_queue().post(api::initiate_outgoing_session(session));
//   ...
//   conf.stop();                       // api::stop; returns once the conference is final
//
// stop() returns false at once when called again; the destructor stops
// the conference first. A service whose validity tag is wrong refuses
// every request (logged "the service is corrupted"). The stop and the
// registrations are session/call_service.h's.
//
// Threads: construction, start, stop, the registrations and destruction on
// the owner's thread, never on the conference's own; posting from any.

#include <memory>
#include <string>

#include "sdk/zcl/smx/state_machine_th.h"
#include "sdk/zmsdk/conf/fsm.h"
#include "sdk/zmsdk/conf/system.h"
#include "sdk/zmsdk/session/call_service.h"

namespace zmsdk {
namespace conf {

using machine = zcl::smx::state_machine_th<system, fsm::start, zcl::smx::propagate_exception_proc,
                                           zcl::smx::ignore_unexpected_events>;

class service final : public call_service<system, fsm::start, machine> {
  public:
    // Throws what making the leg throws (its SIP session cannot be made).
    explicit service(std::shared_ptr<service_create_info> info, leg_maker legs = leg_maker());
    ~service() override;

    // Posts api::start; false (nothing posted) for a corrupted service.
    bool start();
    const std::string& conference_id() const { return conference_id_; }

  private:
    std::string conference_id_;
};

}  // namespace conf
}  // namespace zmsdk

#pragma once
// zmsdk::conf::service_create_info: the creation record of one conference,
// as the SDK manager builds it: the record of an outgoing call (the
// conference's leg calls its to end point with it) and the conference id,
// the text an incoming call must name to be joined to this conference.
//
//   auto info = std::make_shared<conf::service_create_info>(1, protocol, settings, address, nat);
//   info->to_number = "bob"; ... info->conference_id = id;
//   std::shared_ptr<out::service_create_info> leg = info->leg_info();   // no conference id
//
// Threads: built on the manager's thread, then read on the conference's.

#include <memory>
#include <string>

#include "sdk/zmsdk/common/session_create_info.h"

namespace zmsdk {

namespace out {
class service_create_info;
}

namespace conf {

class service_create_info final : public session_create_info {
  public:
    service_create_info(tag_pod_thread_priority priority, tag_service_handle* protocol,
                        const zmsdk::settings& settings, std::string local_address,
                        P2PCENatType_ nat_type);

    std::string get_from_number() const override { return from_number; }
    // The from number when the caller is a user (kind non-zero) without a
    // display name.
    std::string get_from_display_name() const override;
    std::string get_to_number() const override { return to_number; }
    std::string get_to_display_name() const override { return to_display_name; }

    // The leg's record: a copy of this one (direction outgoing) without
    // the conference id.
    std::shared_ptr<out::service_create_info> leg_info() const;

    int from_kind = 0;
    std::string from_number;
    std::string from_display_name;
    std::string did;
    int to_kind = 2;  // a conference
    std::string to_number;
    std::string to_display_name;
    std::string custom_data;
    // Whether the make-call starts the leg's call at once (the manager sets
    // it for every conference).
    bool signed_in = false;
    std::string conference_id;
};

}  // namespace conf
}  // namespace zmsdk

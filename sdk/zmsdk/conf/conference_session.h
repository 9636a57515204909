#pragma once
// zmsdk::conference_session: the session object of a conference (kind 2)
// over its zmsdk::conf::service. zmsdk_create_call makes one for call type
// 3 and hands it to the manager, which attaches the conference's service
// (registering the session's callback), enters it in its table and starts
// it. A conference is never a PSTN session; its conference id is the
// service's, the text an incoming call must name to join it.
//
// Threads: the manager's (session_base.h).

#include <string>

#include "sdk/zmsdk/session_objects/session.h"

namespace zmsdk {

namespace conf {
class service;
}

template <>
struct session_traits<conf::service> {
    static constexpr int kind = session_base::conference;
    static bool is_pstn(conf::service&) { return false; }
    static void* system_pointer(conf::service& s);
};

class conference_session final : public session<conf::service> {
  public:
    std::string get_conference_id() const override;
};

}  // namespace zmsdk

#pragma once
// The events of a component's machine (ids 0 and 1 are the framework's
// register_callback and unregister_callback; 7 is not used). Each logs
// "firing event: <name>" when it is made. stop is posted at the front of
// the queue, everything else at the back.

#include <string>

#include "sdk/p2p/P2PCETypes.h"
#include "sdk/rm_network/names.h"
#include "sdk/rm_network/records.h"
#include "sdk/zcl/sf/complete_event.h"
#include "sdk/zcl/sf/machine_events.h"
#include "sdk/zcl/smx/event.h"

namespace rm_network {
namespace fsm {
namespace event {

struct names {
    static constexpr const char* module = kModule;
    static constexpr const char* context = kContext;
};
using base = zcl::sf::machine_event::base<names>;
template <int Id>
using plain = zcl::sf::machine_event::plain<names, Id>;

// An event that carries a text (empty for the handler's results).
template <int Id>
struct with_text : base {
    static constexpr int id = Id;
    with_text(const char* name, std::string text) : base(name), text(std::move(text)) {}
    std::string text;
};

struct start : plain<2> {
    start() : plain("start") {}
};
struct stop : plain<3> {
    stop() : plain("stop") {}
};
struct build_channel : plain<4> {
    build_channel(unsigned timeout, bool remote_ice)
        : plain("build_channel"), timeout(timeout), remote_ice(remote_ice) {}
    unsigned timeout;
    bool remote_ice;
};
// The whole list; its first `early` channels are those build_channel_early
// gave (0: none was given, or its channels are not this list's first).
struct build_channel_ok : plain<5> {
    explicit build_channel_ok(P2PCEChannelList list, size_t early = 0)
        : plain("build_channel_ok"), list(std::move(list)), early(early) {}
    P2PCEChannelList list;
    size_t early;
};
struct build_channel_fail : plain<6> {
    build_channel_fail(unsigned code, std::string reason)
        : plain("build_channel_fail"), code(code), reason(std::move(reason)) {}
    unsigned code;
    std::string reason;
};
struct detect_ok : with_text<8> {
    explicit detect_ok(P2PCEConnectInfoList candidates)
        : with_text("detect_ok", std::string()), candidates(std::move(candidates)) {}
    P2PCEConnectInfoList candidates;
};
struct detect_fail : with_text<9> {
    detect_fail() : with_text("detect_fail", std::string()) {}
};
struct connect : plain<10> {
    connect(unsigned timeout, int context, comp_info remote)
        : plain("connect"), timeout(timeout), context(context), remote(std::move(remote)) {}
    unsigned timeout;
    int context;
    comp_info remote;
};
struct connect_ok : with_text<11> {
    connect_ok() : with_text("connect_ok", std::string()) {}
};
struct connect_fail : plain<12> {
    connect_fail(std::string reason, int code)
        : plain("connect_fail"), reason(std::move(reason)), code(code) {}
    std::string reason;
    int code;
};
struct change_conn_mode : base, zcl::sf::synch_event {
    static constexpr int id = 13;
    explicit change_conn_mode(int mode) : base("change_conn_mode"), mode(mode) {}
    int mode;
};
struct ka_timer : plain<14> {
    ka_timer() : plain("ka_timer") {}
};
// The first channels of the list, known while the relay stage goes on: the
// local and STUN channels, which find their candidates meanwhile.
struct build_channel_early : plain<16> {
    explicit build_channel_early(P2PCEChannelList list)
        : plain("build_channel_early"), list(std::move(list)) {}
    P2PCEChannelList list;
};
// The wait of a request for the candidates for a relay not yet known ran out.
struct relay_wait_over : plain<15> {
    relay_wait_over() : plain("relay_wait_over") {}
};

}  // namespace event
}  // namespace fsm
}  // namespace rm_network

#pragma once
// The SUBSCRIBE/NOTIFY client of the protocol service. A subscription is
// one event package with an expiry; its opaque handle (what create gives)
// names a subscription object owned here until destroy.
//
//   create       builds the first SUBSCRIBE (nothing is sent)
//   subscribe    sends a SUBSCRIBE; its first 2xx (202 included) raises
//                code 8, a failure code 9, provisional answers nothing
//   (refresh)    before the accepted expiry runs out the subscription is
//                renewed by itself; a refused renewal raises code 9
//   NOTIFY       of a known subscription: answered 200, then code 10 with
//                its custom parameters; of an unknown one: answered 481
//   unsubscribe  sends the SUBSCRIBE with Expires 0, forgets the
//                subscription (later NOTIFYs are answered 481) and raises
//                code 11
//   destroy      forgets and frees the subscription
//
// Every SUBSCRIBE after the first is a new transaction in the dialog of the
// first: the same Call-ID and From tag, the To tag of the dialog (from the
// first 2xx, or from a NOTIFY that came before it), the next CSeq and a new
// branch. A handle that names no subscription of this utility (freed, or
// never made here) is refused and logged, never read.
//
// Everything runs on the protocol service's thread; the refresh timers
// fire on the main run loop and only post.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/os/Clock.h"
#include "sdk/include/zcl/service_handle.h"
#include "sdk/st_protocol/records.h"
#include "sdk/st_protocol/runloop.h"
#include "sdk/zcl/sys/timer.h"

namespace st_protocol {
class service;
}

class st_protocol_rsip_sub_utl : public st_protocol_rsip_runloop_cb {
  public:
    struct settings {
        // A subscription is renewed this long before it would expire, or
        // at half its lifetime when that is shorter.
        os::Duration refresh_margin = std::chrono::seconds(60);
    };

    struct subscription;

    st_protocol_rsip_sub_utl(st_protocol_rsip_runloop* runloop, st_protocol::service* service,
                             settings s);
    ~st_protocol_rsip_sub_utl() override;

    // Refused (null in `out`) for an empty package or a null handle.
    void create(tag_service_handle* handle, const st_protocol::subscribe_params& params,
                void** out);
    bool subscribe(tag_service_handle* handle, void* subscription);
    bool unsubscribe(tag_service_handle* handle, void* subscription);
    void destroy(tag_service_handle* handle, void* subscription);

    // Reads an answer or a NOTIFY. Owns the message.
    void process_cb(sip::Message* message, zcl::sf::service* service) override;

    // The SUBSCRIBE a subscription sends next (tests, diagnostics); null for
    // an unknown handle.
    const sip::Message* message_of(void* subscription) const;
    // The delay of the refresh for an accepted expiry.
    os::Duration refresh_delay(uint32_t expires) const;

  private:
    subscription* live(void* handle) const;
    subscription* matched(const sip::Message& message) const;
    void send_subscribe(subscription& s, uint32_t expires);
    void arm_refresh(subscription& s, uint32_t expires);
    void refresh(uint64_t id);
    void forget(subscription& s);
    static void refresh_timer(void* context);

    // Both keyed by the SUBSCRIBE's Call-ID.
    std::map<std::string, tag_service_handle*> handles_;
    std::map<std::string, subscription*> messages_;
    std::map<subscription*, std::unique_ptr<subscription>> owned_;
    st_protocol::service* service_;
    st_protocol_rsip_runloop* runloop_;
    settings settings_;
    uint64_t next_id_ = 1;
};

#pragma once
// What the mixer's and the conference's tests share: incoming calls over
// the scripted SIP session service (their machines pumped, priority 0, or
// on threads of their own), what the mixer posted to a call's queue read
// back in order, and a record of the owner's callback codes.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/zmsdk/common/api_events.h"
#include "sdk/zmsdk/common/api_requests.h"
#include "sdk/zmsdk/common/events.h"
#include "sdk/zmsdk/in/service.h"
#include "tests/support/ScriptedSessionService.h"
#include "tests/support/ScriptedStreams.h"

namespace jointest {

namespace ev = zmsdk::fsm::event;
namespace api = zmsdk::fsm::event::api;

// An incoming call's record: carol calls alice with an audio offer; its
// invitation named `relay` ("Z-Server-Info").
inline std::shared_ptr<zmsdk::in::service_create_info> record(const std::string& relay,
                                                              tag_pod_thread_priority priority) {
    zmsdk::remote_from_point from;
    from.kind = 1;
    from.number = "carol";
    from.display_name = "Carol";
    zmsdk::remote_to_point to;
    to.number = "alice";
    to.display_name = "Alice";
    zmsdk::media_connection_info audio(st_media_audio);
    audio.mode = st_media_sendrecv;
    audio.address = "127.0.0.1";
    audio.port = 5000;
    zmsdk::media_connection_list offer;
    offer.add(audio);
    static int sip_session = 0;
    return std::make_shared<zmsdk::in::service_create_info>(
        nullptr, priority, from, to, &sip_session, offer, rmp::custom_params(), "", relay,
        "Zelvo Voice, 2.0", false, false, 0);
}

// The calls of a test, over one scripted SIP session service.
class Calls {
  public:
    std::shared_ptr<zmsdk::in::service> make(const std::string& relay = std::string(),
                                             tag_pod_thread_priority priority = 0) {
        return std::make_shared<zmsdk::in::service>(record(relay, priority), sip_.functions(),
                                                    &maker_);
    }

  private:
    testsupport::ScriptedSessionService sip_;
    testsupport::ScriptedStreamMaker maker_;
};

// One event the mixer posted to a call, as the call's queue held it.
struct Posted {
    int id;
    std::string relay;                       // update_settings: the relay server
    zmsdk::session_base* session = nullptr;  // connect_ack
    bool flag = true;                        // connect_ack
};

// Takes out of the call's queue, in order, what the mixer posts to
// calls (anything the call's machine queued for itself is left out).
inline std::vector<Posted> drain(zmsdk::in::service& call) {
    std::vector<Posted> out;
    while (zcl::smx::detail::event_holder_base* holder = call.get_queue().pop()) {
        Posted p{holder->id};
        if (holder->id == ev::update_settings::id) {
            p.relay = static_cast<const ev::update_settings*>(holder->event)->settings.CsTurnServer;
        } else if (holder->id == api::connect_ack::id) {
            const auto* ack = static_cast<const api::connect_ack*>(holder->event);
            p.session = ack->session;
            p.flag = ack->flag;
        }
        const int kinds[] = {ev::update_settings::id,  api::set_media::id,
                             api::update_media::id,    api::incoming_ack::id,
                             api::accept_incoming::id, api::connect_ack::id};
        for (const int kind : kinds) {
            if (holder->id == kind) {
                out.push_back(p);
            }
        }
        holder->drop();
        delete holder;
    }
    return out;
}

inline std::vector<int> ids(const std::vector<Posted>& posted) {
    std::vector<int> out;
    for (const Posted& p : posted) {
        out.push_back(p.id);
    }
    return out;
}

// The codes of an owner's callback, from any thread.
class Codes {
  public:
    static void callback(int code, void*, void* context) {
        auto* self = static_cast<Codes*>(context);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->codes_.push_back(code);
    }
    std::vector<int> all() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return codes_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<int> codes_;
};

}  // namespace jointest

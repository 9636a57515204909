#pragma once
// The steps of a channel's graph that the audio and the video media
// control share, over the pins it holds in lists and single slots of
// std::unique_ptr (pin_core.h) and its system (signal). Every line is
// logged under the caller's module and function.
//
//   pin::pin_root* system::find_pin(tag_pin_dummy* handle) const {
//       pin::pin_root* p = pin::pin_root::from_handle(handle);
//       return rmc::holds(p, rtp_output_, captures_) ? p : nullptr;
//   }
//
// Threads: the channel's machine thread, but for deliver_packet (the
// receiving thread).

#include <exception>
#include <memory>
#include <utility>

#include "sdk/include/rmc_audio/rmc_types.h"
#include "sdk/rmc_audio/pin_core.h"
#include "sdk/zcl/log/zlog.h"

namespace rmc {

// Whether the pin `p` (not null) is held in one of the lists or slots given.
template <class... Held>
bool holds(const pin_core* p, const Held&... held) {
    auto in = [p](const auto& h) {
        if constexpr (requires { h.get(); }) {
            return static_cast<const pin_core*>(h.get()) == p;
        } else {
            for (const auto& item : h) {
                if (static_cast<const pin_core*>(item.get()) == p) {
                    return true;
                }
            }
            return false;
        }
    };
    return p != nullptr && (in(held) || ...);
}

// Takes the pin `p` out of whichever of the lists and slots given holds it
// and gives it to `dispose` (a slot in place, a list's pin moved out of the
// list first); false, nothing done, when none holds it.
template <class Dispose, class... Held>
bool release_held(const pin_core* p, Dispose&& dispose, Held&... held) {
    auto from = [&](auto& h) {
        if constexpr (requires { h.get(); }) {
            if (static_cast<const pin_core*>(h.get()) != p) {
                return false;
            }
            dispose(h);
            return true;
        } else {
            for (auto it = h.begin(); it != h.end(); ++it) {
                if (static_cast<const pin_core*>(it->get()) == p) {
                    auto owned = std::move(*it);
                    h.erase(it);
                    dispose(owned);
                    return true;
                }
            }
            return false;
        }
    };
    return p != nullptr && (from(held) || ...);
}

// Every pin of the lists and slots given to `dispose`, in the order given
// (a list's last first).
template <class Dispose, class... Held>
void release_every(Dispose&& dispose, Held&... held) {
    auto all = [&](auto& h) {
        if constexpr (requires { h.get(); }) {
            dispose(h);
        } else {
            while (!h.empty()) {
                auto owned = std::move(h.back());
                h.pop_back();
                dispose(owned);
            }
        }
    };
    (all(held), ...);
}

// A slot of which there is at most one: true (logged "<kind> pin already
// exists") when it is taken, so that a second pin is refused.
template <class P>
bool refuse_second(const std::unique_ptr<P>& existing, const char* module, const char* function,
                   const char* kind) {
    if (existing) {
        zlog_error(module, function, "%s pin already exists", kind);
        return true;
    }
    return false;
}

// Lets a pin go: retired (pin_core.h), then destroyed; nothing for an empty
// slot. Never throws.
template <class P>
void dispose(std::unique_ptr<P>& p, const char* module, const char* function) noexcept {
    if (!p) {
        return;
    }
    retire(p.get(), module, function);
    try {
        p.reset();
    } catch (const std::exception& e) {
        zlog_error(module, function, "%s", e.what());
    }
}

// Starts the pin and tells the channel's client: code `started` with the
// pin's Head {type, handle}, or code `failed` with the Error {head,
// result of start()}.
template <class Head, class Error, class System>
void start_and_report(System* s, pin_core* p, int started, int failed) {
    const int result = p->start();
    if (result == rmc_error_none) {
        Head e{p->type(), p->handle()};
        s->signal(started, &e);
    } else {
        Error e{{p->type(), p->handle()}, result};
        s->signal(failed, &e);
    }
}

// The receive codecs of the graph's RTP input pin behind `handle`; false
// (logged) for a handle of no such pin.
template <class RtpInput, class System, class List>
bool update_recv_codec(const System* s, const List* list, tag_pin_dummy* handle, const char* module,
                       const char* function) {
    auto* p = s->find_pin(handle);
    if (p == nullptr || p->type() != rmc_pin_rtp_input) {
        zlog_error(module, function, "%s", "not an RTP input pin of the channel");
        return false;
    }
    return static_cast<RtpInput*>(p)->update_recv_codec(list);
}

// A received packet for the transport input pin `p` (receiving_pins):
// OnRTP(packet, extra...) of an RTP input pin, OnRTCP(packet) of an RTCP
// one; false for no packet or a pin that is not entered.
template <class RtpInput, class RtcpInput, class... Extra>
bool deliver_packet(pin_core* p, const rmc_data* packet, Extra... extra) {
    if (packet == nullptr) {
        return false;
    }
    return receiving_pins::deliver(p, [&](pin_core* in) {
        if (in->type() == rmc_pin_rtp_input) {
            static_cast<RtpInput*>(in)->OnRTP(packet, extra...);
        } else {
            static_cast<RtcpInput*>(in)->OnRTCP(packet);
        }
    });
}

}  // namespace rmc

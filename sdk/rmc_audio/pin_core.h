#pragma once
// The part of a pin that the audio and video media controls share
// (rmc::pin_core): its kind, its handle, the start and stop contract and
// the pin's own callbacks.
//
//   start()  throws "::start pin has not been stopped, type=[%d]" on a
//            started pin; otherwise runs start_me() and is started exactly
//            when that returned 0.
//   stop()   runs stop_me() (also on a pin that is not started, after the
//            component's error line) and is stopped exactly when that
//            returned true ("::stop failed type=[%d]" otherwise).
//
// Threads: start, stop and destruction on the channel's machine thread. The
// callbacks are a locked list (zcl::callback_list): changed on the machine
// thread while engine threads call them. `started` is atomic, as the input
// pins read it on the receiving thread.

#include <atomic>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>

#include "sdk/include/rmc_audio/rmc_types.h"
#include "sdk/include/zcl/service.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/sf/callback_list.h"

namespace rmc {

// What a component logs and throws under.
struct pin_texts {
    const char* module;
    const char* context;
    // The error line of a stop of a pin that is not started (with the type).
    const char* not_started;
};

class pin_core {
  public:
    pin_core(rmc_pin_type type, const pin_texts& texts);
    virtual ~pin_core();
    pin_core(const pin_core&) = delete;
    pin_core& operator=(const pin_core&) = delete;

    [[nodiscard]] int start();
    bool stop();

    rmc_pin_type type() const { return type_; }
    bool started() const { return started_; }
    tag_pin_dummy* handle() { return reinterpret_cast<tag_pin_dummy*>(this); }

    // The pin's event receivers.
    void* add_callback(tag_service_callback function, void* context);
    void remove_callback(void* handle);
    // Calls each with (code, data, its context); false when none is registered.
    bool call_callbacks(int code, void* data);

  protected:
    virtual int start_me() = 0;
    virtual bool stop_me() = 0;

  private:
    rmc_pin_type type_;
    pin_texts texts_;
    zcl::callback_list<tag_service_callback> callbacks_;
    std::atomic<bool> started_{false};
};

// The transport input pins that a receiving thread may reach (process-wide):
// a pin is entered once it is made and withdrawn before it goes; the
// withdrawal waits for a delivery under way.
class receiving_pins {
  public:
    static void enter(pin_core* pin);
    static void withdraw(pin_core* pin);
    // Runs `deliver(pin)` under the registry's shared lock when the pin is
    // entered; false (nothing run) otherwise.
    template <class F>
    static bool deliver(pin_core* pin, F&& deliver) {
        registry& r = get();
        std::shared_lock<std::shared_mutex> lock(r.mutex);
        if (pin == nullptr || r.pins.count(pin) == 0) {
            return false;
        }
        deliver(pin);
        return true;
    }

  private:
    struct registry {
        std::shared_mutex mutex;
        std::unordered_set<pin_core*> pins;
    };
    static registry& get();
};

// What a channel does with a pin before it lets the pin go: a transport
// input pin is withdrawn from the receiving pins (waiting for a delivery
// under way) and a started pin is stopped; a failed stop is logged under
// `module` and `function`.
inline void retire(pin_core* p, const char* module, const char* function) noexcept {
    if (p->type() == rmc_pin_rtp_input || p->type() == rmc_pin_rtcp_input) {
        receiving_pins::withdraw(p);
    }
    try {
        if (p->started()) {
            (void)p->stop();
        }
    } catch (const std::exception& e) {
        zlog_error(module, function, "%s", e.what());
    }
}

}  // namespace rmc

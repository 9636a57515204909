#pragma once
// rmc::pin_wrapper: the object form of one pin of a media-control channel
// (audio or video: both controls share the pin functions' shapes). The
// derived wrapper makes the pin; the base registers a callback on the
// channel, keeps of the channel's events only those of its own pin and
// hands them to its owner's callback, starts the pin on request and, when
// destroyed, stops it (if started), unregisters the callback and releases
// the pin, in that order.
//
//   class render : public rmc::pin_wrapper {
//     public:
//       render(channel& c, callback owner, const rmc_audio_rendering_pin_info& info)
//           : pin_wrapper(c.handle, c.functions->pins, "render", std::move(owner)) {
//           create(rmc_audio_create_rendering_pin(c.handle, &info),
//                  "rmc_audio_create_rendering_pin");
//       }
//   };
//
// Failures are std::runtime_error texts naming the wrapper and the step:
// "<role>: unable to create <function>", "<role>: unable to register
// callback" (the pin just made is released first), "<role>: unable to
// start". A wrapper whose constructor throws leaves nothing behind.
//
// Threads: construction, start and destruction on the owner's thread; the
// event entry on whatever thread the media control signals on, where it
// only calls the owner's callback. The control may call the entry on its
// thread as soon as create() has registered it, so create() is the last
// step of the most derived (final) class's constructor, or comes after
// construction (an init()): called from a base class's constructor, the
// entry would reach the object while its derived part is still built.
// The control's unregistration waits until no callback runs, so none
// reaches a destroyed wrapper. Nothing that the owner's callback throws
// leaves the entry.

#include <cstdint>
#include <functional>

#include "sdk/include/rmc_audio/rmc_types.h"
#include "sdk/include/zcl/service.h"

namespace rmc {

// The head of every pin event's payload (not of rmc_event_channel_error, a
// channel error that carries one int32_t).
struct pin_event_head {
    int32_t type;
    tag_pin_dummy* pin;
};

// The pin functions of a media control, as a table so that a test can put
// a double in their place.
struct pin_functions {
    tag_service_callback_handle* (*register_callback)(tag_service_handle* h,
                                                      tag_service_callback function,
                                                      void* context) = nullptr;
    bool (*unregister_callback)(tag_service_handle* h,
                                tag_service_callback_handle* callback) = nullptr;
    bool (*pin_start)(tag_service_handle* h, tag_pin_dummy* pin) = nullptr;
    bool (*pin_stop)(tag_service_handle* h, tag_pin_dummy* pin) = nullptr;
    bool (*release_pin)(tag_service_handle* h, tag_pin_dummy* pin) = nullptr;
    void* (*pin_register_cb)(tag_service_handle* h, tag_pin_dummy* pin,
                             tag_service_callback function, void* context) = nullptr;
};

// The pin a pin event names; null for a channel error or no data.
tag_pin_dummy* pin_of_event(int code, const void* data);

class pin_wrapper {
  public:
    using callback = std::function<void(int code, void* data)>;

    virtual ~pin_wrapper();
    pin_wrapper(const pin_wrapper&) = delete;
    pin_wrapper& operator=(const pin_wrapper&) = delete;

    // Sets the started flag and starts the pin; throws "<role>: unable to
    // start" (flag cleared) when the control refuses.
    void start();
    // Stops the pin and clears the started flag, whatever the control
    // answers (a pin that was not started is asked all the same).
    void stop();
    tag_pin_dummy* pin() const { return pin_; }
    bool started() const { return started_; }
    tag_service_handle* channel_handle() const { return channel_; }

    // The entry registered with the channel (context: the wrapper).
    static void static_on_event(int code, void* data, void* context) noexcept;

  protected:
    pin_wrapper(tag_service_handle* channel, const pin_functions& functions, const char* role,
                callback owner);

    // Takes the pin just made (null: "<role>: unable to create <what>") and
    // registers the channel callback.
    void create(tag_pin_dummy* pin, const char* what);
    // The channel's events: those of the own pin go to the owner.
    virtual void on_event(int code, void* data);
    bool is_own(int code, const void* data) const {
        return pin_ != nullptr && event_pin(code, data) == pin_;
    }
    // The pin an event names (a control whose records differ overrides it).
    virtual tag_pin_dummy* event_pin(int code, const void* data) const {
        return pin_of_event(code, data);
    }
    // Calls `f`, logging what it throws (an entry called by the control).
    void guarded(const char* where, int code, const std::function<void()>& f) const noexcept;
    [[noreturn]] void fail(const char* step) const;
    // The destructor's teardown, for a derived wrapper whose own entries
    // must not outlive its members: stop, unregister, release. Once only.
    void release();
    const pin_functions& functions() const { return functions_; }
    const char* role() const { return role_; }
    // The name later failure texts carry (a wrapper whose steps are named
    // differently).
    void set_role(const char* role) { role_ = role; }

  private:
    tag_service_handle* channel_;
    const pin_functions& functions_;
    const char* role_;
    callback owner_;
    tag_pin_dummy* pin_ = nullptr;
    bool started_ = false;
    tag_service_callback_handle* registration_ = nullptr;
};

}  // namespace rmc

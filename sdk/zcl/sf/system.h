#pragma once
// Systems: the context object of a service's machine. Its states receive
// it as System*; it holds the client's callbacks and the completion event
// that marks the machine's final state.
//
//   zcl::sf::isystem       the interface: signal_final_state, add_cb, remove_cb.
//   zcl::sf::system_base   the machine's queue (so the system can post to
//                          its own machine), module name, log context, the
//                          callback list and the call-statistics handle.
//   zcl::sf::light_system  an unlocked list: changed and signalled only on
//                          the machine's thread.
//   zcl::sf::system        a locked list: signalled from any thread; a
//                          callback may not change the list of the system
//                          that is calling it (zcl::exception).

#include <memory>
#include <string>

#include "sdk/include/zcl/service.h"
#include "sdk/zcl/sf/callback_list.h"
#include "sdk/zcl/sf/complete_event.h"

namespace zcl {
namespace smx {
class event_queue;
}

namespace sf {

class isystem {
  public:
    using callback_item = zcl::callback_item<tag_service_callback>;

    isystem();
    virtual ~isystem();
    isystem(const isystem&) = delete;
    isystem& operator=(const isystem&) = delete;

    // Marks the final completion event completed and sets it.
    virtual void signal_final_state();
    // Appends (function, context); returns the registration's handle.
    virtual tag_service_callback_handle* add_cb(tag_service_callback function, void* context) = 0;
    // Appends a registration made beforehand (register_callback_ahead);
    // returns its handle, the item's address. A system that keeps no list
    // of callbacks drops it and returns null.
    virtual tag_service_callback_handle* add_cb_item(std::shared_ptr<callback_item> made);
    // Removes the registration; an unknown handle changes nothing.
    virtual void remove_cb(tag_service_callback_handle* handle) = 0;

    const std::shared_ptr<complete_event>& final_event() const { return final_; }

  private:
    std::shared_ptr<complete_event> final_;
};

template <class CallbackList>
class system_base : public isystem {
  public:
    system_base(zcl::smx::event_queue& queue, const std::string& module, const std::string& context)
        : queue_(queue), module_(module), context_(context) {}

    zcl::smx::event_queue& queue() const { return queue_; }
    const std::string& module() const { return module_; }
    const std::string& context() const { return context_; }

    // The call-statistics record the component reports to; null until the
    // service sets it.
    tag_service_handle* callstat_handle() const { return callstat_; }
    void set_callstat_handle(tag_service_handle* handle) { callstat_ = handle; }

  protected:
    zcl::smx::event_queue& queue_;
    std::string module_;
    std::string context_;
    CallbackList callbacks_;
    tag_service_handle* callstat_ = nullptr;
};

class light_system : public system_base<zcl::st_callback_list<tag_service_callback>> {
  public:
    light_system(zcl::smx::event_queue& queue, const std::string& module,
                 const std::string& context);
    ~light_system() override;

    tag_service_callback_handle* add_cb(tag_service_callback function, void* context) override;
    tag_service_callback_handle* add_cb_item(std::shared_ptr<callback_item> made) override;
    void remove_cb(tag_service_callback_handle* handle) override;
    // Calls every callback, in registration order, with (code, data, its context).
    void signal(int code, void* data);
};

class system : public system_base<zcl::callback_list<tag_service_callback>> {
  public:
    system(zcl::smx::event_queue& queue, const std::string& module, const std::string& context);
    // Destroying a system from inside one of its own callbacks is a usage
    // error; it is logged ("clear() side effect"), never thrown.
    ~system() override;

    tag_service_callback_handle* add_cb(tag_service_callback function, void* context) override;
    tag_service_callback_handle* add_cb_item(std::shared_ptr<callback_item> made) override;
    void remove_cb(tag_service_callback_handle* handle) override;
    // As light_system::signal, under the system's mutex.
    void signal(int code, void* data);
};

}  // namespace sf
}  // namespace zcl

#include "sdk/zcl/sf/state.h"

#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/sf/system.h"

namespace zcl {
namespace sf {

state::state(const std::string& module, const std::string& context, const std::string& name,
             isystem* system)
    : zcl::smx::state(module, context, name, system) {}

state::state(const std::string& module, const std::string& context, const std::string& name,
             isystem* system, const zcl::smx::event& e)
    : zcl::smx::state(module, context, name, system, e) {}

void state::on_event(isystem* system, const zcl::sf::event::register_callback& e) {
    zlog_status(module().c_str(), context().c_str(), "on_event: %s, system=[%p]", e.name().c_str(),
                static_cast<void*>(system));
    tag_service_callback_handle* handle =
        e.item ? system->add_cb_item(e.item) : system->add_cb(e.function, e.function_context);
    if (e.result != nullptr) {
        *e.result = handle;
    }
    e.complete();
}

void state::on_event(isystem* system, const zcl::sf::event::unregister_callback& e) {
    zlog_status(module().c_str(), context().c_str(), "on_event: %s, system=[%p]", e.name().c_str(),
                static_cast<void*>(system));
    system->remove_cb(e.handle);
    e.complete();
}

}  // namespace sf
}  // namespace zcl

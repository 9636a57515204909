#include "sdk/zcl/sf/system.h"

#include <utility>

#include "sdk/zcl/log/zlog.h"

namespace zcl {
namespace sf {

isystem::isystem() : final_(std::make_shared<complete_event>()) {}

isystem::~isystem() = default;

tag_service_callback_handle* isystem::add_cb_item(std::shared_ptr<callback_item> /*made*/) {
    return nullptr;
}

void isystem::signal_final_state() {
    final_->complete();
}

light_system::light_system(zcl::smx::event_queue& queue, const std::string& module,
                           const std::string& context)
    : system_base(queue, module, context) {}

light_system::~light_system() = default;

tag_service_callback_handle* light_system::add_cb(tag_service_callback function, void* context) {
    return callbacks_.add(function, context);
}

tag_service_callback_handle* light_system::add_cb_item(std::shared_ptr<callback_item> made) {
    return callbacks_.add_item(std::move(made));
}

void light_system::remove_cb(tag_service_callback_handle* handle) {
    callbacks_.remove(handle);
}

void light_system::signal(int code, void* data) {
    callbacks_.for_each([&](const auto& item) { item.function(code, data, item.context); });
}

system::system(zcl::smx::event_queue& queue, const std::string& module, const std::string& context)
    : system_base(queue, module, context) {}

system::~system() {
    if (!callbacks_.clear()) {
        zlog_error("ZCL", "callback_list", "%s", "clear() side effect");
    }
}

tag_service_callback_handle* system::add_cb(tag_service_callback function, void* context) {
    return callbacks_.add(function, context);
}

tag_service_callback_handle* system::add_cb_item(std::shared_ptr<callback_item> made) {
    return callbacks_.add_item(std::move(made));
}

void system::remove_cb(tag_service_callback_handle* handle) {
    callbacks_.remove(handle);
}

void system::signal(int code, void* data) {
    callbacks_.for_each([&](const auto& item) { item.function(code, data, item.context); });
}

}  // namespace sf
}  // namespace zcl

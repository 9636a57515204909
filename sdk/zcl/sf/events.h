#pragma once
// The service framework's own events, handled in every state of every
// service machine (zcl::sf::state): ids 0 and 1.

#include <memory>
#include <string>
#include <utility>

#include "sdk/include/zcl/service.h"
#include "sdk/zcl/sf/callback_list.h"
#include "sdk/zcl/sf/complete_event.h"
#include "sdk/zcl/smx/event.h"

namespace zcl {
namespace sf {
namespace event {

// Registers (function, context) with the system; the handler stores the
// registration's handle at `result` and completes the event. Made with an
// item (zcl::sf::register_callback_ahead), it enters that item, whose
// address the poster has already handed out as the handle, and nobody
// waits for it.
struct register_callback : zcl::smx::event, zcl::sf::synch_event {
    static constexpr int id = 0;
    using item_type = zcl::callback_item<tag_service_callback>;

    register_callback(const std::string& module, const std::string& context,
                      tag_service_callback_handle** result, tag_service_callback function,
                      void* function_context)
        : zcl::smx::event(module, context, "register_callback"),
          result(result),
          function(function),
          function_context(function_context) {}

    register_callback(const std::string& module, const std::string& context,
                      std::shared_ptr<item_type> made)
        : zcl::smx::event(module, context, "register_callback"),
          result(nullptr),
          function(made->function),
          function_context(made->context),
          item(std::move(made)) {}

    tag_service_callback_handle** result;
    tag_service_callback function;
    void* function_context;
    std::shared_ptr<item_type> item;  // null: the handler makes the item
};

// Removes the registration `handle`; the handler completes the event.
struct unregister_callback : zcl::smx::event, zcl::sf::synch_event {
    static constexpr int id = 1;

    unregister_callback(const std::string& module, const std::string& context,
                        tag_service_callback_handle* handle)
        : zcl::smx::event(module, context, "unregister_callback"), handle(handle) {}

    tag_service_callback_handle* handle;
};

}  // namespace event
}  // namespace sf
}  // namespace zcl

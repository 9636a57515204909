#pragma once
// The standard functions of a component's flat interface, for the service
// type S whose log module and context Names gives (static members `module`
// and `context`), so that each flat function is one call:
//
//   using api = zcl::sf::flat_interface<my_service, my_names>;
//   bool my_stop_pin(tag_service_handle* h, tag_pin_dummy* pin) {
//       return api::request(h, __PRETTY_FUNCTION__, [&] { return ev::pin_stop(pin); });
//   }
//
// Every member catches what it runs (zcl::sf::guarded, logged under the
// module and the function's name) and answers with its failure value, and
// posts as zcl::sf::post_request does (a waited event is waited for).

#include <type_traits>
#include <utility>

#include "sdk/include/zcl/service.h"
#include "sdk/zcl/sf/request.h"

namespace zcl {
namespace sf {

template <class S, class Names>
struct flat_interface {
    // Runs `f`; an exception is logged and gives `failure`.
    template <class T, class F>
    static T guarded(const char* function, T failure, F&& f) noexcept {
        return zcl::sf::guarded(Names::module, function, failure, std::forward<F>(f));
    }

    // Posts what `make` builds (zcl::sf::post_request); not guarded.
    template <class Make>
    static bool post(tag_service_handle* h, Make make,
                     zcl::smx::priority priority = zcl::smx::priority::normal) {
        return post_request<S>(h, Names::module, Names::context, std::move(make), priority);
    }

    // A guarded post: true once posted, for a waited event once completed.
    template <class Make>
    static bool request(tag_service_handle* h, const char* function, Make make) {
        return guarded(function, false, [&] { return post(h, std::move(make)); });
    }

    // A request about the caller's record: false, nothing posted, for a
    // null one.
    template <class Record, class Make>
    static bool request_with(tag_service_handle* h, const char* function, const Record* record,
                             Make make) {
        return record != nullptr && request(h, function, std::move(make));
    }

    // A guarded post of make(&slot), for a request that answers through a
    // slot of the caller: what the slot holds then (T{} when nothing was
    // posted or the machine wrote nothing).
    template <class T, class Make>
    static T request_slot(tag_service_handle* h, const char* function, Make make) {
        return guarded(function, T{}, [&] {
            T slot{};
            post(h, [&] { return make(&slot); });
            return slot;
        });
    }

    // A request that hands back a new object through its slot E::result
    // (zcl::sf::request_object).
    template <class E, class Info>
    static auto* request_object(tag_service_handle* h, const Info* info, const char* function) {
        using Result =
            std::remove_pointer_t<std::remove_pointer_t<decltype(std::declval<E&>().result)>>;
        return zcl::sf::request_object<S, E, Result>(h, info, Names::module, Names::context,
                                                     function);
    }

    // Fills the version record (null accepted) with S's version; true.
    template <class Version>
    static bool get_version(Version* version) {
        if (version != nullptr) {
            version->major = S::major_version;
            version->minor = S::minor_version;
        }
        return true;
    }

    template <class Make>
    static tag_service_handle* create(const char* function, Make make) {
        return create_service(Names::module, Names::context, S::major_version, S::minor_version,
                              function, std::move(make));
    }
    static bool release(tag_service_handle* h, const char* function) {
        return release_service<S>(h, Names::module, Names::context, function);
    }
    static bool stop(tag_service_handle* h, const char* function) {
        return stop_service<S>(h, Names::module, function);
    }
    static tag_service_callback_handle* register_callback(tag_service_handle* h,
                                                          tag_service_callback function,
                                                          void* context, const char* name) {
        return zcl::sf::register_callback<S>(h, function, context, Names::module, Names::context,
                                             name);
    }
    static bool unregister_callback(tag_service_handle* h, tag_service_callback_handle* callback,
                                    const char* name) {
        return zcl::sf::unregister_callback<S>(h, callback, Names::module, Names::context, name);
    }
    // The pair for a component whose registration waits for no machine
    // (zcl::sf::register_callback_ahead): its unregister goes in the
    // queue's order, so that it cannot overtake a registration not entered
    // yet, and is waited for.
    static tag_service_callback_handle* register_callback_ahead(tag_service_handle* h,
                                                                tag_service_callback function,
                                                                void* context, const char* name) {
        return zcl::sf::register_callback_ahead<S>(h, function, context, Names::module,
                                                   Names::context, name);
    }
    static bool unregister_callback_in_order(tag_service_handle* h,
                                             tag_service_callback_handle* callback,
                                             const char* name) {
        return zcl::sf::unregister_callback<S>(h, callback, Names::module, Names::context, name,
                                               zcl::smx::priority::normal);
    }
};

}  // namespace sf
}  // namespace zcl

#include "sdk/zcl/sf/service.h"

#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "platform/os/Assert.h"
#include "sdk/zcl/do_throw.h"
#include "sdk/zcl/exception.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/sf/events.h"
#include "sdk/zcl/sf/system.h"
#include "sdk/zcl/smx/state_machine_th.h"

namespace zcl {
namespace sf {

namespace {

// The live services, by handle. A handle is a number, never given out twice
// in the life of the process. Lives as long as the process.
//
// The lock is shared by the lookups (use) and exclusive for the changes
// (publish, handle_of, retire, the destructor). A lookup only has to keep
// its service alive while its function runs, so lookups do not wait for
// one another: a media packet sent under one does not hold up every flat
// function of every other component, and a thread preempted inside one
// holds up only publishing and releasing.
struct registry {
    std::shared_mutex mutex;
    std::unordered_map<std::uintptr_t, service*> live;
    std::uintptr_t last = 0;

    // The live service of a handle, its tag checked; null (logged) when none.
    service* find(tag_service_handle* handle, const char* function) {
        const auto it = live.find(reinterpret_cast<std::uintptr_t>(handle));
        if (it == live.end() || it->second->tag() != service::valid_tag) {
            log_corrupted(function);
            return nullptr;
        }
        return it->second;
    }

    static void log_corrupted(const char* function) {
        zlog_error("ZCL", function, "%s", "the service is corrupted");
    }
};

registry& services() {
    static registry* r = new registry();
    return *r;
}

}  // namespace

service::service(tag_pod_thread_priority priority) : tag_(valid_tag), priority_(priority) {}

service::~service() {
    {
        registry& r = services();
        std::unique_lock<std::shared_mutex> lock(r.mutex);
        if (handle_ != nullptr) {
            r.live.erase(reinterpret_cast<std::uintptr_t>(handle_));
            handle_ = nullptr;
        }
    }
    tag_ = 0;
    waits_->release(waiter::stop);
    queue_.clear();
}

bool service::has_thread() {
    return priority_ != 0;
}

bool service::wait_final(isystem* system, int milliseconds) {
    if (system == nullptr) {
        return false;
    }
    return system->final_event()->wait(nullptr, milliseconds);
}

void service::end_machine_then(std::function<void()> then) {
    if (zcl::smx::detail::machine_driver* driver = queue_.driver()) {
        driver->dispose(std::move(then));
    } else {
        then();
    }
}

zcl::smx::event_queue& service::get_queue() {
    if (tag_ != valid_tag) {
        registry::log_corrupted("zcl::smx::event_queue& zcl::sf::service::get_queue()");
    }
    return queue_;
}

tag_service_handle* service::publish(service* s) {
    if (s == nullptr) {
        return nullptr;
    }
    registry& r = services();
    std::unique_lock<std::shared_mutex> lock(r.mutex);
    ZELVO_ASSERT_MSG(s->handle_ == nullptr, "a service is published once");
    const std::uintptr_t id = ++r.last;
    ZELVO_ASSERT(id != 0);  // a pointer-sized count does not run out
    r.live.emplace(id, s);
    s->handle_ = reinterpret_cast<tag_service_handle*>(id);
    return s->handle_;
}

tag_service_handle* service::handle_of(service* s) {
    if (s == nullptr) {
        return nullptr;
    }
    registry& r = services();
    std::unique_lock<std::shared_mutex> lock(r.mutex);
    if (s->handle_ == nullptr) {
        const std::uintptr_t id = ++r.last;
        r.live.emplace(id, s);
        s->handle_ = reinterpret_cast<tag_service_handle*>(id);
    }
    return s->handle_;
}

bool service::release(tag_service_handle* handle) {
    service* s = retire(handle);
    if (s == nullptr) {
        return false;
    }
    s->end_machine_then([s] { delete s; });
    return true;
}

service* service::retire(tag_service_handle* handle) {
    return retire_if(handle, [](service&) { return true; });
}

service* service::retire_if(tag_service_handle* handle,
                            const std::function<bool(service&)>& accept) {
    if (handle == nullptr) {
        return nullptr;
    }
    registry& r = services();
    std::unique_lock<std::shared_mutex> lock(r.mutex);
    service* s = r.find(handle, "zcl::sf::service::retire");
    if (s == nullptr || !accept(*s)) {
        return nullptr;
    }
    r.live.erase(reinterpret_cast<std::uintptr_t>(handle));
    s->handle_ = nullptr;
    return s;
}

service* service::from_handle(tag_service_handle* handle) {
    service* found = nullptr;
    use(handle, [&](service& s) { found = &s; });
    return found;
}

bool service::use(tag_service_handle* handle, const std::function<void(service&)>& f) {
    if (handle == nullptr) {
        return false;
    }
    registry& r = services();
    std::shared_lock<std::shared_mutex> lock(r.mutex);
    service* s = r.find(handle, "zcl::sf::service::use");
    if (s == nullptr) {
        return false;
    }
    f(*s);
    return true;
}

void service::check_version(int required_major, int own_major, const char* file, int line,
                            const char* module, const char* context) {
    if (required_major > own_major) {
        zcl::do_throw<zcl::exception>(file, line, module, context,
                                      true)("the required service version is not supported");
    }
}

tag_service_callback_handle* register_client_callback(tag_service_handle* handle,
                                                      tag_service_callback function, void* context,
                                                      const char* module, const char* log_context) {
    tag_service_callback_handle* result = nullptr;
    std::shared_ptr<complete_event> done;
    service::use(handle, [&](service& s) {
        event::register_callback e(module, log_context, &result, function, context);
        done = e.completion_ptr();
        s.get_queue().post(e);
    });
    if (!done || !done->wait(handle, -1)) {
        return nullptr;
    }
    return result;
}

bool unregister_client_callback(tag_service_handle* handle, tag_service_callback_handle* callback,
                                const char* module, const char* log_context) {
    std::shared_ptr<complete_event> done;
    service::use(handle, [&](service& s) {
        event::unregister_callback e(module, log_context, callback);
        done = e.completion_ptr();
        s.get_queue().post(e);
    });
    return done && done->wait(handle, -1);
}

}  // namespace sf
}  // namespace zcl

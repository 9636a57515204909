#include "sdk/zmsdk/session_objects/session_callback.h"

#include <exception>
#include <mutex>
#include <vector>

#include "sdk/zcl/log/zlog.h"
#include "sdk/zmsdk/common/service_name.h"
#include "sdk/zmsdk/session_objects/session_notifications.h"
#include "sdk/zmsdk/session_objects/session_service.h"

namespace zmsdk {

struct session_callback::link {
    std::mutex mutex;
    session_base* session;  // null once cut
    zcl::smx::event_queue* manager = nullptr;
    // Written by the call's machine before it completes the registration.
    tag_service_callback_handle* registration = nullptr;

    explicit link(session_base* s) : session(s) {}
};

namespace {

// The links that a machine may still call: kept for the process's life.
void keep(void* l) {
    static std::mutex mutex;
    static auto* kept = new std::vector<void*>();
    std::lock_guard<std::mutex> lock(mutex);
    kept->push_back(l);
}

}  // namespace

session_callback::session_callback(session_base& session) : link_(new link(&session)) {}

session_callback::~session_callback() {
    if (posted_ && !removed_) {
        // A machine may still call it: left behind, never freed under it.
        zlog_error(get_service_name(), __PRETTY_FUNCTION__,
                   "the callback of session=[%p] may still be registered: its link is kept",
                   static_cast<void*>(link_->session));
        cut();
        keep(link_);
        return;
    }
    delete link_;
}

void session_callback::set_manager(zcl::smx::event_queue* manager) {
    std::lock_guard<std::mutex> lock(link_->mutex);
    link_->manager = manager;
}

zcl::smx::event_queue* session_callback::manager() const {
    std::lock_guard<std::mutex> lock(link_->mutex);
    return link_->manager;
}

bool session_callback::confirmed() const {
    // The machine writes the handle before it completes the event.
    return confirmed_ || (added_ != nullptr && added_->completed());
}

tag_service_callback_handle* session_callback::handle() const {
    return confirmed() ? link_->registration : nullptr;
}

bool session_callback::add(const session_service& call, bool wait) {
    if (posted_) {
        return confirmed_;
    }
    added_ = call.post_register(&session_callback::on_event_static, link_, &link_->registration);
    posted_ = added_ != nullptr;
    return wait ? wait_added(call) : posted_;
}

bool session_callback::wait_added(const session_service& call) {
    if (added_ != nullptr && !confirmed_ && !waited_) {
        waited_ = true;
        confirmed_ = call.wait(added_, "register_callback");
    }
    return confirmed_;
}

void session_callback::remove(const session_service& call) {
    cut();
    if (!posted_ || removed_) {
        return;
    }
    confirmed_ = confirmed() || wait_added(call);
    if (!confirmed_) {
        // The registration may still come: its handle is not known yet.
        return;
    }
    removed_ = call.wait(call.post_unregister(link_->registration), "unregister_callback");
}

void session_callback::service_released() {
    removed_ = true;
}

void session_callback::cut() {
    std::lock_guard<std::mutex> lock(link_->mutex);
    link_->session = nullptr;
}

void session_callback::on_event_static(int code, void* data, void* context) noexcept {
    auto* l = static_cast<link*>(context);
    try {
        std::lock_guard<std::mutex> lock(l->mutex);
        if (l->session != nullptr && l->manager != nullptr) {
            (void)post_notification(code, data, l->session, *l->manager);
        }
    } catch (const std::exception& e) {
        zlog_error(get_service_name(), __PRETTY_FUNCTION__, "signal %d not posted: %s", code,
                   e.what());
    }
}

}  // namespace zmsdk

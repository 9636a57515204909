#pragma once
// zmsdk::session_callback: a session object's registration on its call's
// service, and the road from the call machine's signals to the manager's
// queue (session_notifications.h).
//
// The callback's context is a small link, not the session itself: the link
// names the session and the manager's queue until the registration is cut
// (cut() or remove()), and a signal that comes after that posts nothing.
// The link is freed with this object once no registration can name it any
// more (none was posted, its removal was confirmed, or the service went
// first); otherwise it is left behind, with an error line, rather than
// freed under a machine that may still call it.
//
//   zmsdk::session_callback cb(session);
//   cb.set_manager(&manager_queue);
//   cb.add(call, false);                     // posted; handled before what is posted after it
//   ...
//   cb.remove(call);                         // cut, the registration waited for if it was
//                                            // not yet, then the removal posted and waited for
//
// Threads: add, remove, cut and the destructor on the manager's thread;
// on_event_static on the call machine's thread, where it only posts.

#include <memory>

#include "sdk/include/zcl/service.h"
#include "sdk/zcl/sf/complete_event.h"

namespace zcl {
namespace smx {
class event_queue;
}
}  // namespace zcl

namespace zmsdk {

class session_base;
class session_service;

class session_callback {
  public:
    explicit session_callback(session_base& session);
    ~session_callback();
    session_callback(const session_callback&) = delete;
    session_callback& operator=(const session_callback&) = delete;

    void set_manager(zcl::smx::event_queue* manager);
    zcl::smx::event_queue* manager() const;

    // Posts the registration to the call's queue; with `wait` also waits
    // for it (session_service::wait). True once the machine has handled it.
    bool add(const session_service& call, bool wait);
    // Waits for a registration posted by add(call, false).
    bool wait_added(const session_service& call);
    // Cuts the link, then posts the registration's removal and waits for
    // it; nothing but the cut when none was made. A registration posted
    // without a wait is waited for first (it is queued before the removal
    // anyway); one whose wait already failed is not waited for again.
    void remove(const session_service& call);
    // The service is gone: no registration can name the link any more.
    void service_released();

    // Whether a registration was posted.
    bool posted() const { return posted_; }
    // The machine's handle for the registration; null until the machine
    // has handled it.
    tag_service_callback_handle* handle() const;

    // The function registered with the call's service (context: the link).
    static void on_event_static(int code, void* data, void* context) noexcept;

  private:
    struct link;

    void cut();
    // Whether the machine has handled the registration (any thread).
    bool confirmed() const;

    link* link_;
    std::shared_ptr<zcl::sf::complete_event> added_;
    bool posted_ = false;     // a registration was posted
    bool waited_ = false;     // it was waited for (wait_added)
    bool confirmed_ = false;  // the machine has handled it, as seen here
    bool removed_ = false;    // its removal was confirmed, or the service went
};

}  // namespace zmsdk

#pragma once
// The context of the account-information machine: its link to the protocol
// service (the subscription and the protocol callback), the client's
// callbacks and the stopping flag; and the process-wide table of the live
// subscriptions, g_Subscribes, through which the protocol callback finds
// the service a notification belongs to.
//
// Threads. attach_protocol and detach_protocol run on the thread that
// creates or releases the service (they wait for the protocol service's
// thread); handle_unsubscribe and the stopping flag on the machine's
// thread. st_sub_protocol_callback_fn runs on the protocol service's
// thread and only reads the table and posts. The table's mutex is never
// held across a call into the protocol service; a post to the service's
// own queue happens under it, so that no event reaches a service whose
// record is gone.

#include <mutex>
#include <vector>

#include "sdk/include/zcl/service.h"
#include "sdk/st_protocol/records.h"
#include "sdk/zcl/sf/system.h"

namespace st_acctinfo {

class service;

class system : public zcl::sf::system {
  public:
    explicit system(zcl::smx::event_queue& queue);
    ~system() override;

    // Creates the subscription on the protocol service, enters it in the
    // table and registers the protocol callback; false (logged, nothing
    // left behind) when one of them fails or the service has a record.
    [[nodiscard]] bool attach_protocol(tag_service_handle* protocol, service* owner,
                                       const st_protocol::subscribe_params& params);
    // Removes the record, unregisters the callback and destroys the
    // subscription (logged when there was no record).
    void detach_protocol();
    // Asks the protocol service to end the subscription; when that request
    // is refused, confirms the end to the machine itself.
    void handle_unsubscribe();

    tag_service_handle* protocol() const { return protocol_; }
    void* subscription() const { return subscription_; }
    bool stopping() const { return stopping_; }
    void set_stopping() { stopping_ = true; }

  private:
    tag_service_handle* protocol_ = nullptr;
    void* subscription_ = nullptr;
    service* owner_ = nullptr;
    tag_service_callback_handle* protocol_callback_ = nullptr;
    bool stopping_ = false;
};

}  // namespace st_acctinfo

// One live subscription: the account service (as given to the protocol
// callback) and its subscription handle.
struct tag_st_sub_rec {
    tag_service_handle* service;
    void* subscription;
};

class st_sub_globals {
  public:
    void add(const tag_st_sub_rec& record);
    // False when the service has no record.
    bool remove(tag_service_handle* service);
    bool contains(tag_service_handle* service);
    // Runs `f` with the service's record under the table's mutex; false
    // when there is none.
    template <class F>
    bool with_entry(tag_service_handle* service, F&& f) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const tag_st_sub_rec& r : records_) {
            if (r.service == service) {
                f(r);
                return true;
            }
        }
        return false;
    }
    size_t size();

  private:
    std::mutex mutex_;
    std::vector<tag_st_sub_rec> records_;
};

// The table of every live account service's subscription.
extern st_sub_globals g_Subscribes;

// Registered on the protocol service with the account service as context:
// turns the subscription codes 8 to 11 of that service's subscription into
// machine events.
void st_sub_protocol_callback_fn(int code, void* data, void* context);

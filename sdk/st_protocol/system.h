#pragma once
// The machine context of the protocol service (st_protocol::system): the
// client callbacks (a locked list: code 3 is signalled from the
// connection's network thread, everything else from the service's
// thread), the login of the registration, the connection's local address,
// the notification callback, the custom content types, the session
// intervals and a copy of the create record.
//
// Everything but the callback list and set_notification_callback is used
// on the service's thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sip/Message.h"
#include "sdk/include/st_protocol/st_protocol_records.h"
#include "sdk/st_protocol/records.h"
#include "sdk/zcl/sf/system.h"

namespace st_protocol {

class service;

class system : public zcl::sf::system {
  public:
    system(zcl::smx::event_queue& queue, const create_info& info);
    ~system() override;

    // The Z-Call-Stats text of a call's statistics record.
    void get_call_stats(tag_service_handle* callstat, std::string& out) const;
    // Copies the SIP domain with its terminating zero when it fits
    // (length + 1 < size), else writes an empty string.
    void get_server_domain(char* buffer, int size) const;
    // Stores the run loop's statistics text under key 701.
    void log_stats(const std::string& text);
    // The connection's local address, once connected.
    void set_local_ip(const std::string& address);
    const std::string& local_ip() const { return local_ip_; }

    // Raises code 3 (connection failure) with its record, an integer 0.
    void signal_connection_fail();

    // Set once, before the first REGISTER; false (nothing changed) after.
    [[nodiscard]] bool set_notification_callback(tag_service_callback function, void* context);
    // Clears it when it is (function, context); false otherwise.
    [[nodiscard]] bool clear_notification_callback(tag_service_callback function, void* context);
    tag_service_callback notification_callback() const { return notification_; }
    void* notification_context() const { return notification_context_; }

    // The service, once started (null before).
    service* get_service() const { return service_; }
    void set_service(service* s) { service_ = s; }

    // What the registration utility keeps between its operations: the last
    // challenge (a 401 kept whole) and the nonce count of its nonce, the
    // current REGISTER (its Expires tells a registration from an
    // unregistration), and the INFO of refresh and keep-alive.
    struct registration_state {
        sip::Message challenge;
        uint32_t nonce_count = 0;
        sip::Message reg;
        sip::Message info;
    };
    registration_state& registration() { return registration_; }

    login_info& login() { return login_; }
    const std::vector<std::string>& custom_content_types() const { return content_types_; }
    const create_info& info() const { return info_; }
    int session_interval() const { return session_interval_; }
    int min_session_interval() const { return min_session_interval_; }

  private:
    login_info login_;
    registration_state registration_;
    std::string local_ip_;
    tag_service_callback notification_ = nullptr;
    void* notification_context_ = nullptr;
    std::vector<std::string> content_types_;
    service* service_ = nullptr;
    create_info info_;
    int session_interval_;
    int min_session_interval_;
};

}  // namespace st_protocol

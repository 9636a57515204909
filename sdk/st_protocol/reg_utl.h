#pragma once
// The REGISTER client of the protocol service: builds and sends the
// REGISTER of the signed-in user, answers the server's digest challenge
// with the authorisation data the client supplies, sends the INFO that
// keeps the registration and the NAT pinhole alive, unregisters, and turns
// every answer into a notification of the service:
//
//   answer        REGISTER (Expires > 0)    REGISTER (Expires 0)   INFO
//   1xx           ignored                   ignored                ignored
//   2xx           0 register ok             5 unregister ok        -
//   401 + chall.  2 challenge               2 challenge            2 challenge
//   401 bare      1 (reason 0)              1 (reason 0)           1 (reason 0)
//   other         1 (reason by status)      6 unregister failed    3 connection failure
//
// Every request is a transaction of its own (a new branch): the REGISTER
// answering a challenge and the unregistration have the Call-ID and From
// tag of the registration and the next CSeq; every INFO has the Call-ID and
// From tag of the first INFO and the next CSeq. The digest answer has a
// new random client nonce each time and counts the uses of the server's
// nonce (00000001 for the first).
//
// Everything runs on the protocol service's thread: the operations as
// api_events of the function interface, process_cb from the run loop. The
// registration state lives in the service's system.

#include <map>
#include <string>

#include "sdk/include/zcl/service_handle.h"
#include "sdk/st_protocol/records.h"
#include "sdk/st_protocol/runloop.h"

namespace st_protocol {
class service;
class system;

// A new UUID in the usual lower-case text form (36 characters); the source
// of every Call-ID and Via branch of the protocol utilities.
std::string generate_uuid();

// The User-Agent of every request of the utilities.
inline constexpr const char* user_agent = "Zelvo Voice,2.0";

// A URI user part for a user name: characters outside the unreserved and
// user-unreserved sets escaped as %XX.
std::string escape_user(const std::string& user);
}  // namespace st_protocol

class st_protocol_rsip_reg_utl : public st_protocol_rsip_runloop_cb {
  public:
    // Registers itself with the run loop as the registration receiver.
    // The transaction time-outs (16 s) are the run loop's engine settings.
    st_protocol_rsip_reg_utl(st_protocol_rsip_runloop* runloop, st_protocol::service* service);
    ~st_protocol_rsip_reg_utl() override;

    // Only logs: the REGISTER is built by reg.
    void create(tag_service_handle* handle, const st_protocol::login_info& login,
                rmp::custom_params& custom);
    // Starts the run loop toward the login's server and sends a new REGISTER.
    bool reg(tag_service_handle* handle, const st_protocol::login_info& login,
             rmp::custom_params& custom);
    // Sends the REGISTER again with the digest answer to the stored
    // challenge and the client's authorisation data.
    bool auth_response(tag_service_handle* handle, st_protocol::auth_response& response);
    // Sends the INFO within the registration.
    bool refresh(tag_service_handle* handle);
    bool keepalive(tag_service_handle* handle);
    // Sends the REGISTER with Expires 0.
    bool unreg(tag_service_handle* handle);
    // Stops the run loop.
    void destroy(tag_service_handle* handle);

    // Reads an answer (or a request of those methods: a REGISTER is
    // answered 405, an INFO 200 within a dialog and 481 outside any).
    // Owns the message.
    void process_cb(sip::Message* message, zcl::sf::service* service) override;

    void add_handle(const sip::Message& message, tag_service_handle* handle);
    [[nodiscard]] bool get_handle(const sip::Message& message, tag_service_handle*& handle) const;
    void remove_handle(const sip::Message& message);

    // The REGISTER of the stored login, without custom parameters.
    sip::Message create_register_message() const;

  private:
    st_protocol::system& sys() const;
    // The entry of refresh and unreg: logs, and refuses a null handle and a
    // registration that sent no REGISTER yet.
    bool enter_registered(const char* function, tag_service_handle* handle) const;
    void send(sip::Message message);
    void read_response(const sip::Message& response);

    std::map<std::string, tag_service_handle*> handles_;
    st_protocol_rsip_runloop* runloop_;
    st_protocol::service* service_;
};

#pragma once
// Convenience wrappers over the znet_dns_ functions.
//
//   znet::dns::resolver        owns one service and one callback registration;
//                              destroying it unregisters, stops and releases.
//   znet::dns::synch_resolver  resolves one name, blocking for at most a
//                              given time:
//
//     znet::dns::synch_resolver r("sip.example.net", 5000);
//     if (r.host()) { ... r.host()->addresses ... }
//     else if (r.error()) { ... r.error()->error_code ... }
//     else { ... no answer in time ... }

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "sdk/include/znet/dns.h"
#include "sdk/znet/dns/host_info.h"

namespace znet {
namespace dns {

class resolver {
  public:
    using callback = std::function<void(tag_znet_dns_event_code code, void* data)>;

    explicit resolver(callback target);
    // Unregisters the callback, stops the service, releases it, then drops
    // the function object.
    ~resolver();
    resolver(const resolver&) = delete;
    resolver& operator=(const resolver&) = delete;

    // The function registered with the service; `context` is a callback*.
    static void static_callback(int code, void* data, void* context);

    // A resolver for the name, its callback registered and its resolution
    // started (priority 1, interface 1.0). Throws std::runtime_error
    // "unable to create the service" or "unable to register callback"
    // (the service just made is released first).
    static std::shared_ptr<resolver> start(const std::string& host_name, callback target);

    callback target;
    tag_service_handle* service_handle = nullptr;
    tag_service_callback_handle* callback_handle = nullptr;
    bool started = false;
};

class synch_resolver {
  public:
    // Returns when the result is in or `milliseconds` have passed. Throws
    // std::runtime_error "unable to create the service" or "unable to
    // register callback".
    synch_resolver(const std::string& host_name, int milliseconds);
    // Drops the resolver first (a resolution still running goes on until
    // then), then the records.
    ~synch_resolver();
    synch_resolver(const synch_resolver&) = delete;
    synch_resolver& operator=(const synch_resolver&) = delete;

    // Set when the name resolved in time.
    const std::shared_ptr<host_info>& host() const { return host_; }
    // Set when the resolution failed in time.
    const std::shared_ptr<error_info>& error() const { return error_; }

  private:
    void callback(tag_znet_dns_event_code code, void* data);

    std::mutex mutex_;
    bool accepting_ = true;  // a result that comes after the constructor returned is dropped
    std::shared_ptr<host_info> host_;
    std::shared_ptr<error_info> error_;
    std::shared_ptr<resolver> resolver_;
};

}  // namespace dns
}  // namespace znet

#include "sdk/znet/dns/resolver.h"

#include <stdexcept>

#include "sdk/zcl/strings.h"

namespace znet {
namespace dns {

resolver::resolver(callback target) : target(std::move(target)) {}

resolver::~resolver() {
    if (service_handle != nullptr) {
        if (callback_handle != nullptr) {
            znet_dns_unregister_callback(service_handle, callback_handle);
        }
        if (started) {
            znet_dns_stop(service_handle);
        }
        znet_dns_release(service_handle);
    }
    target = nullptr;
}

void resolver::static_callback(int code, void* data, void* context) {
    auto* target = static_cast<callback*>(context);
    if (target != nullptr && *target) {
        (*target)(static_cast<tag_znet_dns_event_code>(code), data);
    }
}

std::shared_ptr<resolver> resolver::start(const std::string& host_name, callback target) {
    auto r = std::make_shared<resolver>(std::move(target));
    tag_znet_dns_create_info info{};
    info.priority = 1;
    info.required_major = 1;
    info.required_minor = 0;
    info.host_name = tag_pod_string{static_cast<uint32_t>(host_name.size()),
                                    host_name.empty() ? nullptr : host_name.data()};
    r->service_handle = znet_dns_create(&info);
    if (r->service_handle == nullptr) {
        throw std::runtime_error("unable to create the service");
    }
    r->callback_handle =
        znet_dns_register_callback(r->service_handle, &resolver::static_callback, &r->target);
    if (r->callback_handle == nullptr) {
        znet_dns_release(r->service_handle);
        r->service_handle = nullptr;
        throw std::runtime_error("unable to register callback");
    }
    znet_dns_start(r->service_handle);
    r->started = true;
    return r;
}

synch_resolver::synch_resolver(const std::string& host_name, int milliseconds) {
    auto r = resolver::start(
        host_name, [this](tag_znet_dns_event_code code, void* data) { callback(code, data); });
    resolver_ = r;
    znet_dns_wait(r->service_handle, milliseconds);
    std::lock_guard<std::mutex> lock(mutex_);
    accepting_ = false;
}

synch_resolver::~synch_resolver() {
    resolver_.reset();
    error_.reset();
    host_.reset();
}

void synch_resolver::callback(tag_znet_dns_event_code code, void* data) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!accepting_ || data == nullptr) {
        return;
    }
    if (code == znet_dns_resolved) {
        const auto* record = static_cast<const tag_znet_dns_host_info*>(data);
        auto host = std::make_shared<host_info>();
        host->host_name = zcl::pod::copy(record->host_name);
        for (uint32_t i = 0; record->addresses != nullptr && i < record->address_count; ++i) {
            host->addresses.push_back(zcl::pod::copy(record->addresses[i]));
        }
        for (uint32_t i = 0; record->aliases != nullptr && i < record->alias_count; ++i) {
            host->aliases.push_back(zcl::pod::copy(record->aliases[i]));
        }
        host_ = std::move(host);
    } else if (code == znet_dns_failed) {
        const auto* record = static_cast<const tag_znet_dns_error_info*>(data);
        auto error = std::make_shared<error_info>();
        error->host_name = zcl::pod::copy(record->host_name);
        error->error_code = record->error_code;
        error_ = std::move(error);
    }
}

}  // namespace dns
}  // namespace znet

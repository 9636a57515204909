#include "sdk/znet/dns/dns_service.h"

#include <netdb.h>

#include <algorithm>
#include <condition_variable>
#include <vector>

#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/strings.h"
#include "sdk/zcl/sys/thread_functor.h"
#include "sdk/zcl/sys/thread_reaper.h"

namespace znet {
namespace dns {

namespace {
constexpr const char* kModule = "znet_dns";
constexpr const char* kContext = "znet_dns";
constexpr const char* kWorker = "void znet::dns::system::thread_proc()";
}  // namespace

// ---- Events -------------------------------------------------------------

namespace fsm {
namespace event {

start::start() : zcl::smx::event(kModule, kContext, "start") {}

resolution_completed::resolution_completed(int result, std::shared_ptr<error_info> error,
                                           std::shared_ptr<host_info> host)
    : zcl::smx::event(kModule, kContext, "resolution_completed"),
      result(result),
      error(std::move(error)),
      host(std::move(host)) {}

stop::stop() : zcl::smx::event(kModule, kContext, "stop") {}

}  // namespace event

// ---- States -------------------------------------------------------------

start::start(system* s) : zcl::sf::state(kModule, kContext, "start", s) {}

resolve::resolve(system* s, const event::start& e)
    : zcl::sf::state(kModule, kContext, "resolve", s, e) {
    s->start();
}

void resolve::on_event(system* s, const event::resolution_completed& e) {
    if (e.result == 0 && e.host) {
        tag_znet_dns_host_info record = e.host->flat();
        s->signal(znet_dns_resolved, &record);
    } else {
        tag_znet_dns_error_info record{};
        const std::string& name = e.error ? e.error->host_name : s->host_name();
        record.host_name = tag_pod_string{static_cast<uint32_t>(name.size()),
                                          name.empty() ? nullptr : name.data()};
        record.error_code = e.error ? e.error->error_code : EAI_FAIL;
        s->signal(znet_dns_failed, &record);
    }
    s->finish();
}

final::final(system* s, const event::stop& e) : zcl::sf::state(kModule, kContext, "final", s, e) {
    if (!s->holds_worker()) {
        s->signal_final_state();
    }
    e.complete();
}

void final::on_event(system* s, const event::resolution_completed& /*e*/) {
    s->finish();
    s->signal_final_state();
}

}  // namespace fsm

// ---- System -------------------------------------------------------------

system::system(const tag_znet_dns_create_info& info, zcl::smx::event_queue& queue,
               lookup_function lookup)
    : zcl::sf::light_system(queue, kModule, kContext),
      host_name_(zcl::pod::copy(info.host_name)),
      priority_(info.priority),
      lookup_(std::move(lookup)),
      result_(std::make_shared<zcl::sf::complete_event>()) {}

system::~system() {
    worker_.reset();
}

void system::start() {
    {
        std::lock_guard<std::mutex> lock(run_mutex_);
        if (released_) {
            return;
        }
        running_ = true;
    }
    try {
        worker_ = std::make_shared<zcl::sys::thread_functor>([this] { thread_proc(); }, priority_);
    } catch (...) {
        std::lock_guard<std::mutex> lock(run_mutex_);
        running_ = false;
        throw;
    }
}

void system::finish() {
    worker_.reset();
    result_->complete();
}

bool system::is_finished() {
    std::lock_guard<std::mutex> lock(run_mutex_);
    return !running_;
}

bool system::mark_released() {
    std::lock_guard<std::mutex> lock(run_mutex_);
    released_ = true;
    return !running_;
}

void system::thread_proc() {
    lookup_result answer;
    try {
        answer = lookup_ ? lookup_(host_name_) : system_lookup(host_name_);
    } catch (const std::exception& e) {
        zlog_error(kModule, kWorker, "lookup of %s failed: %s", host_name_.c_str(), e.what());
        answer = lookup_result{EAI_FAIL, {}, {}};
    }
    if (answer.error == 0 && answer.addresses.empty()) {
        answer.error = EAI_NODATA;  // an answer without an address is no answer
    }
    if (answer.error != 0) {
        zlog_error(kModule, kWorker, "unable to resolve %s: %s (%d)", host_name_.c_str(),
                   ::gai_strerror(answer.error), answer.error);
        auto error = std::make_shared<error_info>();
        error->host_name = host_name_;
        error->error_code = answer.error;
        queue().post(fsm::event::resolution_completed(1, error, nullptr));
    } else {
        auto host = std::make_shared<host_info>();
        host->host_name = host_name_;
        for (const std::string& address : answer.addresses) {
            host->addresses.push_back(address);
            zlog_debug(kModule, kWorker, "Added %s for hostname %s", address.c_str(),
                       host_name_.c_str());
        }
        host->aliases = answer.aliases;
        queue().post(fsm::event::resolution_completed(0, nullptr, host));
    }

    bool parked = false;
    {
        std::lock_guard<std::mutex> lock(run_mutex_);
        running_ = false;
        parked = released_;
    }
    if (parked) {
        // Its owner is gone: the reaper deletes it (never this thread,
        // which the deletion joins).
        wake_reaper();
    }
}

// ---- Service ------------------------------------------------------------

service::service(const tag_znet_dns_create_info& info)
    : zcl::sf::service(info.priority), machine_(get_queue()) {
    check_version(info.required_major, 1, __FILE__, __LINE__, kModule, kContext);
    system_ = std::make_unique<system>(info, get_queue(), current_lookup_function());
    machine_.set_system(system_.get());
    if (info.priority != 0) {
        machine_.start(info.priority);
    }
}

service::~service() {
    get_queue().exit();
}

bool service::pump_messages() {
    return machine_.transit();
}

void service::release() {
    end_machine_then([this] {
        // On the machine's own thread (released by one of its callbacks)
        // the deletion, which joins that thread, is the reaper's.
        const bool own_thread = priority() != 0 && machine_.runs_on_calling_thread();
        if (system_->mark_released() && !own_thread) {
            delete this;
        } else {
            hand_to_reaper(this);
        }
    });
}

service::stop_waits service::post_stop() {
    fsm::event::stop e;
    stop_waits waits{e.completion_ptr(), system_->final_event()};
    get_queue().post(e);
    return waits;
}

void service::stop() {
    const stop_waits waits = post_stop();
    waits.stopped->wait(nullptr, -1);
    waits.final_state->wait(nullptr, 50);
}

// ---- Deferred release ---------------------------------------------------

namespace {

// Deletes released services on a thread of its own once nothing of them
// runs: their lookup has ended and, for one released by its own callback,
// its machine's thread has returned from that callback (the deletion joins
// both threads). The thread runs while services wait, and is held by the
// SDK's thread reaper from the start: the SDK's stop waits for it, and so
// for the lookups still under way.
class reaper {
  public:
    // Never destroyed, as the thread reaper that holds its thread is not.
    static reaper& shared() {
        static reaper* const r = new reaper();
        return *r;
    }

    void hand_over(service* s) {
        bool start = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            waiting_.push_back(s);
            start = !running_;
            running_ = true;
        }
        changed_.notify_all();
        if (start) {
            try {
                zcl::sys::thread_reaper::shared().spawn([this] { run(); });
            } catch (...) {
                std::lock_guard<std::mutex> lock(mutex_);
                running_ = false;
                throw;
            }
        }
    }

    void wake() {
        {
            // Taken so that the wake-up cannot fall between the reaper's
            // look at the services and its wait.
            std::lock_guard<std::mutex> lock(mutex_);
        }
        changed_.notify_all();
    }

  private:
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!waiting_.empty()) {
            const auto finished = [](service* s) { return s->get_system().is_finished(); };
            changed_.wait(lock,
                          [&] { return std::any_of(waiting_.begin(), waiting_.end(), finished); });
            const auto done = std::stable_partition(waiting_.begin(), waiting_.end(),
                                                    [&](service* s) { return !finished(s); });
            std::vector<service*> ready(done, waiting_.end());
            waiting_.erase(done, waiting_.end());
            lock.unlock();
            for (service* s : ready) {
                delete s;
            }
            lock.lock();
        }
        running_ = false;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<service*> waiting_;
    bool running_ = false;
};

}  // namespace

void hand_to_reaper(service* s) {
    reaper::shared().hand_over(s);
}

void wake_reaper() {
    reaper::shared().wake();
}

}  // namespace dns
}  // namespace znet

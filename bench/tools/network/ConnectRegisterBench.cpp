// The time to open the SIP connection and have a REGISTER answered (the
// registrar's challenge), over TLS with the certificate and host-name
// checks, beside the same over plain TCP, the two taking turns at going
// first (benchsupport::alternateSelfTimed) against the stand-in's SIP
// service in this process. Each side's time runs from the connection's
// start to the answer; closing the connection is not counted. Reported:
// the TLS road's time as a ratio to the plain road's (ratio_to_tcp).

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "bench/platform/os/Alternate.h"
#include "platform/os/TrustedAuthorities.h"
#include "platform/sip/Builders.h"
#include "sdk/st_protocol/runloop.h"
#include "sdk/st_protocol/service.h"
#include "tools/network/common/NetworkCertificate.h"
#include "tools/network/sip/SipService.h"
#include "tools/network/web/WebServiceRoutes.h"
#include "tools/network/web/WebServiceStore.h"

namespace {

using Clock = std::chrono::steady_clock;

// Counts the answers the run loop routes to the registration.
class Answers : public st_protocol_rsip_runloop_cb {
  public:
    void process_cb(sip::Message* message, zcl::sf::service*) override {
        delete message;
        std::lock_guard<std::mutex> lock(mutex_);
        ++count_;
        changed_.notify_all();
    }
    bool wait_for(size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return count_ >= n; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t count_ = 0;
};

// The stand-in's SIP service over a web store in a folder of its own.
struct StandIn {
    std::string folder;
    std::unique_ptr<network::NetworkCertificate> certificate;
    std::unique_ptr<network::WebServiceStore> store;
    std::unique_ptr<network::WebServiceRoutes> routes;
    std::unique_ptr<network::SipService> sip;

    StandIn() {
        char pattern[] = "/tmp/zelvo-connect-bench-XXXXXX";
        folder = mkdtemp(pattern);
        std::string error;
        certificate = network::NetworkCertificate::loadOrMake(folder, &error);
        store = network::WebServiceStore::open(folder + "/web", &error);
        routes = std::make_unique<network::WebServiceRoutes>(*store, nullptr);
        routes->addUser("alice", "pw-alice");
        network::SipSettings settings;
        settings.plainTcp = true;
        sip = std::make_unique<network::SipService>(
            nullptr, settings, network::SipService::accountsOf(*routes), certificate.get());
        if (!sip->start(&error)) {
            std::abort();
        }
        os::TrustedAuthorities::setAdditional(certificate->certificatePEM(), false);
    }
    ~StandIn() {
        sip.reset();
        routes.reset();
        store.reset();
        std::filesystem::remove_all(folder);
    }
};

// One road's client: a protocol service with a thread of its own.
class Road {
  public:
    Road(tag_st_transport transport, uint16_t port) : port_(port) {
        static tag_pod_string names[1] = {{13, "z-custom-data"}};
        tag_st_protocol_create_info info{};
        info.priority = 1;
        info.required_major = 1;
        info.use_tcp = 1;
        info.content_names = tag_st_list{1, sizeof(tag_pod_string), names};
        info.session_interval = 1800;
        info.min_session_interval = 90;
        info.transport = transport;
        st_protocol::service::settings settings;
        settings.runloop.connection.connect_delay_ms = 0;
        service_ = std::make_unique<st_protocol::service>(info, settings);
        service_->runloop().set_registration_cb(&answers_);
        service_->start();
    }
    ~Road() { service_->stop(); }

    // A new connection and a REGISTER through it, until it is answered: seconds.
    double connectAndRegister() {
        const auto start = Clock::now();
        (void)service_->call_and_wait([this] {
            st_protocol::login_info login;
            login.user = "alice";
            login.domain = "127.0.0.1";
            login.text2 = "localhost";
            login.port = port_;
            service_->runloop().start(login);
            sip::NameAddr to(sip::Uri::sip("alice", "127.0.0.1", port_));
            sip::Message reg = sip::makeRegister(to, to, to);
            reg.setCSeq(static_cast<uint32_t>(++sent_), "REGISTER");
            service_->runloop().send(reg);
        });
        if (!answers_.wait_for(sent_)) {
            std::abort();
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        (void)service_->call_and_wait([this] { service_->runloop().stop(); });
        return seconds;
    }

  private:
    uint16_t port_;
    Answers answers_;
    std::unique_ptr<st_protocol::service> service_;
    size_t sent_ = 0;
};

void BM_ConnectAndRegisterTlsBesideTcp(benchmark::State& state) {
    StandIn standIn;
    Road tls(st_transport_tls, standIn.sip->tlsPort());
    Road tcp(st_transport_tcp, standIn.sip->port());
    double tlsTotal = 0;
    double tcpTotal = 0;
    benchsupport::alternateSelfTimed(
        state, [&] { return tls.connectAndRegister(); }, [&] { return tcp.connectAndRegister(); },
        tlsTotal, tcpTotal);
    const auto n = static_cast<double>(state.iterations());
    state.counters["tls_ms"] = tlsTotal / n * 1000;
    state.counters["tcp_ms"] = tcpTotal / n * 1000;
    state.counters["ratio_to_tcp"] = tcpTotal > 0 ? tlsTotal / tcpTotal : 0;
}
BENCHMARK(BM_ConnectAndRegisterTlsBesideTcp)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

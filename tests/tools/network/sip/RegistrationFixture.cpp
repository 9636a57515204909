#include "tests/tools/network/sip/RegistrationFixture.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>

#include "platform/os/RunLoop.h"
#include "platform/os/TrustedAuthorities.h"
#include "platform/os/UserDefaults.h"
#include "sdk/include/st_protocol/st_protocol.h"
#include "sdk/zcl/sys/settings.h"
#include "sdk/znet/dns/dns_lookup.h"
#include "tests/sdk/st_protocol/CaughtUp.h"
#include "tests/sdk/st_protocol/ProtocolTestSupport.h"

namespace regnet {

void RegistrationFixture::SetUp() {
    ZclFixture::SetUp();
    configureLog(2, 2, 64 * 1024 * 1024);
    notes_ = std::fopen((root + "/sip-notes.log").c_str(), "w");
    ASSERT_NE(notes_, nullptr);
    networkLog_ = std::make_unique<network::NetworkLog>(notes_);
    log = networkLog_.get();
    // Only kDomain resolves; any other name gets an error result without addresses.
    znet::dns::set_lookup_function([](const std::string& name) {
        return name == kDomain ? znet::dns::lookup_result{0, {"127.0.0.1"}, {}}
                               : znet::dns::lookup_result{-2, {}, {}};
    });
    // A known network: no pinhole detection, a keep-alive every 120 s.
    (void)zcl::sys::settings("CallService").SetIntValue("LoginPinholeDuration", 120);
    // A fatal failure inside startSip returns only from startSip; the macro ends SetUp too, before
    // the certificate is read.
    ASSERT_NO_FATAL_FAILURE(startSip(root));
    // As the program trusts the network's certificate.
    os::TrustedAuthorities::setAdditional(certificate->certificatePEM(), false);
}

uint16_t RegistrationFixture::serverPort() const {
    return road == st_transport_tls ? sip->tlsPort() : sip->port();
}

// Uses the road in force at the time of the call, so a test that changes `road` afterwards has to
// call this again.
void RegistrationFixture::pointSdkAtServer() const {
    os::UserDefaults& defaults = os::UserDefaults::standard();
    defaults.setObject("CsUserSipDomain", os::Value(std::string(kDomain)));
    defaults.setObject("CsServerPortStr", os::Value(std::to_string(serverPort())));
}

void RegistrationFixture::TearDown() {
    // The registration service goes before the protocol service it was created over. One the test
    // has already stopped has a null handle_, leaving just its protocol service to release.
    for (auto& r : registrations) {
        if (r->handle_ != nullptr) {
            stopRegistration(*r);
        }
        if (r->protocol_ != nullptr) {
            st_protocol_stop(r->protocol_);
            EXPECT_TRUE(st_protocol_release(r->protocol_));
            r->protocol_ = nullptr;
        }
    }
    // The callbacks were given the address of each log_, so the objects go only after their
    // services are released.
    registrations.clear();
    stopSip();
    os::TrustedAuthorities::setAdditional("", true);
    networkLog_.reset();
    if (notes_ != nullptr) {
        std::fclose(notes_);
        notes_ = nullptr;
    }
    znet::dns::set_lookup_function({});
    ZclFixture::TearDown();
}

Registration& RegistrationFixture::startSignIn(
    const std::string& user, std::function<std::string(const std::string&)> cookie,
    const std::string& password, uint16_t port) {
    // The registration service reads its server ports when it is made.
    os::UserDefaults::standard().setString("CsServerPortStr",
                                           std::to_string(port != 0 ? port : serverPort()));
    // Held by pointer so that the reference returned, and the log_ address given to the callback,
    // stay valid when later sign-ins grow the vector.
    registrations.push_back(std::make_unique<Registration>(user, address(user)));
    Registration& r = *registrations.back();
    // Set before the login, since the challenge is answered from this function on a service
    // thread.
    r.log_.cookie = cookie ? std::move(cookie) : sessionCookie(user);

    tag_st_protocol_create_info info = prototest::create_record(1, st_proxy_none, road);
    info.sip_domain = prototest::pod(kDomain);
    r.protocol_ = st_protocol_create(&info);
    EXPECT_NE(r.protocol_, nullptr);
    if (r.protocol_ == nullptr) {
        return r;
    }
    st_protocol_start(r.protocol_);
    const tag_st_reg_create_info create{1, 1, 0, r.protocol_, 0, nullptr};
    r.handle_ = st_reg_create(&create);
    EXPECT_NE(r.handle_, nullptr);
    if (r.handle_ == nullptr) {
        return r;
    }
    r.log_.handle = r.handle_;
    EXPECT_NE(st_reg_register_callback(r.handle_, &regtest::ReportLog::callback, &r.log_), nullptr);
    EXPECT_EQ(st_reg_start(r.handle_), 1);

    tag_st_reg_login_info login{};
    login.user_name = prototest::pod(user);
    login.second_user_name = prototest::pod(user);
    login.password = prototest::pod(password.empty() ? user : password);
    EXPECT_EQ(st_reg_login(r.handle_, &login), 1);
    return r;
}

std::function<std::string(const std::string&)> RegistrationFixture::sessionCookie(
    const std::string& user) const {
    // Read here, not on the machine's thread that answers the challenge.
    const auto c = routes->credentials(user);
    const std::string z = c ? c->z : "none";
    const std::string t = c ? c->t : "none";
    const std::string crumb = c ? c->crumb : "none";
    // Captures copies, so the answer needs nothing from the fixture later. Without a session the
    // text starts "Z=none; T=none; AT=2".
    return [z, t, crumb](const std::string& challenge) {
        return "Z=" + z + "; T=" + t + "; AT=2; CRUMB=" + siptest::crumbHash(crumb, challenge);
    };
}

Registration* RegistrationFixture::signIn(const std::string& user) {
    Registration& r = startSignIn(user);
    if (r.handle_ == nullptr) {
        return nullptr;
    }
    // Waiting for either outcome lets a refused login end the wait at once instead of running into
    // the time limit.
    const bool ended = settle([&] {
        return r.log_.count(st_reg_cb_registered) + r.log_.count(st_reg_cb_register_failed) > 0;
    });
    if (!ended || r.log_.count(st_reg_cb_registered) == 0) {
        ADD_FAILURE() << user << " is not registered; codes reported: "
                      << ::testing::PrintToString(r.log_.codes());
        return nullptr;
    }
    // The client's report and the server's binding come from different threads, so the binding is
    // awaited as well.
    if (!pumpUntil([&] { return sip->isRegistered(user); })) {
        ADD_FAILURE() << user << " is not bound at the server";
        return nullptr;
    }
    return &r;
}

// False when the logout is not accepted, when no outcome arrives in time, or when the outcome is
// st_reg_cb_logout_failed.
bool RegistrationFixture::signOut(Registration& r) {
    if (st_reg_logout(r.handle_) != 1) {
        return false;
    }
    return settle([&] {
               return r.log_.count(st_reg_cb_logged_out) + r.log_.count(st_reg_cb_logout_failed) >
                      0;
           }) &&
           r.log_.count(st_reg_cb_logged_out) > 0;
}

void RegistrationFixture::stopRegistration(Registration& r) {
    tag_service_handle* handle = r.handle_;
    // The stop runs on another thread because this one must keep pumping and moving the clock;
    // otherwise the unregister timer could not fire.
    auto stopped = std::async(std::launch::async, [handle] { return st_reg_stop(handle); });
    // An un-REGISTER without answer ends on the unregister timer (3 s).
    EXPECT_TRUE(settle(
        [&] { return stopped.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        5000));
    EXPECT_EQ(stopped.get(), 1);
    EXPECT_EQ(st_reg_release(handle), 1);
    // Null tells TearDown and caughtUp() that this service is gone.
    r.handle_ = nullptr;
}

bool RegistrationFixture::pumpUntil(const std::function<bool()>& done) {
    return prototest::pump_until([this] { pump(); }, done);
}

bool RegistrationFixture::followRealTime(const std::function<bool()>& done) {
    // The main loop waits for its work (a queued call, a woken loop, a
    // timer due) rather than the thread spinning: at each wake the manual
    // clock is moved to the real time that has passed, so the other
    // threads, which wait on the clock, see it move as they would.
    auto last = std::chrono::steady_clock::now();
    const auto follow = [&] {
        const auto moved = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - last);
        if (moved.count() > 0) {
            clock->advance(moved);
            // Adds the whole milliseconds counted, not the present time, so fractions carry over.
            // Wakes at 1.7 ms and 3.4 ms move the clock 1 ms, then 2 ms; restarting from the
            // present would lose one.
            last += moved;
        }
        return done();
    };
    return os::RunLoop::main().runUntil(follow, std::chrono::seconds(60));
}

bool RegistrationFixture::settle(const std::function<bool()>& done) {
    return settle(done, 2000);
}

bool RegistrationFixture::settle(const std::function<bool()>& done, int maxMs) {
    int moved = 0;
    return prototest::pump_until(
        [&] {
            pump();
            // Once maxMs is used up the pumping goes on but the clock stands still, so that longer
            // timers, such as a keep-alive, are not set off by a slow wait.
            if (moved < maxMs) {
                advance(std::chrono::milliseconds(1));
                ++moved;
            }
        },
        done);
}

bool RegistrationFixture::settleCode(Registration& r, int code, size_t n) {
    // Counts every report since the log began, so waiting for a second logout needs n = 2.
    return settle([&] { return r.log_.count(code) >= n; });
}

// Small steps let the requests one timer sends be answered before the next timer is due. `step`
// must be at least 0.001, or the stride is 0 and the loop never ends.
void RegistrationFixture::advanceSeconds(double seconds, double step) {
    const auto total = std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
    const auto stride = std::chrono::milliseconds(static_cast<int64_t>(step * 1000));
    for (auto moved = std::chrono::milliseconds(0); moved < total;) {
        // The last step is cut to fit: 2.5 s in steps of 1 s moves 1000, 1000 and 500 ms.
        const auto d = std::min(stride, total - moved);
        advance(d);
        moved += d;
        ASSERT_TRUE(caughtUp()) << "the services did not catch up with the clock at "
                                << moved.count() << " ms of " << total.count();
    }
}

bool RegistrationFixture::caughtUp() {
    // Gathered anew on each call, because services come and go between clock steps.
    std::vector<tag_service_handle*> upper = watched_;
    std::vector<tag_service_handle*> protocols;
    for (const auto& r : registrations) {
        if (r->handle_ != nullptr) {
            upper.push_back(r->handle_);
        }
        if (r->protocol_ != nullptr) {
            protocols.push_back(r->protocol_);
        }
    }
    return prototest::caught_up(upper, protocols, [this] { return pump(); });
}

// Counts matching lines since SetUp, not occurrences, so a test that repeats an action compares
// with an earlier count. An unreadable file gives 0.
size_t RegistrationFixture::serverNotes(const std::string& text) const {
    std::ifstream in(root + "/sip-notes.log");
    size_t n = 0;
    for (std::string line; std::getline(in, line);) {
        n += line.find(text) != std::string::npos ? 1 : 0;
    }
    return n;
}

}  // namespace regnet

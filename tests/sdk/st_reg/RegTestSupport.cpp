/*
 * Runs a scripted SIP registrar on the loopback, records what the registration service reports,
 * and drives the services under a manual clock. Requests reach Registrar::answer through the
 * loopback server, which replies from a Script guarded by a mutex; reports reach
 * ReportLog::callback, which copies them under a mutex of its own. The fixture pumps the main loop
 * until one of these two records shows the expected state. make_services has to come before login,
 * and teardown takes the registration service first, then the protocol service, then the
 * registrar.
 */
#include "tests/sdk/st_reg/RegTestSupport.h"

#include <algorithm>
#include <chrono>
#include <future>

#include "platform/os/UserDefaults.h"
#include "sdk/include/st_protocol/st_protocol.h"
#include "sdk/zcl/strings.h"
#include "sdk/zcl/sys/settings.h"
#include "sdk/znet/dns/dns_lookup.h"
#include "tests/sdk/st_protocol/CaughtUp.h"

namespace regtest {

// The -1 is both the starting value and the default handed to GetIntValue, so an unset key and a
// stored -1 look the same to the caller.
int preference(const char* key) {
    int value = -1;
    (void)zcl::sys::settings("CallService").GetIntValue(key, &value, -1);
    return value;
}

namespace {

const std::string kChallenge =
    std::string("WWW-Authenticate: Digest realm=\"zelvo.test\", nonce=\"") + kNonce +
    "\", algorithm=MD5\r\n";

}  // namespace

Registrar::Registrar() {
    // The lambda holds a plain pointer to this object. server_ is declared last in the class and
    // so destroyed first, while the mutex and script that answer() uses still exist.
    server_.set_answer([this](const sip::Message& r) { return answer(r); });
}

void Registrar::set_script(const Script& s) {
    std::lock_guard<std::mutex> lock(mutex_);
    script_ = s;
}

std::string Registrar::answer(const sip::Message& r) {
    // The client's own responses come through here too; an empty string means that nothing is sent
    // back.
    if (!r.isRequest()) {
        return {};
    }
    Script s;
    bool challenge_unregister = false;
    {
        // The copy and the countdown share one lock, so set_script cannot fall between them. The
        // countdown has to change script_ itself, as the copy ends with this call: with
        // unregister_challenges = 1 the first un-REGISTER gets 401 and leaves 0, and the second is
        // handled by answer_unregister.
        std::lock_guard<std::mutex> lock(mutex_);
        s = script_;
        // A REGISTER without an Expires header counts as 0 here, thus as an un-REGISTER.
        if (r.method() == sip::Method::Register && r.expires().value_or(0) == 0 &&
            script_.unregister_challenges > 0) {
            --script_.unregister_challenges;
            challenge_unregister = true;
        }
    }
    if (r.method() == sip::Method::Register) {
        if (challenge_unregister) {
            return prototest::answer(r, 401, kChallenge);
        }
        if (r.expires().value_or(0) == 0) {
            return s.answer_unregister ? prototest::answer(r, 200) : std::string();
        }
        // The cookie must match exactly, while Authorization only has to be present; a test that
        // cares about its content looks at the recorded request.
        const auto cookie = r.header("Z-Cookie");
        if (cookie && *cookie == kCookie && r.header("Authorization")) {
            return s.authorised == 0 ? std::string()
                                     : prototest::answer(r, s.authorised, s.authorised_extra);
        }
        // 401 has its own branch because the client needs the challenge header with it;
        // unauthorised_extra is not used in this case.
        if (s.unauthorised == 401) {
            return prototest::answer(r, 401, kChallenge);
        }
        return s.unauthorised == 0 ? std::string()
                                   : prototest::answer(r, s.unauthorised, s.unauthorised_extra);
    }
    if (r.method() == sip::Method::Info) {
        return s.answer_info ? prototest::answer(r, 200) : std::string();
    }
    return prototest::answer(r, 200);
}

// Parses the recorded texts anew on each call and skips what does not parse. The order of the
// server's record is kept, so tests can address requests by index.
std::vector<sip::Message> Registrar::requests(const std::string& method) const {
    std::vector<sip::Message> out;
    for (const std::string& text : server_.messages()) {
        auto m = sip::Message::parse(text);
        if (m && m->isRequest() && m->methodName() == method) {
            out.push_back(std::move(*m));
        }
    }
    return out;
}

std::vector<sip::Message> Registrar::answers() const {
    std::vector<sip::Message> out;
    for (const std::string& text : server_.messages()) {
        auto m = sip::Message::parse(text);
        if (m && !m->isRequest()) {
            out.push_back(std::move(*m));
        }
    }
    return out;
}

// Static, so that it fits the C callback type; the log arrives as the context. Texts are copied
// into the Report, which tests read long after the call has returned, while session stays a bare
// pointer.
void ReportLog::callback(int code, void* data, void* context) {
    auto* log = static_cast<ReportLog*>(context);
    Report r;
    r.code = code;
    switch (code) {
        case st_reg_cb_registered: {
            const auto* info = static_cast<const tag_st_reg_registered_info*>(data);
            r.text = zcl::pod::copy(info->local_address);
            r.port = info->server_port;
            break;
        }
        case st_reg_cb_register_failed: {
            const auto* info = static_cast<const tag_st_reg_register_fail_info*>(data);
            r.reason = info->reason;
            r.retry_after = info->retry_after;
            break;
        }
        case st_reg_cb_auth_challenge: {
            r.text = zcl::pod::copy(*static_cast<const tag_pod_string*>(data));
            if (log->answer_challenges) {
                // Both the value and the cookie record are locals that outlive the response call
                // below; the header list holds only a pointer to the record.
                const std::string value = log->cookie ? log->cookie(r.text) : kCookie;
                tag_zelvo_extension_data cookie{tag_pod_string{8, "Z-Cookie"},
                                                prototest::pod(value)};
                tag_zelvo_custom_data answer{};
                answer.headers = tag_zelvo_extension_data_list{1, &cookie};
                EXPECT_EQ(st_reg_challenge_response(log->handle, &answer), 1);
            }
            break;
        }
        case st_reg_cb_network_failed:
            r.reason = *static_cast<const int32_t*>(data);
            break;
        case st_reg_cb_incoming_session: {
            const auto* info = static_cast<const tag_st_reg_incoming_session*>(data);
            EXPECT_EQ(info->service, log->handle);
            r.session = info->session;
            r.remote_id = zcl::pod::copy(info->params.remote_id);
            break;
        }
        default:
            // The sign-out results, among others, end up here: a code without a case of its own
            // must come without data.
            EXPECT_EQ(data, nullptr);
            break;
    }
    // Stored last and without holding the lock during the challenge response, so a test that sees
    // the challenge counted knows that its answer has already been handed over.
    std::lock_guard<std::mutex> lock(log->mutex_);
    log->reports_.push_back(std::move(r));
}

std::vector<Report> ReportLog::reports() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
}

std::vector<int> ReportLog::codes() const {
    std::vector<int> out;
    // Works on the snapshot from reports(); taking mutex_ here as well would lock a non-recursive
    // mutex twice.
    for (const Report& r : reports()) {
        out.push_back(r.code);
    }
    return out;
}

void ReportLog::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    reports_.clear();
}

size_t ReportLog::count(int code) const {
    size_t n = 0;
    for (const Report& r : reports()) {
        n += r.code == code ? 1 : 0;
    }
    return n;
}

void RegFixture::SetUp() {
    zcltest::ZclFixture::SetUp();
    configureLog(2, 2, 8 * 1024 * 1024);
    // Only kDomain resolves, to the loopback address; for another name the lookup fails with -2.
    znet::dns::set_lookup_function([](const std::string& name) {
        return name == kDomain ? znet::dns::lookup_result{0, {"127.0.0.1"}, {}}
                               : znet::dns::lookup_result{-2, {}, {}};
    });
    registrar = std::make_unique<Registrar>();
    // A known network: no pinhole detection unless a test removes it.
    (void)zcl::sys::settings("CallService").SetIntValue("LoginPinholeDuration", 120);
}

// The null checks let a test release its services itself, provided it clears the pointers. The
// registrar goes after them because stopping a signed-in client still sends it an un-REGISTER.
void RegFixture::TearDown() {
    if (reg != nullptr) {
        stop_and_release();
    }
    if (protocol != nullptr) {
        st_protocol_stop(protocol);
        EXPECT_TRUE(st_protocol_release(protocol));
    }
    registrar.reset();
    znet::dns::set_lookup_function({});
    zcltest::ZclFixture::TearDown();
}

void RegFixture::make_services(const std::string& ports) {
    os::UserDefaults::standard().setString("CsServerPortStr", ports);
    tag_st_protocol_create_info info = prototest::create_record(1);
    info.sip_domain = prototest::pod(kDomain);
    protocol = st_protocol_create(&info);
    ASSERT_NE(protocol, nullptr);
    st_protocol_start(protocol);
    const tag_st_reg_create_info create{1, 1, 0, protocol, 0, nullptr};
    reg = st_reg_create(&create);
    ASSERT_NE(reg, nullptr);
    // The handle is set before the callback is registered and the callback before the start, since
    // the callback uses the handle and an early report would otherwise be missed.
    log.handle = reg;
    ASSERT_NE(st_reg_register_callback(reg, &ReportLog::callback, &log), nullptr);
    ASSERT_EQ(st_reg_start(reg), 1);
}

void RegFixture::login() {
    tag_zelvo_extension_data agent{tag_pod_string{12, "Z-User-Agent"},
                                   tag_pod_string{9, "intl=us; "}};
    tag_st_reg_login_info info{};
    info.user_name = prototest::pod("alice");
    info.second_user_name = prototest::pod("alice");
    info.custom_data.headers = tag_zelvo_extension_data_list{1, &agent};
    // A 1 only says that the request was taken; the outcome comes later as a report, which the
    // caller has to wait for.
    ASSERT_EQ(st_reg_login(reg, &info), 1);
}

bool RegFixture::pump_until(const std::function<bool()>& done) {
    return prototest::pump_until([this] { pump(); }, done);
}

bool RegFixture::pump_until_code(int code, size_t n) {
    // Counts from the last clear(), so a second sign-in in the same test has to wait for n = 2.
    return pump_until([&] { return log.count(code) >= n; });
}

bool RegFixture::settle(const std::function<bool()>& done) {
    int moved = 0;
    return prototest::pump_until(
        [&] {
            pump();
            // Past 2000 ms it goes on pumping with the clock at rest, which keeps longer limits,
            // such as the one on an unanswered challenge, from running out during the wait.
            if (moved < 2000) {
                advance(std::chrono::milliseconds(1));
                ++moved;
            }
        },
        done);
}

bool RegFixture::settle_code(int code, size_t n) {
    return settle([&] { return log.count(code) >= n; });
}

void RegFixture::advance_seconds(double seconds) {
    // Steps of 1 s; after each the machines have caught up with it, and
    // whenever the registrar got something, the client's INFOs are
    // answered before the clock moves on (an answer still on its way must
    // not meet the request's time-out). The script may leave requests
    // unanswered: the registrar's own record tells what reached it.
    const auto total = std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
    // Caught up before the first step as well: what the registrar got may
    // still have a timer to arm (the sign-out arms its time-out once it has
    // handed the un-REGISTER on).
    ASSERT_TRUE(quiet());
    size_t seen = registrar->server().messages().size();
    for (auto moved = std::chrono::milliseconds(0); moved < total;) {
        // The last step takes the remainder: 2.5 s moves as 1000, 1000 and 500 ms.
        const auto step = std::min(std::chrono::milliseconds(1000), total - moved);
        advance(step);
        moved += step;
        ASSERT_TRUE(quiet());
        const size_t now = registrar->server().messages().size();
        if (now != seen) {
            seen = now;
            ASSERT_TRUE(pump_until([&] { return infos_answered(); }));
            ASSERT_TRUE(quiet());
        }
    }
}

bool RegFixture::quiet() {
    return prototest::caught_up(
        {reg}, {protocol}, [this] { return pump(); }, prototest::Requests::mayStayOpen);
}

bool RegFixture::infos_answered() {
    // At least as many, not exactly as many: the registrar may have been replaced during the test,
    // while the log counts on.
    return count("INFO response success") >= static_cast<int>(registrar->requests("INFO").size());
}

void RegFixture::stop_and_release() {
    // st_reg_stop blocks until the service is done, and that may need the main loop. It therefore
    // runs on another thread while this one pumps.
    auto stopped = std::async(std::launch::async, [this] { return st_reg_stop(reg); });
    EXPECT_TRUE(pump_until(
        [&] { return stopped.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(stopped.get(), 1);
    EXPECT_EQ(st_reg_release(reg), 1);
    // Cleared so that TearDown does not stop it again and make_services can fill it anew.
    reg = nullptr;
}

st_reg::system& RegFixture::sys() {
    // Needs a live registration handle, so not to be called after stop_and_release.
    auto* s = dynamic_cast<st_reg::service*>(zcl::sf::service::from_handle(reg));
    return s->get_system();
}

}  // namespace regtest

// The SDK manager object over doubles of its components: what it gives
// the SIP service and the registration service, the sign-in record and the
// challenge answer, the sign-in success and the sign-out, the reports to
// the client, the default media lists, and the order in which it stops
// and goes (a service never outlives what it depends on, a borrowed SIP
// service is left running).

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/os/UserDefaults.h"
#include "sdk/include/zcl/callstat.h"
#include "sdk/zcl/exception.h"
#include "sdk/zcl/smx/event_queue.h"
#include "sdk/zcl/sys/system_info.h"
#include "sdk/zmsdk/system/system.h"
#include "tests/sdk/zcl/ZclTestSupport.h"
#include "tests/sdk/zmsdk/system/FakeSignalling.h"

namespace {

using systemtest::FakeSignalling;

// The record that make() uses by default; a test that needs something else changes its own copy.
// The alias differs from the login name, and the folders contain backslashes and a leading double
// one, so that a mixed-up field or an unconverted path shows in the results.
zmsdk::create_info_ex create_info() {
    zmsdk::create_info_ex info;
    info.settings_user = "alice";
    info.user.login_name = "alice";
    info.user.login_alias = "alice.smith";
    info.work_folder = "C:\\Users\\alice\\cache";
    info.sound_folder = "sounds\\ring";
    info.cache_folder = "\\\\server\\share";
    info.client_version = "rIredoRevureviz-1.0.7";
    info.connection_type = zmsdk_connection_lan;
    info.thread_priority = 1;
    info.version_major = 1;
    return info;
}

// What the client was told: session, code and the first 32-bit values.
struct SdkReport {
    // Null in reports that belong to no call, such as the one of a sign-in success.
    void* session;
    int code;
    std::vector<int32_t> values;
    bool operator==(const SdkReport&) const = default;
};

struct SdkClient {
    std::vector<SdkReport> reports;
    size_t values = 1;  // how many 32-bit values each record holds
    static void callback(void* session, int32_t code, void* data, void* context) {
        auto* self = static_cast<SdkClient*>(context);
        const auto* v = static_cast<const int32_t*>(data);
        // The record is read as plain 32-bit values, three for a call info and otherwise as many
        // as the test set. The count must not exceed what the record really holds, or the copy
        // reads past its end.
        const size_t n = code == zmsdk_cb_call_info ? 3 : self->values;
        self->reports.push_back(SdkReport{session, code, std::vector<int32_t>(v, v + n)});
    }
};

// A session that records its stop.
class FakeSession final : public zmsdk::session_base {
  public:
    explicit FakeSession(std::vector<std::string>* calls) : calls_(calls) {}
    int get_type() const override { return outgoing; }
    zcl::smx::event_queue* get_service_queue() override { return &queue_; }
    void* get_system_pointer() const override { return nullptr; }
    bool is_pstn_session() const override { return false; }
    void start_session() override {}
    // The flag makes a repeated stop leave no second entry, so the recorder's list shows one stop
    // per session.
    void stop_session() override {
        if (!stopped_) {
            stopped_ = true;
            calls_->push_back("session.stop");
        }
    }
    bool is_stopped() const override { return stopped_; }

  private:
    // Borrowed, so the list must outlive the session. It may be null only for a session that is
    // not stopped, since stop_session() writes through it unchecked.
    std::vector<std::string>* calls_;
    zcl::smx::event_queue queue_;
    bool stopped_ = false;
};

// Tests build a manager with make(), call it directly and compare two records: the calls that the
// fake signalling saw, in order, and the reports that the client heard. Both recorders are fixture
// members while the managers are locals of the tests, so the recorders outlive the managers that
// point to them.
class SystemTest : public zcltest::ZclFixture {
  protected:
    void SetUp() override {
        ZclFixture::SetUp();
        configureLog(0, 2, 4 * 1024 * 1024);
    }

    std::unique_ptr<zmsdk::system> make(const zmsdk::create_info_ex& info = create_info()) {
        auto s = std::make_unique<zmsdk::system>(info, queue, fake.functions());
        // The client is added after construction, so it cannot hear anything reported by the
        // constructor.
        s->clients().add(&SdkClient::callback, &client);
        return s;
    }

    // The calls after `from` (the recorder's index) on.
    std::vector<std::string> calls_since(size_t from) const {
        // One copy of the list supplies both iterators. The index must not be greater than the
        // number of calls; 0 gives the whole list.
        const auto all = fake.calls();
        return std::vector<std::string>(all.begin() + static_cast<long>(from), all.end());
    }

    FakeSignalling fake;
    zcl::smx::event_queue queue;
    SdkClient client;
};

TEST_F(SystemTest, StartMakesAndStartsTheSipServiceFromTheSettingsThenTheRegistration) {
    struct Case {
        int proxy_type;
        const char* domain;
    };
    // The proxy type selects the domain setting: without a proxy the direct domain is passed on
    // whole, comma and all, and with type 2 the proxy's domain takes its place.
    const Case cases[] = {{zmsdk_proxy_none, "sip1.test, sip2.test"}, {2, "sipproxy.test"}};
    os::UserDefaults& defaults = os::UserDefaults::standard();
    defaults.setObject("CsUserSipDomain", os::Value(std::string("sip1.test, sip2.test")));
    defaults.setObject("CsUserSipDomainProxy", os::Value(std::string("sipproxy.test")));
    defaults.setObject("CsSessionTimer", os::Value(int64_t{1800}));
    defaults.setObject("UseDetailedSignalingLog", os::Value(false));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.proxy_type);
        zmsdk::create_info_ex info = create_info();
        info.proxy.proxy_type = c.proxy_type;
        info.proxy.host = c.proxy_type != 0 ? "10.0.0.8" : "";
        info.proxy.port = c.proxy_type != 0 ? 1080 : 0;
        // Cleared before make(), not after it, because loading the video library belongs to
        // construction and is expected as the first call. This also drops the calls left by the
        // previous round's release.
        fake.clear_calls();
        auto s = make(info);
        s->start();
        // The SIP service has to be complete before the registration service is created, whose
        // create record contains the SIP handle.
        EXPECT_EQ(calls_since(0),
                  (std::vector<std::string>{"video.init", "sip.create", "sip.register", "sip.start",
                                            "reg.create", "reg.register", "reg.start"}));
        const auto& p = fake.protocol;
        EXPECT_EQ(p.priority, 1);
        EXPECT_EQ(p.required_major, 1);
        EXPECT_EQ(p.domain, c.domain);
        EXPECT_FALSE(p.detailed_log);
        EXPECT_TRUE(p.use_tcp);
        EXPECT_EQ(p.transport, st_transport_tls);
        EXPECT_EQ(p.content_names, std::vector<std::string>{"z-custom-data"});
        EXPECT_EQ(p.session_interval, 1800);
        EXPECT_EQ(p.min_session_interval, 90);
        EXPECT_EQ(p.proxy_type, c.proxy_type);
        EXPECT_EQ(p.proxy_address, info.proxy.host);
        EXPECT_EQ(p.proxy_port, info.proxy.port);
        // Checked by itself because two null handles would satisfy the comparison that follows.
        // The SIP and registration services get this same handle and so share one set of
        // statistics.
        EXPECT_NE(p.callstat, nullptr);
        EXPECT_EQ(p.callstat, s->callstat_handle());
        const tag_st_reg_create_info& r = fake.reg.create;
        EXPECT_EQ(r.thread_priority, 1);
        EXPECT_EQ(r.version_major, 1);
        EXPECT_EQ(r.protocol_handle, fake.handle("sip"));
        EXPECT_EQ(r.callstat_handle, s->callstat_handle());
        EXPECT_EQ(s->get_st_protocol(), fake.handle("sip"));
        // The manager must be gone before the next round, as video.init is recorded only when no
        // other manager is alive.
        s.reset();
    }
}

TEST_F(SystemTest, TheSettingsTakeTheFoldersWithForwardSlashesAndNoLogLineHoldsThePassword) {
    zmsdk::create_info_ex info = create_info();
    info.proxy.proxy_type = 2;
    info.proxy.host = "10.0.0.8";
    info.proxy.port = 1080;
    info.proxy.user = "proxyuser";
    info.proxy.password = "pr0xy-s3cret";
    auto s = make(info);
    s->start();
    const zmsdk::settings& settings = s->get_settings();
    // The names shift on the way in: the work folder becomes cache_folder, and the record's
    // cache_folder becomes second_folder. Slashes are replaced one for one, so the double one that
    // leads a share's path stays double.
    EXPECT_EQ(settings.cache_folder, "C:/Users/alice/cache");
    EXPECT_EQ(settings.sound_folder, "sounds/ring");
    EXPECT_EQ(settings.second_folder, "//server/share");
    EXPECT_EQ(settings.app_id, "rIredoRevureviz-1.0.7");
    EXPECT_EQ(settings.proxy_password, "pr0xy-s3cret");
    EXPECT_EQ(fake.protocol.proxy_password, "pr0xy-s3cret");
    EXPECT_EQ(
        count("proxy type=[2], proxy_ip=[10.0.0.8], proxy_port=[1080], proxy_user=[proxyuser]"), 1);
    // The manager is destroyed before the log is searched, so lines written during its release are
    // covered as well.
    s.reset();
    EXPECT_EQ(count("pr0xy-s3cret"), 0);
}

TEST_F(SystemTest, TheSignInCarriesTheUserAgentOfTheConnectionAndCountsItsAttempts) {
    struct Case {
        int connection;
        const char* text;
    };
    // The value 9 matches no connection type and gives "unknown" instead of an error or an empty
    // field.
    const Case cases[] = {{zmsdk_connection_dialup, "dialup"},
                          {zmsdk_connection_dsl, "dsl"},
                          {zmsdk_connection_lan, "lan"},
                          {9, "unknown"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        zmsdk::create_info_ex info = create_info();
        info.connection_type = c.connection;
        auto s = make(info);
        s->start();
        s->login();
        s->login();
        // Two sign-ins without a success between them count as two; a success sets the count back
        // to 0.
        EXPECT_EQ(s->login_attempts(), 2u);
        EXPECT_EQ(fake.reg.user, "alice");
        EXPECT_EQ(fake.reg.second_user, "alice.smith");
        // The sign-in record has an empty password and no contents; what the server needs to know
        // about the client travels in the headers.
        EXPECT_EQ(fake.reg.password, "");
        EXPECT_EQ(fake.reg.contents, 0);
        std::string agent;
        ASSERT_TRUE(fake.reg.login_headers.get(agent, "Z-User-Agent"));
        // Only the connection differs between the cases. The system version is asked for at run
        // time so that the test holds on any machine, while the remaining fields are fixed text.
        EXPECT_EQ(agent, "intl=us; os-version=" + zcl::sys::get_os_version() +
                             "; internet-connection=" + c.text +
                             "; cpu-speed=466; pstn-call-enable=true; appid=rIredoRevureviz-1.0.7");
    }

    // With an empty alias the login name is used as the second user name as well.
    zmsdk::create_info_ex no_alias = create_info();
    no_alias.user.login_alias.clear();
    auto s = make(no_alias);
    s->start();
    s->login();
    EXPECT_EQ(fake.reg.second_user, "alice");
}

TEST_F(SystemTest, TheChallengeIsAnsweredWithTheCookieEntryAloneAndNoTextReachesTheLog) {
    auto s = make();
    s->start();
    s->challenge_reply("zcookie-v4lue", "tcookie-v4lue", "crumb-h4sh", "Z=zc; T=tc", 2);
    EXPECT_EQ(fake.reg.challenge_contents, 0);
    std::string cookie;
    ASSERT_TRUE(fake.reg.challenge_headers.get(cookie, "Z-Cookie"));
    // The entry is put together from the first three texts and the number, which becomes AT=2. The
    // fourth argument, "Z=zc; T=tc", does not appear in it.
    EXPECT_EQ(cookie, "Z=zcookie-v4lue; T=tcookie-v4lue; AT=2; CRUMB=crumb-h4sh");
    std::string agent;
    EXPECT_TRUE(fake.reg.challenge_headers.get(agent, "Z-User-Agent"));

    // Texts that would end the header line never reach the server.
    s->challenge_reply("z\r\nVia: forged", "t", "c", "", 2);
    // One text with a line break is enough to leave out the whole entry; it is neither shortened
    // nor sent with the remaining texts.
    EXPECT_FALSE(fake.reg.challenge_headers.get(cookie, "Z-Cookie"));
    // Destroying the manager first brings the lines of its release into the search below.
    s.reset();
    for (const char* secret : {"zcookie-v4lue", "tcookie-v4lue", "crumb-h4sh", "forged"}) {
        EXPECT_EQ(count(secret), 0) << secret;
    }
}

TEST_F(SystemTest, ASignInSuccessMakesTheAccountServiceAndASignOutDropsIt) {
    auto s = make();
    s->start();
    s->login();
    s->login();
    fake.clear_calls();
    // The port is wider than 16 bits on purpose: 0x1F90A is 129290, and its low 16 bits are
    // 0xF90A, or 63754. The two sign-ins before this make the reset of the counter visible.
    s->login_success("192.0.2.10", 0x1F90A, 58, 598);
    EXPECT_EQ(s->login_attempts(), 0u);
    EXPECT_EQ(s->local_address(), "192.0.2.10");
    EXPECT_EQ(s->get_settings().CsBwPort, 0xF90A) << "cut to 16 bits";
    EXPECT_EQ(fake.calls(),
              (std::vector<std::string>{"acct.create", "acct.register", "acct.start"}));
    EXPECT_EQ(fake.acct.protocol, fake.handle("sip"));
    EXPECT_EQ(client.reports, (std::vector<SdkReport>{{nullptr, 3, {0}}}));

    // A second success without a sign-out replaces the account service.
    fake.clear_calls();
    // The new account service is created and registered before the old one is let go, and is
    // started last. The old one is unregistered and released without a stop, unlike at a sign-out.
    s->login_success("192.0.2.10", 5061, 58, 598);
    EXPECT_EQ(fake.calls(),
              (std::vector<std::string>{"acct.create", "acct.register", "acct.unregister",
                                        "acct.release", "acct.start"}));
    fake.clear_calls();
    // The account service is stopped and released before the registration service signs out. That
    // service itself is kept, so the next success needs no new start().
    s->logout();
    EXPECT_EQ(fake.calls(), (std::vector<std::string>{"acct.stop", "acct.unregister",
                                                      "acct.release", "reg.logout"}));
    EXPECT_EQ(s->account(), nullptr);
    EXPECT_NE(s->registration(), nullptr) << "the registration service stays";
    fake.clear_calls();
    s->login_success("192.0.2.10", 5061, 58, 598);
    EXPECT_EQ(fake.calls(),
              (std::vector<std::string>{"acct.create", "acct.register", "acct.start"}));
}

// A replacement is built completely before it takes the place of the current service, so a failure
// at either step throws and changes nothing. If creation fails there is nothing to clean up; if
// registration fails, the new handle has to be released again.
TEST_F(SystemTest, AServiceThatCannotBeBuiltLeavesTheManagerWithTheOneItHad) {
    auto s = make();
    s->start();
    zmsdk::st_reg* before = s->registration();
    for (const char* refusal : {"create", "registration"}) {
        SCOPED_TRACE(refusal);
        // Both switches are set in each round, so the refusal of the first round is off again in
        // the second.
        fake.refuse_create["reg"] = std::string(refusal) == "create";
        fake.refuse_registration["reg"] = std::string(refusal) == "registration";
        fake.clear_calls();
        EXPECT_THROW(s->create_st_reg(), zcl::exception);
        EXPECT_EQ(s->registration(), before);
        const std::vector<std::string> expected =
            std::string(refusal) == "create"
                ? std::vector<std::string>{"reg.create"}
                : std::vector<std::string>{"reg.create", "reg.register", "reg.release"};
        EXPECT_EQ(fake.calls(), expected);
    }
}

// What the client hears of the manager's statistics (zmsdk_cb_sdk_stats): the
// text, and what had happened by then.
struct StatsWatch {
    // Shared with the sessions, so that their stops and the client's report fall into one list and
    // their order can be compared.
    std::vector<std::string>* order;
    const FakeSignalling* fake;
    std::string text;
    // How many service calls had been recorded when the statistics arrived; 0 shows that no
    // service had been touched since the list was cleared.
    size_t calls_before = 0;
    static void callback(void*, int32_t code, void* data, void* context) {
        auto* self = static_cast<StatsWatch*>(context);
        // Only this code has a string record, so the cast below must not be reached for another
        // one.
        if (code != zmsdk_cb_sdk_stats) {
            return;
        }
        const auto* record = static_cast<const tag_pod_string*>(data);
        // Copied by length, so the text needs no terminator and can still be compared after the
        // manager has stopped.
        self->text.assign(record->data, record->length);
        self->calls_before = self->fake->calls().size();
        self->order->push_back("client.stats");
    }
};

TEST_F(SystemTest, StopEndsTheSessionsThenTellsTheStatisticsThenEndsTheServicesInOrder) {
    // The round without sessions shows that the statistics are told even when there is nothing to
    // stop.
    for (const int sessions : {2, 0}) {
        SCOPED_TRACE(sessions);
        auto s = make();
        s->start();
        s->login_success("192.0.2.10", 5061, 58, 598);
        std::vector<std::string> order;
        StatsWatch watch{&order, &fake};
        s->clients().add(&StatsWatch::callback, &watch);
        for (int i = 0; i < sessions; ++i) {
            auto session = std::make_shared<FakeSession>(&order);
            // The table is keyed by the raw pointer and holds a shared one, which keeps the
            // session alive once the local goes out of scope.
            s->sessions().emplace(session.get(), session);
        }
        std::string summary;
        std::string full;
        // Taken before the stop, because the text told to the client must be the same summary.
        callstat_getstats(s->callstat_handle(), summary, full);
        fake.clear_calls();
        s->stop();
        // The parentheses matter: this is a count and a value, giving two entries for 2 and an
        // empty list for 0.
        std::vector<std::string> expected(size_t(sessions), "session.stop");
        expected.push_back("client.stats");
        EXPECT_EQ(order, expected) << "the statistics after the sessions' stops, once";
        EXPECT_FALSE(watch.text.empty());
        EXPECT_EQ(watch.text, summary);
        EXPECT_EQ(watch.calls_before, 0u) << "before any service stops";
        EXPECT_TRUE(s->sessions().empty());
        EXPECT_EQ(s->nat_test(), nullptr);
        // The services end in the reverse of the order they were made in, the account first and
        // SIP last, so each goes while the ones it was built on still exist. Each is stopped,
        // unregistered and released before the next one's turn.
        EXPECT_EQ(fake.calls(),
                  (std::vector<std::string>{"acct.stop", "acct.unregister", "acct.release",
                                            "reg.stop", "reg.unregister", "reg.release", "sip.stop",
                                            "sip.unregister", "sip.release"}));
        fake.clear_calls();
        s.reset();
        // After a stop the destructor has only the video library left to free; no service is
        // stopped or released a second time.
        EXPECT_EQ(fake.calls(), std::vector<std::string>{"video.free"});
    }
}

// The order is that of stop(), account, registration, then SIP, but no service gets a stop call:
// destruction alone only unregisters and releases them.
TEST_F(SystemTest, DestroyedWithoutAStopItReleasesEveryServiceInOrder) {
    auto s = make();
    s->start();
    s->login_success("192.0.2.10", 5061, 58, 598);
    fake.clear_calls();
    s.reset();
    EXPECT_EQ(fake.calls(), (std::vector<std::string>{
                                "acct.unregister", "acct.release", "reg.unregister", "reg.release",
                                "sip.unregister", "sip.release", "video.free"}));
}

TEST_F(SystemTest, ABorrowedSipServiceIsNeitherStartedNorStoppedNorReleased) {
    // Its address gives a handle that the comparisons below can tell from one made by the manager.
    int client_service = 0;
    zmsdk::create_info_ex info = create_info();
    info.sip_service = reinterpret_cast<tag_service_handle*>(&client_service);
    auto s = make(info);
    s->start();
    // The manager registers with the client's service but does not create or start it.
    EXPECT_EQ(fake.calls_of("sip"), std::vector<std::string>{"sip.register"});
    EXPECT_EQ(s->get_st_protocol(), info.sip_service);
    EXPECT_EQ(fake.reg.create.protocol_handle, info.sip_service);
    s->stop();
    // The list was not cleared in between, so it covers the whole life of the service under this
    // manager: the stop takes back the registration and nothing else.
    EXPECT_EQ(fake.calls_of("sip"), (std::vector<std::string>{"sip.register", "sip.unregister"}));
}

TEST_F(SystemTest, TheVideoLibraryIsLoadedOnceForEveryManagerAndAFailureIsReported) {
    {
        // Two managers live at once and the library is loaded once. The first one's end must not
        // free it, as the second still depends on it; the end of the block destroys the second,
        // and only then is it freed.
        auto first = make();
        auto second = make();
        EXPECT_EQ(zmsdk::system::instance_count(), 2u);
        first.reset();
        EXPECT_EQ(fake.calls(), std::vector<std::string>{"video.init"}) << "freed too early";
    }
    EXPECT_EQ(fake.calls(), (std::vector<std::string>{"video.init", "video.free"}));
    EXPECT_EQ(zmsdk::system::instance_count(), 0u);
    EXPECT_TRUE(client.reports.empty());

    fake.clear_calls();
    fake.video_loads = false;
    auto s = make();
    EXPECT_FALSE(s->has_video_library());
    s->start();
    // The library is tried during construction, before a client can be added, so the failure is
    // kept and told by start(): code 1 with the value 3, for no session.
    EXPECT_EQ(client.reports, (std::vector<SdkReport>{{nullptr, 1, {3}}}));
    EXPECT_EQ(count("Unable to load RMC video"), 1);
    s.reset();
    // A library that did not load is not freed either.
    EXPECT_EQ(fake.calls_of("video"), std::vector<std::string>{"video.init"});
}

TEST_F(SystemTest, AnOutgoingCallWithoutAudioDevicesIsReportedAndInputsCountedOnlyWithOutputs) {
    struct Case {
        unsigned int outputs;
        unsigned int inputs;
        std::vector<std::string> counted;
        bool reported;
    };
    // Outputs are counted first, and with none the result is already known, so inputs are not
    // asked for. With 2 outputs and 0 inputs both are counted, and the call is still reported.
    const Case cases[] = {
        {1, 1, {"audio.count_outputs", "audio.count_inputs"}, false},
        {0, 1, {"audio.count_outputs"}, true},
        {2, 0, {"audio.count_outputs", "audio.count_inputs"}, true},
    };
    auto s = make();
    // No list is given to this session, so it must not be stopped in this test.
    auto session = std::make_shared<FakeSession>(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.outputs) + " outputs, " + std::to_string(c.inputs) +
                     " inputs");
        fake.audio_outputs = c.outputs;
        fake.audio_inputs = c.inputs;
        fake.clear_calls();
        client.reports.clear();
        s->initiate_outgoing(session);
        EXPECT_EQ(fake.calls_of("audio"), c.counted);
        if (c.reported) {
            // The report names the call and has three values, which is how the client double reads
            // a call info record.
            EXPECT_EQ(client.reports, (std::vector<SdkReport>{{session.get(), 6, {4, 0, 0}}}));
        } else {
            EXPECT_TRUE(client.reports.empty());
        }
    }
}

TEST_F(SystemTest, AStoppedSessionLeavesTheTableOnceAndAnUnknownOneIsOnlyLogged) {
    auto s = make();
    std::vector<std::string> order;
    auto session = std::make_shared<FakeSession>(&order);
    std::weak_ptr<FakeSession> watch = session;
    s->sessions().emplace(session.get(), session);
    // The raw pointer is kept and the test's own share given up, leaving the table as the only
    // owner; the weak pointer then shows whether removal really destroys the session.
    zmsdk::session_base* handle = session.get();
    session.reset();
    s->on_session_stopped(handle);
    EXPECT_TRUE(s->sessions().empty());
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(count("session stopped: session=["), 1);
    // The session no longer exists, so the pointer may serve only as a key to look up and must not
    // be followed. The attempt is logged again, which makes two "stopping" lines, but there is
    // still one "stopped" line.
    s->on_session_stopped(handle);
    EXPECT_EQ(count("stopping session: session=["), 2);
    EXPECT_EQ(count("session stopped: session=["), 1);
}

TEST_F(SystemTest, TheDefaultMediaListsFollowTheOfferInOrder) {
    auto s = make();
    // Without an offer the list is a single audio medium, sending and receiving, and enabled.
    const zmsdk::media_info_list plain = s->get_default_media_connection_list();
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0]->media_type, zmsdk_media_audio);
    EXPECT_EQ(plain[0]->mode, zmsdk_media_sendrecv);
    EXPECT_TRUE(plain[0]->enabled);

    zmsdk::media_connection_list offer;
    // The second entry, type 2, has no counterpart among the client's media and is passed over, so
    // four offered media give three, with the order of the others kept.
    const std::pair<tag_st_media_type, tag_st_media_sendrecv_type> offered[] = {
        {st_media_audio, st_media_sendonly},
        {static_cast<tag_st_media_type>(2), st_media_sendrecv},
        {st_media_video, st_media_recvonly},
        {st_media_custom, st_media_inactive},
    };
    for (const auto& [type, mode] : offered) {
        zmsdk::media_connection_info info(type);
        info.mode = mode;
        offer.add(info);
    }
    const zmsdk::media_info_list list = s->get_default_media_connection_list(offer);
    // The loop below indexes the expected table by the list's size, so a longer list has to end
    // the test here.
    ASSERT_EQ(list.size(), 3u);
    const std::pair<int, int> expected[] = {{zmsdk_media_audio, zmsdk_media_sendonly},
                                            {zmsdk_media_video, zmsdk_media_recvonly},
                                            {zmsdk_media_custom, zmsdk_media_inactive}};
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i]->media_type, expected[i].first) << i;
        // The offered mode is taken over as it stands, not mirrored: sendonly stays sendonly.
        // Media that come from an offer start disabled, unlike the audio of the plain list.
        EXPECT_EQ(list[i]->mode, expected[i].second) << i;
        EXPECT_FALSE(list[i]->enabled) << i;
    }
}

}  // namespace

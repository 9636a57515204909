// The outgoing call's service and system: what its construction does when
// the SIP session service cannot be had, the offer and statistics of each
// kind of call, the relay host an allocation may name, ring-back over
// streams that fail, a call whose every stream failed, and the ends a
// service guarantees (final before its queue closes, a machine that only
// runs when pumped).

#include <gtest/gtest.h>

#include <string>

#include "sdk/include/zcl/callstat.h"
#include "sdk/zcl/exception.h"
#include "sdk/zmsdk/common/session_signal.h"
#include "tests/sdk/zmsdk/out/OutCallSupport.h"

namespace {

using namespace outtest;
using Ints = std::vector<int>;
using Strings = std::vector<std::string>;

using ServiceSystemTest = OutCallFixture;

// A service that was never created has nothing to give back, so 0 releases are expected. Once it
// was created and only the callback was refused, the constructor must release it once before
// throwing.
TEST_F(ServiceSystemTest, ASipSessionThatCannotBeHadFailsTheConstruction) {
    struct Case {
        bool refuseCreate;
        const char* message;
        size_t releases;
    };
    for (const Case& c : {Case{true, "unable to create the service", 0},
                          Case{false, "unable to register the service callback", 1}}) {
        service.refuseCreate(c.refuseCreate);
        // Exactly one of the two steps is refused in each case, so the message shows which one
        // failed.
        service.refuseRegistration(!c.refuseCreate);
        // The release counter runs on across the cases, so only its growth is compared.
        const size_t before = service.releases();
        try {
            make();
            ADD_FAILURE() << "no exception for " << c.message;
        } catch (const zcl::exception& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(service.releases() - before, c.releases) << c.message;
    }
}

// The number stands in only for a caller of kind 1. A caller of kind 0 without a display name
// stays unnamed, and a display name that is given wins over the number.
TEST_F(ServiceSystemTest, TheCallerIsNamedByNumberWhenItHasNoDisplayName) {
    struct Case {
        int kind;
        const char* display;
        const char* shown;
    };
    for (const Case& c : {Case{0, "", ""}, Case{1, "", "alice"}, Case{1, "Bob", "Bob"}}) {
        zmsdk::out::service_create_info i(0, nullptr, zmsdk::settings(), "", PNT_None);
        i.from_kind = c.kind;
        i.from_number = "alice";
        i.from_display_name = c.display;
        EXPECT_EQ(i.get_from_display_name(), c.shown) << c.kind << " " << c.display;
    }
}

// The call's statistics text of `key` ("" without one).
std::string stat(zmsdk::out::system& s, int key) {
    std::string out;
    callstat_getstats_by_name(s.callstat(), key, out);
    return out;
}

// Only a call to a phone carries Z-PSTN-Info in its offer, with the did item inserted when there
// is one. The third row sets a did on a call to a user to show that it adds no header there. Only
// kind 2 counts as a conference.
TEST_F(ServiceSystemTest, EachKindOfCallHasItsOfferAndStatistics) {
    struct Case {
        int toKind;
        const char* did;
        const char* pstnInfo;  // the offer's header, null: none
        const char* kind;      // statistics 51
        const char* carrier;   // statistics 55 from the answer
        bool conference;
    };
    const Case cases[] = {
        {0, "", "pstn-handling=yes; pstn=yes", "PSTN", "carrier-1", false},
        {0, "+4930123", "pstn-handling=yes; did=+4930123; pstn=yes", "PSTN", "carrier-1", false},
        {1, "+4930123", nullptr, "PC2PC", "", false},
        {2, "", nullptr, "PC2PC", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.toKind);
        make(c.toKind, true, c.did);
        pumpCall();
        run(api::start());
        setMedia({audio()});
        run(api::initiate_outgoing_session(nullptr));
        run(allocation());
        reportAll();
        const auto r = requests();
        // This check also guards r.back() below: with "make_outgoing" in the list there is a
        // request to look at.
        ASSERT_EQ(sip(), (Strings{"start", "get_allocation_info", "make_outgoing"}));
        std::string header;
        const bool has = r.back().custom.headers.get(header, "Z-PSTN-Info");
        EXPECT_EQ(has, c.pstnInfo != nullptr);
        if (c.pstnInfo != nullptr) {
            EXPECT_EQ(header, c.pstnInfo);
        }
        EXPECT_EQ(sys().is_conf(), c.conference);
        EXPECT_FALSE(sys().is_mixed());
        // All kinds get the same answer header, so the empty carrier and zone expected for users
        // and conferences show that it is read for phone calls only.
        run(sts::connected(
            reply({st_media_audio}, {{"Z-PSTN-Info", "carrier=carrier-1; callzone=zone-9"}})));
        // The statistics are read after the stop but before call.reset(), because sys() belongs to
        // the call.
        run(api::stop());
        EXPECT_EQ(stat(sys(), 51), c.kind);
        EXPECT_EQ(stat(sys(), 53), "CALLER");
        EXPECT_EQ(stat(sys(), 54), info->to_number);
        EXPECT_EQ(stat(sys(), 55), c.carrier);
        EXPECT_EQ(stat(sys(), 56), c.toKind == 0 ? "zone-9" : "");
        call.reset();
    }
}

// The text goes out twice: whole, as content, and line by line as headers. Of the four lines,
// Z-Conf-Info and Z-Room become headers, "not a header" has no colon and is dropped, and Z-Token
// is refused and recorded.
TEST_F(ServiceSystemTest, TheCustomDataGoesWithTheOfferAsContentAndAsItsHeaderLines) {
    make(1, true, "");
    // The record is shared with the call, so a change made after make() still counts as long as it
    // comes before the offer is built.
    info->custom_data = "Z-Conf-Info: conf-id=0a1b\nnot a header\nZ-Token: forged\nZ-Room: blue ";
    pumpCall();
    run(api::start());
    setMedia({audio()});
    run(api::initiate_outgoing_session(nullptr));
    run(allocation());
    reportAll();
    const auto r = requests();
    ASSERT_EQ(sip(), (Strings{"start", "get_allocation_info", "make_outgoing"}));
    std::string value;
    EXPECT_TRUE(r.back().custom.headers.get(value, "Z-Conf-Info", "conf-id"));
    EXPECT_EQ(value, "0a1b");
    EXPECT_TRUE(r.back().custom.headers.get(value, "Z-Room"));
    // The space after "blue" in the custom data is trimmed from the header's value.
    EXPECT_EQ(value, "blue");
    EXPECT_FALSE(r.back().custom.headers.get(value, "Z-Token"));  // never the caller's to forge
    EXPECT_EQ(count("custom header Z-Token left out"), 1);
    std::string content;
    EXPECT_TRUE(r.back().custom.contents.get(content, zmsdk::CUSTOM_MIME_TYPE));
    // The content is the caller's text unchanged, including the lines that were not turned into
    // headers.
    EXPECT_EQ(content, info->custom_data);
    run(api::stop());
    call.reset();
}

// A call to a user is used because it has no Z-PSTN-Info of its own, so the header count can be
// exactly 0.
TEST_F(ServiceSystemTest, NoCustomDataAddsNeitherContentNorHeaders) {
    make(1, true, "");
    pumpCall();
    run(api::start());
    setMedia({audio()});
    run(api::initiate_outgoing_session(nullptr));
    run(allocation());
    reportAll();
    const auto r = requests();
    ASSERT_EQ(sip(), (Strings{"start", "get_allocation_info", "make_outgoing"}));
    EXPECT_EQ(r.back().custom.headers.getList().count, 0);
    EXPECT_TRUE(r.back().custom.contents.empty());
    run(api::stop());
    call.reset();
}

// A host is taken if it equals the configured one, whatever its case, or if it lies under the
// domain left after the configured name's first label. For relay.zelvo.example that is
// zelvo.example, and the dot before it must match too, so evilzelvo.example fails. The bare
// domain, a port, an empty label and an empty name are refused, and a numeric address matches only
// itself.
TEST(RelayHost, OnlyTheRelayServerOrAHostUnderItsDomainIsTaken) {
    struct Case {
        const char* offered;
        const char* configured;
        bool taken;
    };
    const Case cases[] = {
        {"relay.zelvo.example", "relay.zelvo.example", true},
        {"RELAY.Zelvo.Example", "relay.zelvo.example", true},
        {"relay2.zelvo.example", "relay.zelvo.example", true},
        {"a.b.zelvo.example", "relay.zelvo.example", true},
        {"zelvo.example", "relay.zelvo.example", false},
        {"evil.example", "relay.zelvo.example", false},
        {"relay.zelvo.example.evil.example", "relay.zelvo.example", false},
        {"evilzelvo.example", "relay.zelvo.example", false},
        {"relay2.zelvo.example:443", "relay.zelvo.example", false},
        {"10.0.0.1", "relay.zelvo.example", false},
        {"x.example", "relay.example", false},  // a top-level domain is no relay's domain
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.2", "127.0.0.1", false},
        {"", "relay.zelvo.example", false},
        {"a..zelvo.example", "relay.zelvo.example", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zmsdk::out::accept_relay_host(c.offered, c.configured), c.taken)
            << c.offered << " for " << c.configured;
    }
}

// A refused host does not fail the allocation: the call goes on to initiate_session with the
// configured relay. The second half shows that a host under the same domain does replace it.
TEST_F(ServiceSystemTest, AnAllocationNamingAForeignRelayKeepsTheConfiguredOne) {
    driveTo("wait_for_allocation_info");
    run(allocation("relay.attacker.example"));
    EXPECT_EQ(state(), "initiate_session");
    EXPECT_EQ(stream().allocation().relay, "relay.zelvo.example");
    EXPECT_EQ(count("relay host ignored: [relay.attacker.example]"), 1);

    call.reset();
    driveTo("wait_for_allocation_info");
    run(allocation("relay-7.zelvo.example"));
    EXPECT_EQ(maker.made().back()->allocation().relay, "relay-7.zelvo.example");
}

// With no stream left there is nothing to offer, so "terminate" is requested where "make_outgoing"
// would stand. The call is final only after the release has come.
TEST_F(ServiceSystemTest, ACallWhoseEveryStreamFailedItsDiscoveryEndsWithoutAnInvitation) {
    driveTo("initiate_session");
    seen.clear();
    reportAll(false);
    EXPECT_EQ(sip(), (Strings{"start", "get_allocation_info", "terminate"}));
    EXPECT_EQ(infos(), (Ints{zmsdk_call_info_audio_connection_error,
                             zmsdk_call_info_audio_connection_error, zmsdk_call_info_no_media}));
    // The release the SIP session reports ends the call.
    run(sts::released(st_session_reason_local, 0, rmp::custom_params()));
    EXPECT_EQ(state(), "final");
}

TEST_F(ServiceSystemTest, RingBackGoesOnPastAStreamThatCannotPlayIt) {
    // The script applies to audio streams, so stream 0 throws and stream 1, the video, does not.
    maker.script(zmsdk_media_audio).ringbackThrows = true;
    make(1, true);
    pumpCall();
    run(api::start());
    setMedia({audio(), video()});
    run(api::initiate_outgoing_session(nullptr));
    run(allocation());
    reportAll();
    ASSERT_EQ(maker.made().size(), 2u);
    run(sts::ringback(reply({})));
    // One stream that plays is enough for the call to count as ringing back. The flag must be set,
    // as the answer below has to stop the tone.
    EXPECT_TRUE(sys().ringback_playing);
    EXPECT_EQ(stream(0).ringbacks, 1);
    EXPECT_EQ(stream(1).ringbacks, 1) << "the stream after the failed one still plays";
    EXPECT_EQ(count("Unable to play ringbacktone"), 1);
    EXPECT_EQ(stream(1).ringbackFile, root + "/sounds/ringback.wav");
    run(sts::connected(reply({st_media_audio, st_media_video})));
    EXPECT_FALSE(sys().ringback_playing);
    // The stop goes to the stream that failed to play as well, so both show one.
    EXPECT_EQ(stream(0).ringbackStops, 1);
    EXPECT_EQ(stream(1).ringbackStops, 1);
}

// Posting only queues the event: the SIP session hears nothing until pump_messages() handles it.
TEST_F(ServiceSystemTest, APumpedCallDoesNothingUntilPumped) {
    make();
    EXPECT_STREQ(sys().state_name(), "start") << "the registration pumped it once";
    post(api::start());
    EXPECT_EQ(sip(), Strings{});
    EXPECT_TRUE(call->pump_messages());
    EXPECT_EQ(sip(), Strings{"start"});
}

TEST_F(ServiceSystemTest, StopWaitsForTheEndAndASecondStopReturnsAtOnce) {
    driveTo("connected");
    // The first stop() returns true once the call has finished, so the final signal and the "stop"
    // request can be checked right after it. The second returns false, since the end has already
    // been asked for.
    EXPECT_TRUE(call->stop());
    EXPECT_FALSE(call->stop());
    EXPECT_EQ(statuses().back(), zmsdk_call_finished);
    EXPECT_EQ(sip().back(), "stop");
}

TEST_F(ServiceSystemTest, AThreadedCallDestroyedUnstoppedStillEnds) {
    // The first argument is 1 here, where make() passes 0 for a pumped call, so this one runs its
    // machine without being pumped. The fixture's open() is not used either, so the callback is
    // registered by hand.
    info = std::make_shared<zmsdk::out::service_create_info>(1, nullptr, zmsdk::settings(),
                                                             "127.0.0.1", PNT_None);
    info->to_number = "bob";
    call = std::make_unique<zmsdk::out::service>(info, service.functions(), &maker);
    ASSERT_NE(call->register_callback(&testsupport::SignalRecorder::callback, &seen), nullptr);
    ASSERT_TRUE(call->start());
    // The machine runs on another thread, so the test waits until the session has been started.
    // Otherwise the destruction could come first and the expected requests would depend on timing.
    ASSERT_TRUE(service.waitFor(service.last(), "start"));
    call.reset();  // no stop(): the destructor has the call end before its queue closes
    // As with a plain stop, only the finish is reported, without an ended status before it.
    EXPECT_EQ(seen.values(zmsdk::signal_session_state), Ints{zmsdk_call_finished});
    EXPECT_EQ(sip(), (Strings{"start", "stop"}));
}

}  // namespace

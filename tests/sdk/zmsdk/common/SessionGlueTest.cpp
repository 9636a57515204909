// The glue between a call's session service and its machine: the events
// posted for each callback code (copied out of records the service
// overwrites as soon as the callback returns), the relay-allocation answer,
// the holder's construction failures, and the relay tokens kept out of the
// log.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sdk/zcl/exception.h"
#include "sdk/zcl/smx/event_queue.h"
#include "sdk/zmsdk/common/events.h"
#include "sdk/zmsdk/common/st_session.h"
#include "tests/sdk/zcl/ZclTestSupport.h"
#include "tests/support/PostedEvents.h"
#include "tests/support/ScriptedSessionService.h"

namespace {

namespace sts = zmsdk::fsm::event::sts;
namespace ev = zmsdk::fsm::event;
using testsupport::ScriptedSessionService;

using testsupport::drain;
using testsupport::Posted;

rmp::custom_params custom(const std::vector<std::pair<std::string, std::string>>& contents,
                          const std::vector<std::pair<std::string, std::string>>& headers) {
    rmp::custom_params c;
    for (const auto& [name, body] : contents) {
        c.contents.add(name, body);
    }
    for (const auto& [name, value] : headers) {
        // set takes the value first and the name second, the reverse of the pairs in the list.
        // Swapping them would still compile, as both are strings.
        EXPECT_TRUE(c.headers.set(value, name)) << name;
    }
    return c;
}

std::string header(const zelvo_extension_helper& h, const std::string& name) {
    std::string value;
    // "(none)" tells a header that is absent from one that is present but empty.
    return h.get(value, name) ? value : "(none)";
}

std::string content(const rmp::content_list& c, const std::string& name) {
    std::string body;
    return c.get(body, name) ? body : "(none)";
}

// The peer's offer of the mid-session codes: one audio medium.
zmsdk::media_connection_list offer() {
    zmsdk::media_connection_info audio(st_media_audio);
    audio.codecs.codecs.push_back(std::make_shared<zmsdk::audio_codec>("PCMU", 0, 8000));
    audio.address = "192.0.2.7";
    audio.port = 40000;
    EXPECT_TRUE(audio.attributes.set("192.0.2.7 40000 host", "candidate"));
    zmsdk::media_connection_list list;
    // audio is a local, and the entries of the list are read through pointers after this function
    // returns, so the list must hold an entry of its own.
    list.add(audio);
    return list;
}

class SessionGlueTest : public zcltest::ZclFixture {
  protected:
    void SetUp() override {
        ZclFixture::SetUp();
        configureLog();
    }

    // Throws zcl::exception when the service refuses the creation or the registration. The glue
    // posts to the fixture's queue and calls its service, so it must be destroyed before them; the
    // tests keep it in a local, which ends first.
    std::unique_ptr<zmsdk::st_session> make() {
        tag_st_session_create_info info{};
        info.session_dir = st_session_dir_outgoing;
        info.remote_number = tag_pod_string{3, "bob"};
        return std::make_unique<zmsdk::st_session>(info, queue, service.functions());
    }

    ScriptedSessionService service;
    zcl::smx::event_queue queue;
};

TEST_F(SessionGlueTest, EachCodePostsItsEventWithCopiesOfTheRecord) {
    auto glue = make();
    tag_service_handle* call = service.last();
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(service.remoteNumber(call), "bob");
    EXPECT_TRUE(service.registered(call));

    // The body contains a line break, which has to arrive in the events unchanged, CR and LF
    // included.
    const rmp::custom_params hold =
        custom({{"z-custom-data", "line one\r\nline two"}}, {{"Z-Invite-Type", "hold"}});
    const rmp::custom_params answer =
        custom({{"zelvo+xml", "<token>T1</token>"}},
               {{"Z-Server-Info", "relay.zelvo.test"}, {"Z-Peer-User-Agent", "Zelvo Voice,2.0"}});
    // The lambda returned here runs later, from the loop over the cases, when this helper's own
    // parameters are gone. It therefore copies code and takes by reference just the test's locals,
    // which are still alive then.
    auto with_session = [&](int code) {
        return [&, code] { return service.raiseMidSession(call, code, offer(), hold); };
    };
    auto none = [&](int code) { return [&, code] { return service.raise(call, code); }; };
    auto failure = [&](int code, int reason, int status) {
        return [&, code, reason, status] {
            return service.raiseFail(call, code, reason, status, hold);
        };
    };
    // Only the address matters: the context pointer must come back in the event as it was given.
    // seven has to outlive the loop, since the cases refer to it.
    int seven = 7;
    // The mid-session events carry the peer's media and custom lists.
    auto check_session = [](const Posted& p) {
        const zmsdk::session_event_mid_session* s = nullptr;
        // Each of these events is a type of its own with a session part inside, so the id picks
        // the type to read it as. The default branch takes everything else for remote_update, so a
        // case for a further event needs its own branch before it can use this check.
        switch (p.id) {
            case sts::ringback::id:
                s = &p.as<sts::ringback>().session;
                break;
            case sts::progress::id:
                s = &p.as<sts::progress>().session;
                break;
            case sts::connected::id:
                s = &p.as<sts::connected>().session;
                break;
            case sts::update_ok::id:
                s = &p.as<sts::update_ok>().session;
                break;
            default:
                s = &p.as<sts::remote_update>().session;
                break;
        }
        // A failed ASSERT leaves just this lambda, which is enough to keep entries[0] from being
        // read on an empty list.
        ASSERT_EQ(s->media.entries.size(), 1u);
        const zmsdk::media_connection_info& audio = *s->media.entries[0];
        EXPECT_EQ(audio.address, "192.0.2.7");
        EXPECT_EQ(audio.port, 40000);
        ASSERT_EQ(audio.codecs.codecs.size(), 1u);
        EXPECT_EQ(audio.codecs.codecs[0]->get_plname(), "PCMU");
        EXPECT_EQ(header(audio.attributes, "candidate"), "192.0.2.7 40000 host");
        EXPECT_EQ(header(s->headers, "Z-Invite-Type"), "hold");
        EXPECT_EQ(content(s->contents, "z-custom-data"), "line one\r\nline two");
    };
    // For events where the id is all that is checked. The loop calls check for every case that
    // posts, and calling an empty std::function would throw, so those cases need something
    // callable.
    auto nothing_more = [](const Posted&) {};

    struct Case {
        int code;
        std::function<bool()> raise;
        int posted;  // 0: nothing
        std::function<void(const Posted&)> check;
    };
    // The table runs through codes 0 to 25 and adds 26 and -1, one beyond each end. Codes 5, 15,
    // 16 and 17 are accepted but post nothing, even when they come with a record, as do the two
    // outside the range.
    const std::vector<Case> cases = {
        {0, [&] { return service.raiseCustom(call, 0, answer); }, sts::allocation_info::id,
         [](const Posted& p) {
             // The answer's parts come from different places: the token from the zelvo+xml body,
             // the server and the peer's user agent from headers. It has no Z-PSTN-Info header, so
             // pstn is false.
             const auto& e = p.as<sts::allocation_info>();
             EXPECT_EQ(e.server_info, "relay.zelvo.test");
             EXPECT_EQ(e.relay_tokens, std::vector<std::string>{"T1"});
             EXPECT_EQ(e.peer_user_agent, "Zelvo Voice,2.0");
             EXPECT_FALSE(e.pstn);
         }},
        {1, [&] { return service.raiseAllocationFailed(call, 1, 404); }, sts::allocation_failed::id,
         nothing_more},
        {2, none(2), sts::trying::id, nothing_more},
        {3, with_session(3), sts::ringback::id, check_session},
        {4, with_session(4), sts::progress::id, check_session},
        {5, [&] { return service.raiseCustom(call, 5, hold); }, 0, nullptr},
        {6, with_session(6), sts::connected::id, check_session},
        {7, none(7), sts::accept_ack::id, nothing_more},
        {8, failure(8, st_session_reason_error_response, 486), sts::released::id,
         [](const Posted& p) {
             // The service's reason and status arrive unchanged as reason and code, here an error
             // response with 486, together with both custom lists.
             const auto& e = p.as<sts::released>();
             EXPECT_EQ(e.reason, st_session_reason_error_response);
             EXPECT_EQ(e.code, 486);
             EXPECT_EQ(header(e.custom.headers, "Z-Invite-Type"), "hold");
             EXPECT_EQ(content(e.custom.contents, "z-custom-data"), "line one\r\nline two");
         }},
        {9, none(9), sts::hold_ok::id, nothing_more},
        {10, none(10), sts::hold_fail::id, nothing_more},
        {11, none(11), sts::resume_ok::id, nothing_more},
        {12, none(12), sts::resume_fail::id, nothing_more},
        {13, with_session(13), sts::remote_hold::id, nothing_more},
        {14, with_session(14), sts::remote_resume::id, nothing_more},
        {15, none(15), 0, nullptr},
        {16, with_session(16), 0, nullptr},
        {17, with_session(17), 0, nullptr},
        {18, with_session(18), sts::update_ok::id, check_session},
        {19, failure(19, st_session_reason_timeout, 408), sts::update_failed::id,
         [](const Posted& p) {
             const auto& e = p.as<sts::update_failed>();
             EXPECT_EQ(e.reason, st_session_reason_timeout);
             EXPECT_EQ(e.code, 408);
             EXPECT_EQ(header(e.headers, "Z-Invite-Type"), "hold");
             EXPECT_EQ(content(e.contents, "z-custom-data"), "line one\r\nline two");
         }},
        {20, with_session(20), sts::remote_update::id, check_session},
        {21, none(21), sts::remote_update_ok::id, nothing_more},
        {22, failure(22, st_session_reason_timeout, 0), sts::remote_update_fail::id,
         [](const Posted& p) {
             EXPECT_EQ(p.as<sts::remote_update_fail>().reason, st_session_reason_timeout);
         }},
        {23, [&] { return service.raiseContext(call, 23, &seven); }, sts::custom_msg::id,
         [&](const Posted& p) {
             // Codes 23 and 24 post the same event and differ in the success flag: true for 23,
             // false for 24. The context is carried either way.
             EXPECT_TRUE(p.as<sts::custom_msg>().success);
             EXPECT_EQ(p.as<sts::custom_msg>().context, &seven);
         }},
        {24, [&] { return service.raiseContext(call, 24, &seven); }, sts::custom_msg::id,
         [&](const Posted& p) {
             EXPECT_FALSE(p.as<sts::custom_msg>().success);
             EXPECT_EQ(p.as<sts::custom_msg>().context, &seven);
         }},
        {25, [&] { return service.raiseCustom(call, 25, hold); }, sts::remote_custom_msg::id,
         [](const Posted& p) {
             const auto& e = p.as<sts::remote_custom_msg>();
             EXPECT_EQ(header(e.headers, "Z-Invite-Type"), "hold");
             EXPECT_EQ(content(e.contents, "z-custom-data"), "line one\r\nline two");
         }},
        {26, none(26), 0, nullptr},
        {-1, none(-1), 0, nullptr},
    };
    for (const Case& c : cases) {
        // The checks are shared between codes, so a failure inside one would not show which code
        // caused it without this trace.
        SCOPED_TRACE(c.code);
        ASSERT_TRUE(c.raise());
        // The queue is emptied in each round, so an event left by one code cannot be counted for
        // the next. The events are read after the callback has returned, so they cannot depend on
        // the service's records.
        std::vector<Posted> posted = drain(queue);
        if (c.posted == 0) {
            EXPECT_TRUE(posted.empty());
            // Cases that post nothing have a null check, which must not be called.
            continue;
        }
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].id, c.posted);
        c.check(posted[0]);
    }
}

// A record the glue cannot read fails inside the callback: the call hears
// of it, and nothing is thrown into the session service's thread.
TEST_F(SessionGlueTest, AMissingRecordIsReportedNotThrown) {
    auto glue = make();
    tag_service_handle* call = service.last();
    // raise passes no record, though these four codes need one. A missing allocation answer
    // becomes allocation_failed, the event that a refused allocation posts too; the other three
    // become media_error.
    const std::vector<std::pair<int, int>> cases = {
        {st_session_cb_allocation_ok, sts::allocation_failed::id},
        {st_session_cb_ringing, ev::media_error::id},
        {st_session_cb_released, ev::media_error::id},
        {st_session_cb_custom_msg_ok, ev::media_error::id},
    };
    for (const auto& [code, id] : cases) {
        ASSERT_TRUE(service.raise(call, code));
        const std::vector<Posted> posted = drain(queue);
        ASSERT_EQ(posted.size(), 1u) << code;
        EXPECT_EQ(posted[0].id, id) << code;
    }
    // One log line for each of the four cases.
    EXPECT_EQ(count("cannot be posted"), 4);
}

TEST_F(SessionGlueTest, TheAllocationAnswerNeedsAUsableToken) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> contents;
        std::vector<std::pair<std::string, std::string>> headers;
        // An optional keeps "no usable answer" apart from a list of tokens, so the loop can tell
        // which event to expect.
        std::optional<std::vector<std::string>> tokens;  // none: allocation_failed
        bool pstn = false;
    };
    using tokens = std::vector<std::string>;
    // In the first row just "a" is usable: the second token is empty and the third has no closing
    // </token>, so "b" is left out. The header token counts when the body gives none. Case matters
    // in the content name, so ZELVO+XML is not found, but not in the value of pstn=YES. Where both
    // keys are present pstn decides: "pstn=no; pstn-handling=yes" gives false.
    const std::vector<Case> cases = {
        {"body",
         {{"zelvo+xml", "<t><token>a</token><token></token><token>b</t>"}},
         {},
         tokens{"a"}},
        {"header", {}, {{"Z-Token", "h1"}}, tokens{"h1"}},
        {"both: the body wins",
         {{"zelvo+xml", "<token>x</token><token>y</token>"}},
         {{"Z-Token", "h"}},
         tokens{"x", "y"}},
        {"a body without tokens falls back to the header",
         {{"zelvo+xml", "<tokens/>"}},
         {{"Z-Token", "h"}},
         tokens{"h"}},
        {"neither", {}, {}, std::nullopt},
        {"an empty header", {}, {{"Z-Token", ""}}, std::nullopt},
        {"an unclosed tag", {{"zelvo+xml", "<token>abc"}}, {}, std::nullopt},
        {"the name's case counts", {{"ZELVO+XML", "<token>abc</token>"}}, {}, std::nullopt},
        {"pstn", {}, {{"Z-Token", "p"}, {"Z-PSTN-Info", "pstn=YES"}}, tokens{"p"}, true},
        {"pstn-handling",
         {},
         {{"Z-Token", "p"}, {"Z-PSTN-Info", "pstn-handling=yes"}},
         tokens{"p"},
         true},
        {"pstn decides before pstn-handling",
         {},
         {{"Z-Token", "p"}, {"Z-PSTN-Info", "pstn=no; pstn-handling=yes"}},
         tokens{"p"},
         false},
    };
    auto glue = make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(service.raiseCustom(service.last(), st_session_cb_allocation_ok,
                                        custom(c.contents, c.headers)));
        const std::vector<Posted> posted = drain(queue);
        ASSERT_EQ(posted.size(), 1u);
        // Without a token there is no allocation_info to read, so the id is all there is to check.
        if (!c.tokens) {
            EXPECT_EQ(posted[0].id, sts::allocation_failed::id);
            continue;
        }
        const auto& e = posted[0].as<sts::allocation_info>();
        EXPECT_EQ(e.relay_tokens, *c.tokens);
        EXPECT_EQ(e.pstn, c.pstn);
        // None of the cases sends a Z-Peer-User-Agent header, and a missing one gives an empty
        // text, not a failure.
        EXPECT_EQ(e.peer_user_agent, "");
    }
}

TEST_F(SessionGlueTest, ARefusedCreationLeavesNothingAndARefusedRegistrationReleasesOnce) {
    // When the creation is refused there is no handle yet, so nothing may be released: both
    // counters stay at 0.
    service.refuseCreate(true);
    try {
        make();
        // Reached when make() does not throw. FAIL ends the test here, so the counters below are
        // not checked after a wrong start.
        FAIL() << "made";
    } catch (const zcl::exception& e) {
        EXPECT_STREQ(e.what(), "unable to create the service");
    }
    EXPECT_EQ(service.created(), 0u);
    EXPECT_EQ(service.releases(), 0u);

    service.refuseCreate(false);
    // Now the handle exists before the registration fails. A constructor that throws does not get
    // its own destructor run, so the handle has to be released on the way out: one created, one
    // released.
    service.refuseRegistration(true);
    try {
        make();
        FAIL() << "made";
    } catch (const zcl::exception& e) {
        EXPECT_STREQ(e.what(), "unable to register the service callback");
    }
    EXPECT_EQ(service.created(), 1u);
    EXPECT_EQ(service.releases(), 1u);

    // A glue that was made unregisters, then releases its service once.
    service.refuseRegistration(false);
    // The counters carry on from the refused registration, so this release brings the total from 1
    // to 2.
    auto glue = make();
    tag_service_handle* call = service.last();
    glue.reset();
    EXPECT_FALSE(service.registered(call));
    EXPECT_EQ(service.releases(), 2u);
    // With no callback registered the service has nobody to call, and raise reports that with
    // false.
    EXPECT_FALSE(service.raise(call, st_session_cb_trying));
}

TEST_F(SessionGlueTest, RelayTokensNeverReachTheLog) {
    auto glue = make();
    // The token is in both the body and the header, so a log line quoting either of them would
    // give it away.
    const rmp::custom_params answer =
        custom({{"zelvo+xml", "<token>SECRET123</token>"}}, {{"Z-Token", "SECRET123"}});
    ASSERT_TRUE(service.raiseCustom(service.last(), st_session_cb_allocation_ok, answer));
    // And an answer whose only token cannot be used.
    ASSERT_TRUE(service.raiseCustom(service.last(), st_session_cb_allocation_ok,
                                    custom({{"zelvo+xml", "<token>SECRET123"}}, {})));
    const std::vector<Posted> posted = drain(queue);
    ASSERT_EQ(posted.size(), 2u);
    // The event itself must carry the token in full; it is the log that has to leave it out.
    EXPECT_EQ(posted[0].as<sts::allocation_info>().relay_tokens,
              std::vector<std::string>{"SECRET123"});
    // The second answer has an unclosed tag and no header to fall back on, so it takes the failure
    // path, whose log lines must not quote the body either.
    EXPECT_EQ(posted[1].id, sts::allocation_failed::id);
    // Shows that the log was being written and that the event did log itself. Without this, the
    // search below would also succeed on an empty log.
    EXPECT_EQ(count("firing event: st_session::allocation_info"), 1);
    EXPECT_EQ(logText().find("SECRET123"), std::string::npos);
}

}  // namespace

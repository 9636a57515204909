// A conference through the flat interface, between five SDK handles
// signed in to the network stand-in. Alice sets up a conference whose leg
// calls bob; carol and dave call alice naming the conference's id in their
// custom data ("Z-Conf-Info: conf-id=<id>", a header of their
// invitations): both are joined without alice's client and answered.
// Erin names the id of a conference of alice's that is gone: hers is an
// ordinary call, offered to alice's client. Alice's hang-up of the
// conference ends the leg and every joined call.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "sdk/include/zmsdk/zmsdk.h"
#include "sdk/zmsdk/session_objects/session_base.h"
#include "tests/tools/network/sip/SdkCallFixture.h"

namespace {

using sdkcall::Sdk;

class ConferenceRoadTest : public sdkcall::SdkCallFixture {
  protected:
    void SetUp() override {
        SdkCallFixture::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        for (const char* user : {"carol", "erin"}) {
            routes->addUser(user, std::string("pw-") + user);
        }
        for (const char* user : {"carol", "dave", "erin"}) {
            routes->openSession(user);
        }
        ASSERT_NO_FATAL_FAILURE(start(carol_, "carol"));
        ASSERT_NO_FATAL_FAILURE(start(dave_, "dave"));
        ASSERT_NO_FATAL_FAILURE(start(erin_, "erin"));
    }

    // A new conference of alice's whose leg calls bob (not yet placed).
    void* conference() {
        const std::string bob = "bob";
        tag_zmsdk_call_create_info create{};
        create.call_type = zmsdk_call_type_conference;
        create.remote_identity = sdkcall::pod(bob);
        void* const conf = zmsdk_create_call(alice_.handle, &create);
        EXPECT_NE(conf, nullptr);
        // Set up on alice's manager thread: its first status tells that the
        // conference's service (and its id) is in place.
        EXPECT_TRUE(status(alice_, conf, zmsdk_call_connecting)) << "the conference was not set up";
        return conf;
    }
    // The id alice's stack keeps for the conference (once set up).
    static std::string id_of(void* conf) {
        return static_cast<zmsdk::session_base*>(conf)->get_conference_id();
    }

    // `caller` calls alice with `custom` as the call's custom data.
    void* call_alice(Sdk& caller, const std::string& custom) {
        const std::string alice = "alice";
        tag_zmsdk_call_create_info create{};
        create.call_type = zmsdk_call_type_computer;
        create.remote_identity = sdkcall::pod(alice);
        create.custom_text = sdkcall::pod(custom);
        void* const call = zmsdk_create_call(caller.handle, &create);
        EXPECT_NE(call, nullptr);
        zmsdk_make_call(caller.handle, call);
        return call;
    }
    Sdk& alice_ = alice;
    Sdk& bob_ = bob;
    Sdk carol_;
    Sdk dave_;
    Sdk erin_;
};

TEST_F(ConferenceRoadTest, CallsNamingTheConferenceJoinItAndACallNamingAnEarlierOneRingsTheClient) {
    // An earlier conference, released before it was placed: its id is gone.
    void* const earlier = conference();
    ASSERT_NE(earlier, nullptr);
    const std::string earlier_id = id_of(earlier);
    ASSERT_EQ(earlier_id.size(), 32u);
    zmsdk_release_call(alice_.handle, earlier);
    ASSERT_NO_FATAL_FAILURE(finished(alice_, earlier));

    // The conference: its leg rings bob, bob answers, alice acknowledges.
    void* const conf = conference();
    ASSERT_NE(conf, nullptr);
    const std::string id = id_of(conf);
    EXPECT_NE(id, earlier_id);
    zmsdk_make_call(alice_.handle, conf);
    ASSERT_TRUE(until([&] { return !bob_.client.incoming().empty(); })) << "the leg never rang";
    void* const leg = bob_.client.incoming().back();
    zmsdk_process_incoming_call(bob_.handle, leg);
    zmsdk_accept_in_call(bob_.handle, leg);
    ASSERT_NO_FATAL_FAILURE(established(bob_, leg));
    ASSERT_NO_FATAL_FAILURE(established(alice_, conf));
    EXPECT_EQ(alice_.client.statuses(conf).front(), zmsdk_call_connecting);

    // Carol and dave name it: joined and answered, alice's client not asked.
    const std::string joins = "Z-Conf-Info: conf-id=" + id;
    void* const from_carol = call_alice(carol_, joins);
    void* const from_dave = call_alice(dave_, joins);
    ASSERT_NO_FATAL_FAILURE(established(carol_, from_carol));
    ASSERT_NO_FATAL_FAILURE(established(dave_, from_dave));
    EXPECT_TRUE(info(carol_, from_carol, zmsdk_call_info_audio_connected));
    EXPECT_TRUE(info(dave_, from_dave, zmsdk_call_info_audio_connected));
    EXPECT_TRUE(alice_.client.incoming().empty()) << "a joined call was offered to the client";

    // Erin names the earlier conference: an ordinary call for alice's client.
    const std::string stale = "Z-Conf-Info: conf-id=" + earlier_id;
    void* const from_erin = call_alice(erin_, stale);
    ASSERT_TRUE(until([&] { return alice_.client.incoming().size() == 1; }))
        << "erin's call was not offered to alice's client";
    void* const offered = alice_.client.incoming().front();
    EXPECT_EQ(alice_.client.custom(offered), stale);
    zmsdk_decline_in_call(alice_.handle, offered);
    ASSERT_NO_FATAL_FAILURE(finished(erin_, from_erin));
    ASSERT_NO_FATAL_FAILURE(finished(alice_, offered));

    // Alice hangs the conference up: the leg and both joined calls end.
    zmsdk_release_call(alice_.handle, conf);
    ASSERT_NO_FATAL_FAILURE(finished(alice_, conf));
    ASSERT_NO_FATAL_FAILURE(finished(bob_, leg));
    ASSERT_NO_FATAL_FAILURE(finished(carol_, from_carol));
    ASSERT_NO_FATAL_FAILURE(finished(dave_, from_dave));
    EXPECT_EQ(alice_.client.count(conf, zmsdk_cb_call_status, zmsdk_call_ended), 1u);
}

}  // namespace

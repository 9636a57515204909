/*
 * Builds an outgoing call and walks it to a wanted state with the events a call receives on its
 * way. make() fills the creation record and opens the call without pumping it. driveTo() starts
 * with make(), then feeds one event after another and returns once the target is reached, so
 * longer paths repeat the steps of shorter ones.
 */
#include "tests/sdk/zmsdk/out/OutCallSupport.h"

#include <gtest/gtest.h>

#include "sdk/zmsdk/common/session_signal.h"

namespace outtest {

streg::login_ok signedIn() {
    return streg::login_ok("127.0.0.1", 5061, 58, 598);
}

void OutCallFixture::make(int toKind, bool signedIn, const std::string& did) {
    maker.forget();
    zmsdk::settings settings;
    settings.sound_folder = root + "/sounds";
    auto record = std::make_shared<zmsdk::out::service_create_info>(0, nullptr, settings,
                                                                    "127.0.0.1", PNT_None);
    // Only a call to a phone has a caller of kind 0; calls to users and conferences both come from
    // kind 1.
    record->from_kind = toKind == 0 ? 0 : 1;
    record->from_number = "alice";
    record->from_display_name = "Alice";
    record->did = did;
    record->to_kind = toKind;
    record->to_number = toKind == 0 ? "+15551234567" : "bob";
    record->to_display_name = record->to_number;
    record->signed_in = signedIn;
    open(std::move(record));
}

void OutCallFixture::driveTo(const std::string& target) {
    make();
    pumpCall();
    if (target == "start") {
        return;
    }
    if (target == "play_disconnect") {
        post(api::hangup(nullptr));
        return;
    }
    if (target == "final") {
        run(api::stop());
        return;
    }
    run(api::start());
    if (target == "startup") {
        return;
    }
    setMedia({audio()});
    run(api::initiate_outgoing_session(nullptr));
    if (target == "verify_login") {
        return;
    }
    run(signedIn());
    if (target == "wait_for_allocation_info") {
        return;
    }
    run(allocation());
    if (target == "initiate_session") {
        return;
    }
    if (target == "wait_for_challenge_reply") {
        run(sts::authenticating());
        return;
    }
    // The invitation goes out only after the streams have reported, so the peer's replies can be
    // fed from here on.
    reportAll();
    if (target == "local_ringback") {
        run(sts::ringback(reply({})));
        return;
    }
    if (target == "progress") {
        run(sts::progress(reply({})));
        return;
    }
    run(sts::connected(reply({st_media_audio})));
    if (target == "connect_ack") {
        return;
    }
    run(api::connect_ack(nullptr));
    if (target == "connected") {
        return;
    }
    if (target == "hangup") {
        run(api::hangup(nullptr));
        return;
    }
    // Every name not matched above ends up here, with the call already connected.
    driveUpdate(target);
}

}  // namespace outtest

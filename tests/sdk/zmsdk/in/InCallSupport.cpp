#include "tests/sdk/zmsdk/in/InCallSupport.h"

#include <gtest/gtest.h>

#include "sdk/zmsdk/common/session_signal.h"

namespace intest {

sts::released released(int code) {
    return sts::released(1, code, rmp::custom_params());
}

void InCallFixture::make(const Invite& invite) {
    maker.forget();
    zmsdk::remote_from_point from;
    from.kind = invite.pstn ? 0 : 1;
    from.number = invite.caller;
    from.display_name = invite.caller;
    zmsdk::remote_to_point to;
    to.number = "bob";
    to.display_name = "Bob";
    zmsdk::media_connection_list offer;
    offer.add(calltest::entry(st_media_audio));
    rmp::custom_params custom;
    for (const auto& [name, text] : invite.headers) {
        const size_t dot = name.find('.');
        if (dot == std::string::npos) {
            EXPECT_TRUE(custom.headers.set(text, name));
        } else {
            EXPECT_TRUE(custom.headers.set(text, name.substr(0, dot), name.substr(dot + 1)));
        }
    }
    static int session = 0;
    open(std::make_shared<zmsdk::in::service_create_info>(
        nullptr, 0, from, to, &session, offer, custom, invite.token, "", "Zelvo Voice, 2.0",
        invite.pstn, false, 0));
}

std::vector<int> InCallFixture::refusals() const {
    std::vector<int> out;
    for (const auto& r : requests()) {
        if (r.function == "reject_incoming") {
            out.push_back(r.cause);
        }
    }
    return out;
}

void InCallFixture::driveTo(const std::string& target, const Invite& invite) {
    make(invite);
    pumpCall();
    if (target == "start") {
        return;
    }
    if (target == "final") {
        run(api::stop());
        return;
    }
    call->start();
    pumpCall();
    if (target == "startup") {
        return;
    }
    setMedia({audio()});
    run(api::incoming_ack());
    if (target == "alerting") {
        return;
    }
    if (target == "decline") {
        run(api::decline_incoming(5));
        return;
    }
    run(api::accept_incoming());
    if (target == "wait_allocation_info") {
        return;
    }
    run(allocation());
    if (target == "accepting") {
        return;
    }
    reportAll();
    run(sts::accept_ack());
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
    if (target == "play_disconnect") {
        post(released());
        return;
    }
    driveUpdate(target);
}

}  // namespace intest

#include "tests/sdk/zmsdk/system/MachineFixture.h"

namespace machinetest {

namespace {

using machine_type =
    zcl::smx::state_machine<zmsdk::system, zmsdk::fsm::start, zcl::smx::propagate_exception_proc,
                            zcl::smx::ignore_unexpected_events>;

}  // namespace

void RecordingOps::setup_outgoing_session(zmsdk::system&, const api::create_outgoing_session&,
                                          const zmsdk::local_from_end_point& f, bool in) {
    calls.push_back("setup_outgoing_session");
    from = f;
    signed_in = in;
}

void RecordingOps::setup_conference_session(zmsdk::system&, const api::create_conf_session& e,
                                            const zmsdk::local_from_end_point& f, bool in) {
    calls.push_back("setup_conference_session");
    from = f;
    signed_in = in;
    conference_id = e.conference_id;
}

zmsdk::session_ptr RecordingOps::make_incoming_session(zmsdk::system&,
                                                       const zmsdk::in::pending_call_ptr& service) {
    calls.push_back("make_incoming_session");
    services.push_back(service);  // as the call's session would hold it
    return next_incoming;
}

void RecordingOps::setup_incoming_session(zmsdk::system& s, const zmsdk::session_ptr& session) {
    calls.push_back("setup_incoming_session");
    s.sessions().emplace(session.get(), session);
}

void RecordingOps::destroy_session(zmsdk::system& s, zmsdk::session_base* session, bool verify) {
    calls.push_back(verify ? "destroy_session verified" : "destroy_session");
    if (!sessions_hang) {
        zmsdk::system_operations::destroy_session(s, session, verify);
    }
}

void RecordingOps::save_snapshot(zmsdk::system&, const ev::rmch::video_snapshot&) {
    calls.push_back("save_snapshot");
}

void Client::callback(void* session, int32_t code, void* data, void* context) {
    auto* self = static_cast<Client*>(context);
    const auto* v = static_cast<const int32_t*>(data);
    const bool value = code == 1 || code == 3;
    self->codes.emplace_back(code, value ? v[0] : 0);
    Report r{session, code, {}, {}};
    switch (code) {
        case 1:
        case 3:
            r.values.assign(v, v + 1);
            break;
        case 5: {
            const auto* st = static_cast<const tag_zmsdk_call_status_info*>(data);
            r.values = {st->status, st->media != nullptr, st->release != nullptr};
            break;
        }
        case 13:
        case 14:
        case 15:
            r.values = {*static_cast<const uint8_t*>(data)};
            break;
        case 4:
            r.values.assign(v, v + 2);
            break;
        case 12:
            r.values.assign(v, v + 4);
            break;
        case 16:
        case 17:
            r.values.assign(v, v + 1);
            break;
        case 6:
            r.values.assign(v, v + 3);
            break;
        case 19:
            r.values.assign(v, v + 2);
            break;
        case 22:
            r.values.assign(v, v + 4);
            break;
        case 2:
        case 8:
        case 10:
        case 11:
        case 20:
        case 21:
            r.text = zcl::pod::copy(*static_cast<const tag_pod_string*>(data));
            break;
        case 23: {
            const auto* s = static_cast<const tag_zmsdk_snapshot_info*>(data);
            r.values = {s->pixel_format, s->first, s->second, s->length};
            self->snapshot_data = s->data;
            break;
        }
        default:
            break;
    }
    self->reports.push_back(r);
    if (self->on_report) {
        self->on_report(code, data);
    }
}

MachineFixture::MachineFixture() = default;

MachineFixture::~MachineFixture() = default;

void MachineFixture::SetUp() {
    ZclFixture::SetUp();
    configureLog(0, 2, 8 * 1024 * 1024);
    make();
}

void MachineFixture::TearDown() {
    machine.reset();
    system.reset();
    ZclFixture::TearDown();
}

void MachineFixture::make(int proxy_type) {
    machine.reset();
    system.reset();
    zmsdk::create_info_ex info;
    info.user.login_name = "alice";
    info.connection_type = zmsdk_connection_lan;
    info.proxy.proxy_type = proxy_type;
    system = std::make_unique<zmsdk::system>(info, queue, fake.functions());
    auto recording = std::make_unique<RecordingOps>();
    ops = recording.get();
    system->set_operations(std::move(recording));
    client = Client();
    system->clients().add(&Client::callback, &client);
    system->get_settings().set_relogin_random([this] { return random; });
    auto typed = std::make_unique<machine_type>(queue);
    typed->set_system(system.get());
    machine = std::move(typed);
    machine->transit();
}

void MachineFixture::go(const std::string& target) {
    const std::function<void()> steps[] = {
        [&] { post(api::start()); },
        [&] { post(ev::streg::authenticating("\"n1\"")); },
        [&] { post(api::challenge_reply("z", "t", "crumb", "", 2)); },
        [&] { post(ev::streg::login_ok("192.0.2.10", 5061, 58, 598)); },
    };
    if (target == "start") {
        return;
    }
    if (target == "shutdown" || target == "final") {
        ops->sessions_hang = true;
        (void)track();
        post(api::stop());
        if (target == "final") {
            post(api::stop());
        }
        return;
    }
    if (target == "fatal_error") {
        post(api::start());
        post(ev::fatal_error("a test's failure"));
        return;
    }
    const auto upto = [&](int n) {
        for (int i = 0; i < n; ++i) {
            steps[i]();
        }
    };
    if (target == "login") {
        upto(1);
    } else if (target == "challenge_reply") {
        upto(2);
    } else if (target == "authenticate") {
        upto(3);
    } else if (target == "idle") {
        upto(4);
    } else {
        upto(1);
        post(ev::streg::login_failed(7));
        if (target == "relogin_timeout") {
            post(ev::streg::logout_ok());
        }
    }
    ASSERT_EQ(state(), target);
}

}  // namespace machinetest

#pragma once
// Doubles of the components the SDK manager calls (system_functions.h):
// the SIP protocol, registration and account services, the audio device
// count and the video library. One recorder at a time (current()) keeps,
// in order, every call made to them as "<component>.<function>" ("sip.create",
// "reg.login", "acct.release", "video.init", ...), copies of the records
// they were given, and the callbacks registered on them, which a test
// raises as the component would.
//
//   systemtest::FakeSignalling fake;                    // becomes current()
//   zmsdk::system s(info, queue, fake.functions());
//   s.start();
//   fake.raise("reg", st_reg_cb_auth_challenge, &challenge);

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "sdk/zcl/zelvo_extension_helper.h"
#include "sdk/zmsdk/system/system_functions.h"

namespace systemtest {

class FakeSignalling {
  public:
    FakeSignalling();
    ~FakeSignalling();
    FakeSignalling(const FakeSignalling&) = delete;
    FakeSignalling& operator=(const FakeSignalling&) = delete;

    static FakeSignalling& current();

    zmsdk::system_functions functions() const;

    // The calls so far, in order; calls_of("sip") those of one component.
    std::vector<std::string> calls() const { return calls_; }
    std::vector<std::string> calls_of(const std::string& component) const;
    void clear_calls() { calls_.clear(); }

    // The handle the component's last create returned (null when none).
    tag_service_handle* handle(const std::string& component) const;
    // Whether a callback is registered on the component's last service.
    bool registered(const std::string& component) const;
    // Raises a callback of the component's last service, as it would.
    void raise(const std::string& component, int code, void* data);

    // Refusals and figures the components give.
    std::map<std::string, bool> refuse_create;        // by component
    std::map<std::string, bool> refuse_registration;  // by component
    bool video_loads = true;
    bool throw_on_login = false;  // the sign-in request throws
    bool refuse_logout = false;   // the sign-out request is refused
    unsigned int audio_outputs = 1;
    unsigned int audio_inputs = 1;
    // The preview's video control and camera: the real ones unless a test
    // puts a recorder in their place.
    zmsdk::local_video_functions preview = zmsdk::flat_local_video_functions();

    // Copies of what the components were given.
    struct protocol_record {
        int priority = -1;
        int required_major = -1;
        int required_minor = -1;
        bool detailed_log = false;
        std::string domain;
        bool use_tcp = false;
        int transport = -1;
        std::vector<std::string> content_names;
        int session_interval = 0;
        int min_session_interval = 0;
        int proxy_type = 0;
        std::string proxy_address;
        uint16_t proxy_port = 0;
        std::string proxy_user;
        std::string proxy_password;
        tag_service_handle* callstat = nullptr;
    } protocol;
    struct reg_record {
        tag_st_reg_create_info create{};
        std::string user;
        std::string second_user;
        std::string password;
        int contents = -1;
        zelvo_extension_helper login_headers;
        int challenge_contents = -1;
        zelvo_extension_helper challenge_headers;
    } reg;
    tag_st_acctinfo_create_info acct{};
    std::vector<short> refusals;  // statuses of refused INVITEs

  private:
    struct component {
        std::deque<int> services;  // the handles are the addresses of these
        tag_service_callback callback = nullptr;
        void* context = nullptr;
        int registration = 0;
    };
    component& of(const std::string& name) { return components_[name]; }

    static tag_service_handle* create(const char* name);
    static tag_service_callback_handle* register_callback(const char* name, tag_service_callback cb,
                                                          void* context);
    static bool unregister_callback(const char* name);
    static bool release(const char* name);
    static void record(const std::string& call);

    std::vector<std::string> calls_;
    std::map<std::string, component> components_;
    FakeSignalling* previous_;
};

}  // namespace systemtest

#pragma once
// The registration service's record of an incoming INVITE
// (st_reg_cb_incoming_session), built from texts a test chooses: the record
// points into this object, so it lives as long as the object.
//
//   invitetest::InviteRecord invite;
//   invite.from("bob", "Bob").header("Z-Token", "T1");
//   const tag_st_reg_incoming_session& r = invite.record();

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "sdk/include/st_reg/st_reg.h"

namespace invitetest {

class InviteRecord {
  public:
    InviteRecord& from(std::string number, std::string name) {
        from_number_ = std::move(number);
        from_name_ = std::move(name);
        return *this;
    }
    InviteRecord& to(std::string number, std::string name) {
        to_number_ = std::move(number);
        to_name_ = std::move(name);
        return *this;
    }
    InviteRecord& header(const std::string& name, const std::string& value) {
        headers_.push_back(entry(name, value));
        return *this;
    }
    InviteRecord& content(const std::string& name, const std::string& value) {
        contents_.push_back(entry(name, value));
        return *this;
    }
    InviteRecord& session(void* s) {
        session_ = s;
        return *this;
    }
    InviteRecord& timer(bool requested, uint32_t seconds) {
        timer_ = requested;
        timer_value_ = seconds;
        return *this;
    }

    // The record; valid until this object changes or goes.
    const tag_st_reg_incoming_session& record() {
        record_ = tag_st_reg_incoming_session{};
        record_.session = session_;
        record_.params.remote_id = pod(from_number_);
        record_.params.remote_name = pod(from_name_);
        record_.params.local_id = pod(to_number_);
        record_.params.local_name = pod(to_name_);
        record_.params.custom.contents = list(contents_);
        record_.params.custom.headers = list(headers_);
        record_.session_timer = timer_ ? 1 : 0;
        record_.session_timer_value = timer_value_;
        return record_;
    }

  private:
    tag_pod_string pod(const std::string& text) {
        return text.empty() ? tag_pod_string{0, nullptr}
                            : tag_pod_string{static_cast<uint32_t>(text.size()), text.data()};
    }
    tag_zelvo_extension_data entry(const std::string& name, const std::string& value) {
        texts_.push_back(name);
        const tag_pod_string n = pod(texts_.back());
        texts_.push_back(value);
        return tag_zelvo_extension_data{n, pod(texts_.back())};
    }
    static tag_zelvo_extension_data_list list(std::vector<tag_zelvo_extension_data>& entries) {
        return tag_zelvo_extension_data_list{static_cast<int32_t>(entries.size()),
                                             entries.empty() ? nullptr : entries.data()};
    }

    std::string from_number_ = "bob";
    std::string from_name_ = "Bob";
    std::string to_number_ = "alice";
    std::string to_name_ = "Alice";
    std::deque<std::string> texts_;  // stable addresses
    std::vector<tag_zelvo_extension_data> headers_;
    std::vector<tag_zelvo_extension_data> contents_;
    void* session_ = nullptr;
    bool timer_ = false;
    uint32_t timer_value_ = 0;
    tag_st_reg_incoming_session record_{};
};

}  // namespace invitetest

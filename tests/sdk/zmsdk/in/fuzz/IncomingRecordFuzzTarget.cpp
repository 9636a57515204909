#include "tests/sdk/zmsdk/in/fuzz/IncomingRecordFuzzTarget.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/zcl/strings.h"
#include "sdk/zmsdk/in/incoming_record.h"
#include "sdk/zmsdk/in/pending_call.h"
#include "sdk/zmsdk/in/service.h"
#include "tests/support/ScriptedSessionService.h"
#include "tests/support/ScriptedStreams.h"

namespace zmsdkfuzz {

namespace {

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

int refusals = 0;
void count_refusal(tag_service_handle*, void*, short status) {
    require(status == 480);
    ++refusals;
}

bool clean_party(const std::string& text) {
    return text.size() <= zmsdk::in::max_party_text &&
           std::none_of(text.begin(), text.end(), [](char c) {
               const auto u = static_cast<unsigned char>(c);
               return u < 0x20 || u == 0x7f;
           });
}

tag_pod_string pod(const std::string& text) {
    return tag_pod_string{static_cast<uint32_t>(text.size()), text.empty() ? nullptr : text.data()};
}

void check(const zmsdk::in::service_create_info& r, const std::string& raw_number) {
    require(r.from.kind == 0 || r.from.kind == 1);
    require(r.to.kind == 1);
    for (const std::string* t :
         {&r.from.number, &r.from.display_name, &r.to.number, &r.to.display_name}) {
        require(clean_party(*t));
    }
    const std::string number = r.get_from_number();
    require(number.empty() || number == raw_number);
    require(r.conference == !r.conference_id.empty());
    for (const std::string& token : r.get_relay_tokens()) {
        require(!token.empty());
    }
    require(r.token.size() <= zmsdk::in::max_header_text);
    require(r.server_info.size() <= zmsdk::in::max_header_text);
    require(r.peer_user_agent.size() <= zmsdk::in::max_header_text);
    if (r.from.kind == 0) {
        require(zcl::to_lower(r.get_from_display_name()) != "anonymous");
    }
}

namespace api = zmsdk::fsm::event::api;
namespace sts = zmsdk::fsm::event::sts;

// The call of that INVITE, pumped on this thread over a scripted SIP
// session: started (its statistics), rung, accepted with the audio it
// offered (the relay allocation answered when it asks), then stopped. The
// INVITE gets exactly one final answer, whatever the record holds.
void call_road(std::shared_ptr<zmsdk::in::service_create_info> record) {
    testsupport::ScriptedSessionService sip;
    testsupport::ScriptedStreamMaker maker;
    record->thread_priority = 0;
    {
        zmsdk::in::service call(std::move(record), sip.functions(), &maker);
        require(call.start());
        tag_zmsdk_audio_media_info audio{};
        audio.media_mode = zmsdk_media_sendrecv;
        auto& q = call.get_queue();
        q.post(api::set_media(nullptr, true, std::make_shared<zmsdk::audio_media_info>(audio)));
        q.post(api::update_media(nullptr, api::update_media::kind_change));
        q.post(api::incoming_ack());
        q.post(api::accept_incoming());
        call.pump_messages();
        q.post(sts::allocation_info("", {"token-1"}, "Zelvo Voice, 2.0", false));
        call.pump_messages();
        for (const auto& stream : maker.made()) {
            testsupport::reportCandidates(q, *stream);
        }
        call.pump_messages();
        require(call.stop());
    }
    int answers = 0;
    for (const auto& r : sip.requests(sip.last())) {
        answers += r.function == "accept_incoming" || r.function == "reject_incoming" ? 1 : 0;
    }
    require(answers == 1);
}

}  // namespace

int fuzzIncomingRecord(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::deque<std::string> texts;
    std::string parties[4];  // f, n, t, u
    std::vector<tag_zelvo_extension_data> headers;
    std::vector<tag_zelvo_extension_data> contents;
    tag_st_reg_incoming_session record{};
    for (size_t at = 0; at <= bytes.size();) {
        const size_t end = std::min(bytes.find('\n', at), bytes.size());
        const std::string_view line = bytes.substr(at, end - at);
        at = end + 1;
        if (line.empty()) {
            continue;
        }
        const std::string rest(line.substr(1));
        const size_t party = std::string_view("fntu").find(line[0]);
        if (party != std::string_view::npos) {
            parties[party] = rest;
        } else if (line[0] == 'h' || line[0] == 'c') {
            const size_t tab = std::min(rest.find('\t'), rest.size());
            texts.push_back(rest.substr(0, tab));
            const tag_pod_string name = pod(texts.back());
            texts.push_back(tab < rest.size() ? rest.substr(tab + 1) : std::string());
            (line[0] == 'h' ? headers : contents).push_back({name, pod(texts.back())});
        } else if (line[0] == 's') {
            record.session_timer = 1;
            record.session_timer_value =
                static_cast<uint32_t>(std::strtoul(rest.c_str(), nullptr, 10));
        }
    }
    int session = 0;
    record.session = &session;
    record.params.remote_id = pod(parties[0]);
    record.params.remote_name = pod(parties[1]);
    record.params.local_id = pod(parties[2]);
    record.params.local_name = pod(parties[3]);
    record.params.custom.headers = {static_cast<int32_t>(headers.size()),
                                    headers.empty() ? nullptr : headers.data()};
    record.params.custom.contents = {static_cast<int32_t>(contents.size()),
                                     contents.empty() ? nullptr : contents.data()};

    auto built = zmsdk::in::make_incoming_record(nullptr, record);
    require(built != nullptr);
    check(*built, parties[0]);
    call_road(zmsdk::in::make_incoming_record(nullptr, record));
    refusals = 0;
    { zmsdk::in::pending_call unseen(std::move(built), &count_refusal); }
    require(refusals == 1);
    return 0;
}

}  // namespace zmsdkfuzz

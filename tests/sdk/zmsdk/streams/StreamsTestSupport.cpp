/*
 * Gives stream tests their input records, a round trip through the SIP layer, and an audio device
 * table backed by a test double. A local description goes through a connection list and plain
 * records into the body of an INVITE, then back by the reverse steps into a new description.
 * Queued events move into an owning collection, so they can be inspected after the queue is
 * drained. The device table is built once and reaches the double through a file-level pointer,
 * which must be set before any function of the table runs.
 */
#include "tests/sdk/zmsdk/streams/StreamsTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/sip/Message.h"
#include "sdk/st_protocol/sdp_reader.h"
#include "sdk/st_protocol/sdp_writer.h"

namespace streamstest {

zmsdk::media_connection_info through_sdp(const zmsdk::media_connection_info& local,
                                         std::string* sdp) {
    zmsdk::media_connection_list list;
    list.add(local);
    uint16_t port = 0;
    // The plain record below borrows this string's characters, so it has to be a named local that
    // outlives the conversion into the session parameters.
    const std::string address = list.get_default_ip_port(port);
    tag_st_media_data plain{};
    plain.address = tag_pod_string{static_cast<uint32_t>(address.size()),
                                   address.empty() ? nullptr : address.c_str()};
    list.get_list(plain.media);
    st_protocol::session_params params;
    params.media = st_protocol::media_data(plain);
    sip::Message message = sip::Message::request("INVITE", sip::Uri::sip("bob", "127.0.0.1"));
    EXPECT_TRUE(rmp::add_session_params(&message, params));
    if (sdp != nullptr) {
        *sdp = message.body();
    }
    st_protocol::media_data read;
    EXPECT_TRUE(rmp::extract_sdp_params(&message, read));
    tag_st_list records;
    read.media.get(records);
    zmsdk::media_connection_list peer;
    peer.set(records);
    // Guards the front() call below: with no medium or with several, the test is marked failed but
    // goes on with a blank description of the same type.
    if (peer.entries.size() != 1) {
        ADD_FAILURE() << "the description came back as " << peer.entries.size() << " media";
        return zmsdk::media_connection_info(local.type);
    }
    return *peer.entries.front();
}

posted::posted(zcl::smx::event_queue& queue) {
    // Popping until null empties the queue, and each holder goes straight into a unique_ptr, so
    // the events live exactly as long as this object.
    while (zcl::smx::detail::event_holder_base* h = queue.pop()) {
        holders_.emplace_back(h);
    }
}

std::vector<int> posted::ids() const {
    std::vector<int> out;
    for (const auto& h : holders_) {
        out.push_back(h->id);
    }
    return out;
}

std::shared_ptr<zmsdk::audio_media_info> audio_media(int mode, std::vector<std::string> capture,
                                                     std::vector<std::string> render,
                                                     tag_service_handle* channel) {
    tag_zmsdk_audio_media_info record{};
    record.media_mode = mode;
    record.enabled = 1;
    record.rmc_channel = channel;
    auto info = std::make_shared<zmsdk::audio_media_info>(record);
    auto add = [](zmsdk::media_device_info_list& list, const std::vector<std::string>& names) {
        for (const std::string& n : names) {
            zmsdk::media_device_info d;
            d.selection_kind = zmsdk_device_by_name;
            d.name = n;
            list.push_back(d);
        }
    };
    add(info->capture_devices, capture);
    add(info->render_devices, render);
    return info;
}

rmc_audio_codec_capability capability(const char* name, int pltype, int rate, int pacsize,
                                      std::vector<int> pacsizes, int flags) {
    rmc_audio_codec_capability c{};
    c.codec.pltype = pltype;
    // The record starts zeroed and the last byte is never written, so a name that is too long is
    // cut but still terminated.
    std::strncpy(c.codec.plname, name, sizeof c.codec.plname - 1);
    c.codec.plfreq = rate;
    c.codec.pacsize = pacsize;
    c.codec.channels = 1;
    c.codec.rate = 64000;
    // Without a list the default size is the only one offered: a pacsize of 160 gives one entry of
    // 160 and a count of 1.
    if (pacsizes.empty()) {
        pacsizes = {pacsize};
    }
    for (int p : pacsizes) {
        c.pacsizes[c.pacsize_count++] = rmc_audio_codec_value{false, p, 0};
    }
    c.codec_group = flags;
    return c;
}

namespace {

// The table's lambdas capture nothing and read this pointer at each call, so replacing it
// redirects the table that earlier callers already hold.
std::shared_ptr<rmcatest::fake_devices> g_devices;

}  // namespace

const zmsdk::audio_device_functions& fake_device_functions(
    std::shared_ptr<rmcatest::fake_devices> devices) {
    g_devices = std::move(devices);
    // Initialised on the first call only; later calls return the same table and change just the
    // double behind it.
    static const zmsdk::audio_device_functions f = [] {
        zmsdk::audio_device_functions t;
        t.service.create = [](const tag_zmdm_audio_device_create_info* info) {
            // Type 0 stays 0 and every other type becomes 1, the two kinds passed to the double;
            // the device count below folds types the same way.
            return g_devices->create(info->type_ == 0 ? 0 : 1, info->device_index_);
        };
        t.service.release = [](tag_service_handle* h) {
            g_devices->release(h);
            return true;
        };
        t.count = [](zmdm_device_type type) { return g_devices->count_devices(type == 0 ? 0 : 1); };
        t.start = [](tag_service_handle*) { return true; };
        t.stop = [](tag_service_handle*) { return true; };
        t.get_info = [](tag_service_handle* h, zmdm_audio_device_info* info) {
            rmc_audio::device_record r;
            // An unknown handle returns false before the output is touched, so the caller's record
            // keeps its old contents.
            if (!g_devices->get_info(h, r)) {
                return false;
            }
            *info = zmdm_audio_device_info{};
            std::strncpy(info->name, r.name.c_str(), sizeof info->name - 1);
            info->flag = r.flags;
            return true;
        };
        return t;
    }();
    return f;
}

}  // namespace streamstest

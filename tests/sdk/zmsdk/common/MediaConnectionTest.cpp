// The media connection model: the type and direction maps, the SIP
// records both ways, the client's media list, and the list operations.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sdk/zcl/strings.h"
#include "sdk/zmsdk/common/media_connection.h"
#include "sdk/zmsdk/common/media_records.h"
#include "tests/sdk/zcl/ZclTestSupport.h"

namespace {

using zmsdk::media_connection_info;
using zmsdk::media_connection_list;

media_connection_info entry(tag_st_media_type type, tag_st_media_sendrecv_type mode,
                            const std::string& address = "", uint16_t port = 0) {
    media_connection_info e(type);
    e.mode = mode;
    e.address = address;
    e.port = port;
    return e;
}

media_connection_info custom_entry(const std::string& name, int pltype,
                                   tag_st_media_sendrecv_type mode = st_media_sendrecv) {
    media_connection_info e = entry(st_media_custom, mode);
    e.codecs.codecs.push_back(std::make_shared<zmsdk::custom_codec>(pltype, name));
    return e;
}

class MediaConnectionTest : public zcltest::ZclFixture {};

TEST_F(MediaConnectionTest, TheFiveMapsAreTotal) {
    struct Case {
        const char* map;
        int in;
        int out;
    };
    const std::vector<Case> cases = {
        {"client type", zmsdk_media_audio, st_media_audio},
        {"client type", zmsdk_media_video, st_media_video},
        {"client type", zmsdk_media_custom, st_media_custom},
        {"client type", zmsdk_media_none, st_media_other},
        {"client type", 9, st_media_other},
        {"sip type", st_media_audio, zmsdk_media_audio},
        {"sip type", st_media_video, zmsdk_media_video},
        {"sip type", st_media_custom, zmsdk_media_custom},
        {"sip type", st_media_other, zmsdk_media_none},
        {"sip type", 2, zmsdk_media_none},
        {"client mode", zmsdk_media_recvonly, st_media_recvonly},
        {"client mode", zmsdk_media_sendonly, st_media_sendonly},
        {"client mode", zmsdk_media_sendrecv, st_media_sendrecv},
        {"client mode", zmsdk_media_inactive, st_media_inactive},
        {"client mode", zmsdk_media_mode_none, st_media_undefined},
        {"client mode", 5, st_media_undefined},
        {"sip mode", st_media_sendonly, zmsdk_media_sendonly},
        {"sip mode", st_media_recvonly, zmsdk_media_recvonly},
        {"sip mode", st_media_sendrecv, zmsdk_media_sendrecv},
        {"sip mode", st_media_inactive, zmsdk_media_inactive},
        {"sip mode", st_media_undefined, zmsdk_media_mode_none},
        {"transport mode", 0, st_media_sendonly},
        {"transport mode", 1, st_media_recvonly},
        {"transport mode", 2, st_media_sendrecv},
        {"transport mode", 3, st_media_inactive},
        {"transport mode", -4, st_media_inactive},
    };
    for (const Case& c : cases) {
        const std::string map = c.map;
        int got = -100;
        if (map == "client type") {
            got = zmsdk::map_media_type(c.in);
        } else if (map == "sip type") {
            got = zmsdk::map_media_type(static_cast<tag_st_media_type>(c.in));
        } else if (map == "client mode") {
            got = zmsdk::map_media_mode(c.in);
        } else if (map == "sip mode") {
            got = zmsdk::map_media_mode(static_cast<tag_st_media_sendrecv_type>(c.in));
        } else {
            got = zmsdk::map_media_mode(rm_network_conn_mode{c.in});
        }
        EXPECT_EQ(got, c.out) << map << " of " << c.in;
    }
}

TEST_F(MediaConnectionTest, RecordsRoundTrip) {
    media_connection_list sent;
    media_connection_info audio = entry(st_media_audio, st_media_sendonly, "10.0.0.1", 5000);
    audio.codecs.codecs.push_back(std::make_shared<zmsdk::audio_codec>("PCMU", 0, 8000));
    audio.bandwidth = 64;
    audio.ptime = 20;
    audio.maxptime = 60;
    ASSERT_TRUE(audio.attributes.set(std::string("1 1 UDP 1 10.0.0.1 5000 typ host"), "candidate"));
    sent.add(audio);
    sent.add(entry(st_media_video, st_media_recvonly));
    sent.add(custom_entry("whiteboard", 100, st_media_inactive));

    tag_st_list records;
    sent.get_list(records);
    ASSERT_EQ(records.count, 3u);
    EXPECT_EQ(records.item_size, sizeof(tag_st_media_info));

    media_connection_list read;
    read.set(records);
    ASSERT_EQ(read.entries.size(), 3u);
    const media_connection_info& a = *read.entries[0];
    EXPECT_EQ(a.type, st_media_audio);
    EXPECT_EQ(a.mode, st_media_sendonly);
    EXPECT_EQ(a.address, "10.0.0.1");
    EXPECT_EQ(a.port, 5000);
    EXPECT_EQ(a.bandwidth, 64u);
    EXPECT_EQ(a.ptime, 20u);
    EXPECT_EQ(a.maxptime, 60u);
    std::string candidate;
    EXPECT_TRUE(a.attributes.get(candidate, "candidate"));
    ASSERT_EQ(a.codecs.codecs.size(), 1u);
    EXPECT_EQ(dynamic_cast<const zmsdk::audio_codec&>(*a.codecs.codecs[0]).description.pacsize, 20);
    EXPECT_EQ(read.entries[1]->type, st_media_video);
    EXPECT_EQ(read.entries[2]->type, st_media_custom);
    EXPECT_EQ(read.entries[2]->codecs.codecs[0]->get_plname(), "whiteboard");
}

TEST_F(MediaConnectionTest, EmptyListWritesNoRecords) {
    media_connection_list list;
    tag_st_list out{7, 7, &out};
    list.get_list(out);
    EXPECT_EQ(out.count, 0u);
    EXPECT_EQ(out.item_size, 0u);
    EXPECT_EQ(out.items, nullptr);
}

// A peer's records: an address given without characters is empty,
// negative numbers read as 0, too many media are cut, a count without
// records is empty.
TEST_F(MediaConnectionTest, PeerRecordsAreHeldToTheirBounds) {
    configureLog();
    std::vector<tag_st_media_info> records(20);
    for (auto& r : records) {
        r = tag_st_media_info{};
        r.type = st_media_audio;
        r.mode = st_media_sendrecv;
    }
    records[0].address = tag_pod_string{5, nullptr};
    records[0].bandwidth = -1;
    records[0].ptime = -20;
    media_connection_list list;
    list.set(tag_st_list{20, sizeof(tag_st_media_info), records.data()});
    ASSERT_EQ(list.entries.size(), media_connection_list::max_media);
    EXPECT_EQ(list.entries[0]->address, "");
    EXPECT_EQ(list.entries[0]->bandwidth, 0u);
    EXPECT_EQ(list.entries[0]->ptime, 0u);
    EXPECT_EQ(count("20 media: only the first 16 are read"), 1);

    list.set(tag_st_list{2, sizeof(tag_st_media_info), nullptr});
    EXPECT_TRUE(list.entries.empty());
}

TEST_F(MediaConnectionTest, ClientListTakesDirectionsAndCustomSlots) {
    media_connection_list list;
    list.add(entry(st_media_audio, st_media_sendrecv));
    list.add(entry(st_media_video, st_media_inactive));
    list.add(entry(st_media_custom, st_media_sendonly));  // no codecs: its slot stays zero
    list.add(custom_entry("chat", 101, st_media_recvonly));

    tag_zmsdk_media_info_list out;
    list.get_zmsdk_list(out);
    ASSERT_NE(out.audio, nullptr);
    ASSERT_NE(out.video, nullptr);
    EXPECT_EQ(out.audio->media_mode, zmsdk_media_sendrecv);
    EXPECT_EQ(out.video->media_mode, zmsdk_media_inactive);
    EXPECT_EQ(out.audio->capture_devices.count, 0);
    ASSERT_EQ(out.custom_count, 2);
    EXPECT_EQ(out.custom[0].media_mode, 0);
    EXPECT_EQ(out.custom[0].name.data, nullptr);
    EXPECT_EQ(out.custom[1].media_mode, zmsdk_media_recvonly);
    EXPECT_EQ(zcl::pod::copy(out.custom[1].name), "chat");
    EXPECT_EQ(out.custom[1].payload, 101);
}

TEST_F(MediaConnectionTest, ClientListHoldsTenCustomMedia) {
    media_connection_list list;
    for (int i = 0; i < 12; ++i) {
        list.add(custom_entry("m" + std::to_string(i), 100 + i));
    }
    tag_zmsdk_media_info_list out;
    list.get_zmsdk_list(out);
    EXPECT_EQ(out.custom_count, 10);
    EXPECT_EQ(out.custom[9].payload, 109);
}

// A custom medium keeps its name on the whole road: the SDK's offer as SIP
// records, the peer's copy of them, the client's media list, and the
// client's answer matched against the call's media by that name.
TEST_F(MediaConnectionTest, CustomMediaKeepTheirNamesToTheClientAndBack) {
    media_connection_list offer;
    offer.add(entry(st_media_audio, st_media_sendrecv));
    offer.add(custom_entry("Whiteboard", 100));
    tag_st_list records;
    offer.get_list(records);

    media_connection_list received;
    received.set(records);
    tag_zmsdk_media_info_list client;
    received.get_zmsdk_list(client);
    ASSERT_EQ(client.custom_count, 1);
    EXPECT_EQ(zcl::pod::copy(client.custom[0].name), "Whiteboard");

    // The client answers with the medium switched off, naming it in lower case.
    client.custom[0].media_mode = zmsdk_media_inactive;
    client.custom[0].name = tag_pod_string{10, "whiteboard"};
    zmsdk::media_info_list call(client);
    call.set(
        std::make_shared<zmsdk::custom_media_info>(zmsdk_media_sendrecv, true, "WHITEBOARD", 100));
    ASSERT_EQ(call.size(), 2u);
    EXPECT_EQ(call[1]->mode, zmsdk_media_sendrecv);
}

TEST_F(MediaConnectionTest, CompareLooksAtTypesAndDirectionsOnly) {
    auto list = [](std::vector<media_connection_info> entries) {
        media_connection_list l;
        for (const auto& e : entries) {
            l.add(e);
        }
        return l;
    };
    const media_connection_list av = list({entry(st_media_audio, st_media_sendrecv, "a", 1),
                                           entry(st_media_video, st_media_recvonly)});
    EXPECT_TRUE(
        av.compare_media_types_and_modes(list({entry(st_media_video, st_media_recvonly),
                                               entry(st_media_audio, st_media_sendrecv, "b", 2)})));
    EXPECT_FALSE(av.compare_media_types_and_modes(list(
        {entry(st_media_audio, st_media_sendonly), entry(st_media_video, st_media_recvonly)})));
    EXPECT_FALSE(av.compare_media_types_and_modes(
        list({entry(st_media_audio, st_media_sendrecv), entry(st_media_video, st_media_recvonly),
              entry(st_media_custom, st_media_sendrecv)})));
    EXPECT_TRUE(media_connection_list().compare_media_types_and_modes(media_connection_list()));
}

TEST_F(MediaConnectionTest, InverseSwapsTheSharedEntries) {
    media_connection_list list;
    for (auto mode : {st_media_sendonly, st_media_recvonly, st_media_sendrecv, st_media_inactive}) {
        list.add(entry(st_media_audio, mode));
    }
    const media_connection_list sharing(list);
    media_connection_list copied;
    for (const auto& e : list.entries) {
        copied.add(*e);
    }
    list.inverse_sendrecv_type();
    const std::vector<int> swapped = {st_media_recvonly, st_media_sendonly, st_media_sendrecv,
                                      st_media_inactive};
    for (size_t i = 0; i < swapped.size(); ++i) {
        EXPECT_EQ(list.entries[i]->mode, swapped[i]);
        EXPECT_EQ(sharing.entries[i]->mode, swapped[i]);
    }
    EXPECT_EQ(copied.entries[0]->mode, st_media_sendonly);
}

TEST_F(MediaConnectionTest, DefaultAddressPrefersAudio) {
    media_connection_list list;
    list.add(entry(st_media_video, st_media_sendrecv, "10.0.0.1", 5000));
    list.add(entry(st_media_audio, st_media_sendrecv, "10.0.0.2", 6000));
    uint16_t port = 1;
    EXPECT_EQ(list.get_default_ip_port(port), "10.0.0.2");
    EXPECT_EQ(port, 6000);

    media_connection_list video;
    video.add(entry(st_media_video, st_media_sendrecv));
    EXPECT_EQ(video.get_default_ip_port(port), "");
    EXPECT_EQ(port, 0);
}

TEST_F(MediaConnectionTest, FindByTypeGivesTheFirstEntry) {
    media_connection_list list;
    list.add(entry(st_media_audio, st_media_sendonly));
    list.add(entry(st_media_audio, st_media_recvonly));
    const auto found = list.find_media_by_type(entry(st_media_audio, st_media_inactive));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->mode, st_media_sendonly);
    EXPECT_EQ(list.find_media_by_type(entry(st_media_video, st_media_inactive)), nullptr);
}

}  // namespace

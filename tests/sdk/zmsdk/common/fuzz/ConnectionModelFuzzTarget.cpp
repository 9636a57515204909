#include "tests/sdk/zmsdk/common/fuzz/ConnectionModelFuzzTarget.h"

#include <cstdlib>
#include <string>

#include "sdk/st_protocol/sdp_reader.h"
#include "sdk/zcl/strings.h"
#include "sdk/zmsdk/common/media_connection.h"
#include "sdk/zmsdk/common/media_records.h"

namespace zmsdkfuzz {

namespace {

void require_model(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Touches every byte of a text so that a read past it shows.
size_t touch(const tag_pod_string& text) {
    return zcl::pod::copy(text).size();
}

template <class Record>
void read_codecs(const tag_st_list& list) {
    require_model(list.count <= zmsdk::codec_list::max_codecs);
    require_model(list.count == 0 ? list.items == nullptr : list.item_size == sizeof(Record));
    const auto* records = static_cast<const Record*>(list.items);
    for (uint32_t i = 0; i < list.count; ++i) {
        require_model(touch(records[i].name) <= zmsdk::codec_list::max_name_length);
        touch(records[i].parameters);
    }
}

void read_records(const zmsdk::media_connection_list& model) {
    tag_st_list out;
    model.get_list(out);
    require_model(out.count == model.entries.size());
    require_model(out.count == 0 || out.item_size == sizeof(tag_st_media_info));
    const auto* media = static_cast<const tag_st_media_info*>(out.items);
    for (uint32_t i = 0; i < out.count; ++i) {
        const tag_st_media_info& m = media[i];
        touch(m.address);
        for (int32_t a = 0; a < m.attributes.count; ++a) {
            touch(m.attributes.data[a].key);
            touch(m.attributes.data[a].value);
        }
        switch (m.type) {
            case st_media_audio:
                read_codecs<tag_st_audio_codec_info>(m.codecs);
                break;
            case st_media_video:
                read_codecs<tag_st_video_codec_info>(m.codecs);
                break;
            case st_media_custom:
                read_codecs<tag_st_custom_codec_info>(m.codecs);
                break;
            default:
                require_model(m.codecs.count == 0 && m.codecs.item_size == 0 &&
                              m.codecs.items == nullptr);
                break;
        }
    }
}

void read_client_list(const zmsdk::media_connection_list& model) {
    tag_zmsdk_media_info_list client;
    model.get_zmsdk_list(client);
    require_model(client.custom_count >= 0 && client.custom_count <= zmsdk_max_custom_media);
    for (int i = 0; i < client.custom_count; ++i) {
        require_model(touch(client.custom[i].name) <= zmsdk::codec_list::max_name_length);
    }
    // What the client gives back in its answer goes through the same records.
    const zmsdk::media_info_list back(client);
    require_model(back.size() <= 2 + zmsdk_max_custom_media);
}

void read_media_control_lists(const zmsdk::media_connection_list& model) {
    for (const auto& entry : model.entries) {
        rmc_audio_codec_list audio;
        entry->codecs.get_rmc_audio_list(audio);
        require_model(audio.numCodecs >= 0 && audio.numCodecs <= rmc_audio_max_codecs);
        rmc_video_codec_list video;
        entry->codecs.get_rmc_video_list(video);
        require_model(video.numCodecs >= 0 && video.numCodecs <= rmc_video_max_codecs);
    }
}

}  // namespace

int fuzzConnectionModel(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    st_protocol::media_data read;
    rmp::extract_sdp_params(nullptr, read, text.c_str());
    tag_st_list records;
    read.media.get(records);

    zmsdk::media_connection_list model;
    model.set(records);
    require_model(model.entries.size() <= zmsdk::media_connection_list::max_media);
    read_records(model);
    read_client_list(model);
    read_media_control_lists(model);

    // The list's own records read back give the same media.
    tag_st_list again;
    model.get_list(again);
    zmsdk::media_connection_list copy;
    copy.set(again);
    require_model(copy.entries.size() == model.entries.size());
    for (size_t i = 0; i < copy.entries.size(); ++i) {
        const zmsdk::media_connection_info& a = *copy.entries[i];
        const zmsdk::media_connection_info& b = *model.entries[i];
        require_model(a.type == b.type && a.mode == b.mode && a.address == b.address &&
                      a.port == b.port && a.codecs.codecs.size() == b.codecs.codecs.size());
    }
    return 0;
}

}  // namespace zmsdkfuzz

#pragma once
// The media connection model: a call's media as negotiated, one
// zmsdk::media_connection_info per medium (type, codecs, direction,
// address, port, peer-to-peer attributes, bandwidth, packet times) in a
// zmsdk::media_connection_list, with its conversions:
//   - set():            from the SIP layer's records (the peer's offer or
//                       answer; outside input, checked as below);
//   - get_list():       to the SIP layer's records, owned by the list;
//   - get_zmsdk_list(): to the client's media info list, owned by the list.
// Records handed out point into the list and its entries: they stay valid
// until the list or its entries change, or the next conversion of the same
// kind.
//
// Entries are shared between copies of a list (inverse_sendrecv_type()
// changes them for every list that holds them); add() copies an entry.
//
// set() takes nothing on trust: it reads at most max_media records, codec
// lists as codec_list::set() does, negative numbers as 0, and a record
// list without records as empty; each case is logged.
//
// One thread at a time: a list built from the SIP layer's records on the
// session service's thread is handed on whole to the call machine's thread.
//
// Also here: the maps between the three numberings of media type and
// direction (client interface, SIP layer, media transport). Every map is
// total; a client's inactive medium maps to the SIP layer's inactive
// direction, and only a medium without a mode to "no direction" (-1).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sdk/include/rm_network/rm_network.h"
#include "sdk/include/st_protocol/st_media_records.h"
#include "sdk/include/zmsdk/zmsdk_media.h"
#include "sdk/zcl/zelvo_extension_helper.h"
#include "sdk/zmsdk/common/codec_list.h"

namespace zmsdk {

// The client's type and mode are taken as its records carry them (a
// zmsdk_media_type, a zmsdk_media_mode), any other value included: it maps
// to st_media_other, st_media_undefined.
tag_st_media_type map_media_type(int client_type);
zmsdk_media_type map_media_type(tag_st_media_type type);
tag_st_media_sendrecv_type map_media_mode(int client_mode);
zmsdk_media_mode map_media_mode(tag_st_media_sendrecv_type mode);
tag_st_media_sendrecv_type map_media_mode(rm_network_conn_mode mode);

class media_connection_info {
  public:
    explicit media_connection_info(tag_st_media_type type = st_media_audio)
        : type(type), codecs(type) {}

    tag_st_media_type type;
    codec_list codecs;
    // The peer-to-peer connection attributes ("candidate", "sid1", "sid2").
    zelvo_extension_helper attributes;
    tag_st_media_sendrecv_type mode = st_media_sendrecv;
    std::string address;  // empty when none
    uint16_t port = 0;
    uint32_t bandwidth = 0;  // SDP "AS", kbit/s; 0 none
    uint32_t ptime = 0;      // ms; 0 none
    uint32_t maxptime = 0;   // ms; 0 none
};

using media_connection_ptr = std::shared_ptr<media_connection_info>;

class media_connection_list {
  public:
    // The most records set() reads: one audio, one video and the client's
    // ten custom media, with room to spare.
    static constexpr size_t max_media = 16;

    media_connection_list();
    // Shares the entries; owns no records of its own yet.
    media_connection_list(const media_connection_list& other);
    media_connection_list& operator=(const media_connection_list& other);
    ~media_connection_list();

    // Replaces every entry with one made from each SIP record, in order.
    void set(const tag_st_list& list);
    // The entries as SIP records: count 0, size 0 and no records for an
    // empty list (an earlier array stays).
    void get_list(tag_st_list& out) const;
    // The entries as the client's media list: of the first 10 entries, the
    // audio and video ones point at the list's own audio and video records
    // (direction only), every other entry takes the next custom slot, which
    // it fills (direction, the first codec's name and payload type) when it
    // has codecs and leaves zero otherwise.
    void get_zmsdk_list(tag_zmsdk_media_info_list& out) const;

    // Appends a copy of `info` (its codec list shares the codecs).
    void add(const media_connection_info& info);
    // The first entry of the same type as `info`, or null.
    media_connection_ptr find_media_by_type(const media_connection_info& info) const;
    // Whether both lists hold as many entries and each of `other`'s finds a
    // first entry of its type here with the same direction.
    bool compare_media_types_and_modes(const media_connection_list& other) const;
    // sendonly and recvonly swapped in every entry (the shared entries themselves).
    void inverse_sendrecv_type();
    // The address of the first audio entry (else of the first entry with an
    // address) and its port in `port`; empty and 0 when there is none.
    std::string get_default_ip_port(uint16_t& port) const;

    std::vector<media_connection_ptr> entries;

  private:
    struct client_records;
    mutable std::unique_ptr<tag_st_media_info[]> records_;
    // The audio and video records of the last get_zmsdk_list().
    mutable std::unique_ptr<client_records> client_;
};

}  // namespace zmsdk

#pragma once
// The requests that the audio and the video media control's machines both
// take, as templates over the machine's names (zcl::sf::machine_event), the
// event's id and the records of its medium. Each one is named after itself
// ("firing event: count_codecs"); a pin request takes its name from the
// machine's alias:
//
//   using count_codecs = media_event::count_codecs<names, 4>;
//   RMC_PIN_EVENT(pin_waited, pin_stop, 40);

#include "sdk/include/rmc_audio/rmc_types.h"
#include "sdk/include/zcl/service.h"
#include "sdk/zcl/sf/machine_events.h"

namespace rmc_audio {
namespace media_event {

template <class Names, int Id>
using plain = zcl::sf::machine_event::plain<Names, Id>;
template <class Names, int Id>
using waited = zcl::sf::machine_event::waited<Names, Id>;

template <class Names, int Id>
struct count_codecs : waited<Names, Id> {
    explicit count_codecs(int* result) : waited<Names, Id>("count_codecs"), result(result) {}
    int* result;
};

template <class Names, int Id, class Info>
struct get_codec_info : waited<Names, Id> {
    get_codec_info(int index, Info* info)
        : waited<Names, Id>("get_codec_info"), index(index), info(info) {}
    int index;
    Info* info;
};

template <class Names, int Id, class Capability>
struct get_codec_capability : waited<Names, Id> {
    get_codec_capability(int index, Capability* capability)
        : waited<Names, Id>("get_codec_capability"), index(index), capability(capability) {}
    int index;
    Capability* capability;
};

template <class Names, int Id, class List>
struct update_send_codec : waited<Names, Id> {
    explicit update_send_codec(const List* list)
        : waited<Names, Id>("update_send_codec"), list(list) {}
    const List* list;
};

template <class Names, int Id, class List>
struct update_recv_codec : waited<Names, Id> {
    update_recv_codec(const List* list, tag_pin_dummy* pin)
        : waited<Names, Id>("update_recv_codec"), list(list), pin(pin) {}
    const List* list;
    tag_pin_dummy* pin;
};

template <class Names, int Id>
struct enable_filter : waited<Names, Id> {
    enable_filter(int type, bool flag)
        : waited<Names, Id>("enable_filter"), type(type), flag(flag) {}
    int type;
    bool flag;
};

// The pin creation requests: the poster's pin slot and its info record.
template <class Names, int Id>
struct create_pin : waited<Names, Id> {
    create_pin(const char* name, tag_pin_dummy** result, const void* info)
        : waited<Names, Id>(name), result(result), info(info) {}
    tag_pin_dummy** result;
    const void* info;
};

// Requests naming one pin.
template <class Names, int Id>
struct pin_plain : plain<Names, Id> {
    pin_plain(const char* name, tag_pin_dummy* pin) : plain<Names, Id>(name), pin(pin) {}
    tag_pin_dummy* pin;
};
template <class Names, int Id>
struct pin_waited : waited<Names, Id> {
    pin_waited(const char* name, tag_pin_dummy* pin) : waited<Names, Id>(name), pin(pin) {}
    tag_pin_dummy* pin;
};

template <class Names, int Id>
struct register_pin_callback : waited<Names, Id> {
    register_pin_callback(tag_pin_dummy* pin, tag_service_callback function, void* context,
                          void** result)
        : waited<Names, Id>("register_pin_callback"),
          pin(pin),
          function(function),
          context(context),
          result(result) {}
    tag_pin_dummy* pin;
    tag_service_callback function;
    void* context;
    void** result;
};

template <class Names, int Id>
struct unregister_pin_callback : waited<Names, Id> {
    unregister_pin_callback(tag_pin_dummy* pin, void* handle)
        : waited<Names, Id>("unregister_pin_callback"), pin(pin), handle(handle) {}
    tag_pin_dummy* pin;
    void* handle;
};

}  // namespace media_event
}  // namespace rmc_audio

// A pin creation request of the machine whose names are `names`.
#define RMC_CREATE_PIN_EVENT(name_, id_)                                                      \
    struct name_ : ::rmc_audio::media_event::create_pin<names, id_> {                         \
        name_(tag_pin_dummy** result, const void* info) : create_pin(#name_, result, info) {} \
    }
// A request naming one pin (kind_: pin_plain or pin_waited).
#define RMC_PIN_EVENT(kind_, name_, id_)                           \
    struct name_ : ::rmc_audio::media_event::kind_<names, id_> {   \
        explicit name_(tag_pin_dummy* pin) : kind_(#name_, pin) {} \
    }

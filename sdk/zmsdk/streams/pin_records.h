#pragma once
// The records the audio and the video pin wrappers (audio_pins.h,
// video_pins.h) share in shape, once over each medium's own types:
//
//   channel_functions<CodecInfo, CodecList>   the channel functions the
//       wrappers call beside the pin functions, as a table (a test's double)
//   basic_channel<CreateInfo, Functions, Flat> one channel: its handle, the
//       record it was made with, whether this object owns it (an owned
//       channel with a handle is released when the record goes; a borrowed
//       one is left alone) and its functions (Flat() unless given)
//   give_channel_codecs(api, channel, pin, &CodecInfo::name)
//       the channel's codecs (the first ones that read, as many as a codec
//       list holds, each name terminated) as the send codecs of a pin
//   transport_output<Base>                     the transport entry of an
//       output pin: its packets (rmc_pin_event_write_rtp and
//       rmc_pin_event_write_rtcp) reach the callback
//       set_transport_callback installs
//
//   using functions = rmc::channel_functions<rmc_audio_codec_info, rmc_audio_codec_list>;
//   const functions& flat_functions();
//   using channel = rmc::basic_channel<tag_rmc_audio_create_info, functions, &flat_functions>;
//
// Failures: set_transport_callback throws "<role>: unable to register
// transport callback" (pin_wrapper.h), the callback dropped.
// Threads: as pin_wrapper.h; the transport entry is called on the media
// engine's send thread, where it only calls the installed callback.

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>

#include "sdk/zmsdk/streams/pin_wrapper.h"

namespace rmc {

template <class CodecInfo, class CodecList>
struct channel_functions {
    using codec_info = CodecInfo;
    using codec_list = CodecList;

    pin_functions pins;
    int (*count_codecs)(tag_service_handle* h) = nullptr;
    bool (*get_codec_info)(tag_service_handle* h, int index, CodecInfo* info) = nullptr;
    bool (*update_send_codec)(tag_service_handle* h, tag_pin_dummy* pin,
                              const CodecList* list) = nullptr;
    bool (*release)(tag_service_handle* h) = nullptr;
};

template <class CreateInfo, class Functions, const Functions& (*Flat)()>
struct basic_channel {
    basic_channel(tag_service_handle* handle, const CreateInfo& info, bool owned,
                  const Functions& api = Flat())
        : handle(handle), info(info), owned(owned), api(&api) {}
    ~basic_channel() {
        if (owned && handle != nullptr) {
            api->release(handle);
        }
    }
    basic_channel(const basic_channel&) = delete;
    basic_channel& operator=(const basic_channel&) = delete;

    tag_service_handle* handle;
    CreateInfo info;
    bool owned;
    const Functions* api;
};

// `name`: the codec record's name field (a char array).
template <class Functions, class Name>
void give_channel_codecs(const Functions& api, tag_service_handle* channel, tag_pin_dummy* pin,
                         Name name) {
    typename Functions::codec_list list{};
    const size_t most = std::size(list.codecs);
    size_t read = 0;
    const int count = api.count_codecs(channel);
    for (int i = 0; i < count && read < most; ++i) {
        typename Functions::codec_info info{};
        if (api.get_codec_info(channel, i, &info)) {
            auto& text = info.*name;
            text[std::size(text) - 1] = '\0';
            list.codecs[read++] = info;
        }
    }
    if (read == 0) {
        return;
    }
    list.numCodecs = static_cast<decltype(list.numCodecs)>(read);
    api.update_send_codec(channel, pin, &list);
}

template <class Base>
class transport_output : public Base {
  public:
    // Registers the pin's transport entry (pin_register_cb).
    void set_transport_callback(pin_wrapper::callback transport) {
        transport_ = std::move(transport);
        transport_registration_ =
            this->functions().pin_register_cb(this->channel_handle(), this->pin(),
                                              &transport_output::static_on_transport_event, this);
        if (transport_registration_ == nullptr) {
            transport_ = nullptr;
            this->fail("unable to register transport callback");
        }
    }
    void on_transport_event(int code, void* data) {
        if (this->is_own(code, data) && transport_) {
            transport_(code, data);
        }
    }
    static void static_on_transport_event(int code, void* data, void* context) noexcept {
        auto* self = static_cast<transport_output*>(context);
        self->guarded(__PRETTY_FUNCTION__, code, [&] { self->on_transport_event(code, data); });
    }

  protected:
    using Base::Base;

  private:
    pin_wrapper::callback transport_;
    void* transport_registration_ = nullptr;
};

}  // namespace rmc

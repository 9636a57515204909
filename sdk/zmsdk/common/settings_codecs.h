#pragma once
// The loader's reads of the switched-off codecs (the "UseRTPCodec..." and
// "UseRTPVideoCodec..." keys): a key stored as 0 (or false) appends its
// codec entries to the list; a missing key or any other value changes
// nothing.

namespace zcl {
namespace sys {
class settings;
}
}  // namespace zcl

namespace zmsdk {

class codec_list;

void load_disabled_audio_codecs(zcl::sys::settings& store, codec_list& list);
void load_disabled_video_codecs(zcl::sys::settings& store, codec_list& list);

}  // namespace zmsdk

#pragma once
// The figures that every codec record of the video path has under the same
// names (the engine's, the core video interface's and the media control's):
// rates, frame size, quality and the codec-specific mode. Names, payload
// type and parameter sets differ per record and are copied by the caller.

namespace cv {

template <class From, class To>
void copy_codec_figures(const From& from, To& to) {
    to.bitRate = from.bitRate;
    to.maxBitRate = from.maxBitRate;
    to.frameRate = from.frameRate;
    to.height = from.height;
    to.width = from.width;
    to.quality = from.quality;
    to.codecSpecific = from.codecSpecific;
}

}  // namespace cv

#pragma once
// The saved-photos album: pictures the user keeps, as PNG files named
// "IMG_0001.png" upwards in Media/DCIM/100ZELVO under the data root.
// Any thread.

#include <string>

#include "platform/gfx/Image.h"

class KLSavedPhotosAlbum {
  public:
    // The album's folder.
    static std::string directory();
    // Writes the picture as the album's next file; its path, or empty when
    // it could not be written.
    static std::string writeImage(const gfx::ImagePtr& image);
};

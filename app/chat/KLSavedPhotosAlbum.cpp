/*
 * Saves pictures under the first free number in one folder, creating the folder when needed.
 */
#include "app/chat/KLSavedPhotosAlbum.h"

#include <cstdio>
#include <mutex>

#include "platform/os/Files.h"

std::string KLSavedPhotosAlbum::directory() {
    return os::joinPath(os::joinPath(os::joinPath(os::dataRoot(), "Media"), "DCIM"), "100ZELVO");
}

std::string KLSavedPhotosAlbum::writeImage(const gfx::ImagePtr& image) {
    static std::mutex mutex;
    if (!image) {
        return "";
    }
    const std::string dir = directory();
    // Held from the search through the write, so two threads cannot pick the same free name.
    std::lock_guard lock(mutex);
    if (!os::ensureDirectory(dir, 0700)) {
        return "";
    }
    // Gaps are refilled: with 0001 and 0003 present, 0002 is next. Once 9999 names are taken, the
    // result is empty.
    for (int n = 1; n < 10000; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%04d.png", n);
        const std::string path = os::joinPath(dir, name);
        if (!os::fileExists(path)) {
            return image->writePNG(path) ? path : "";
        }
    }
    return "";
}

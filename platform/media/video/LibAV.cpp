/*
 * Loads the libav libraries at run time and answers tables of their function pointers, or null.
 * codecs() and movies() each fill a table of their own once, in the initialiser of a static; the
 * openers bind one library after another and stop at the first that fails. The reason goes through
 * setError() into one mutex-guarded string, which loadError() copies out.
 */
#include "platform/media/video/LibAV.h"

#include <mutex>

extern "C" {
#include <libavutil/macros.h>
}

namespace media::libav {

namespace {

std::mutex& errorMutex() {
    static std::mutex m;
    return m;
}

std::string& lastError() {
    static std::string text;
    return text;
}

void setError(std::string text) {
    std::lock_guard lock(errorMutex());
    lastError() = std::move(text);
}

// Opens `soname` and binds the functions of `list` in `table`, or says why
// it could not and gives up the open.
#define ZELVO_LIBAV_OPEN(soname, list)                                                     \
    if (os::SharedLibrary library(soname); !(library.isOpen() list(ZELVO_LIBRARY_BIND))) { \
        setError(library.error());                                                         \
        return false;                                                                      \
    }

bool openCodecs(Codecs& table) {
    ZELVO_LIBAV_OPEN("libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
                     ZELVO_LIBAVUTIL_FUNCTIONS)
    ZELVO_LIBAV_OPEN("libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
                     ZELVO_LIBAVCODEC_FUNCTIONS)
    return true;
}

// Movies derives from Codecs, so openCodecs() fills the base part of this same table; the one
// codecs() answers is separate.
bool openMovies(Movies& table) {
    if (!openCodecs(table)) {
        return false;
    }
    ZELVO_LIBAV_OPEN("libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
                     ZELVO_LIBAVFORMAT_FUNCTIONS)
    ZELVO_LIBAV_OPEN("libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR),
                     ZELVO_LIBSWSCALE_FUNCTIONS)
    ZELVO_LIBAV_OPEN("libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR),
                     ZELVO_LIBSWRESAMPLE_FUNCTIONS)
    return true;
}

#undef ZELVO_LIBAV_OPEN

}  // namespace

// A library missing at the first call stays missing for the run.
const Codecs* codecs() {
    static Codecs table;
    // A static's initialiser runs once while other threads wait for it, so no caller sees a
    // half-filled table.
    static const bool opened = openCodecs(table);
    return opened ? &table : nullptr;
}

const Movies* movies() {
    static Movies table;
    static const bool opened = openMovies(table);
    return opened ? &table : nullptr;
}

// Answers a copy, because a reference would be read after the lock is released.
std::string loadError() {
    std::lock_guard lock(errorMutex());
    return lastError();
}

}  // namespace media::libav

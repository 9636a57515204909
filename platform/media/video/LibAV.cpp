#include "platform/media/video/LibAV.h"

#include <dlfcn.h>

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

// One library by the soname of the headers built against.
struct Library {
    const char* soname;
    void* handle;

    explicit Library(const char* name) : soname(name), handle(dlopen(name, RTLD_NOW | RTLD_LOCAL)) {
        if (!handle) {
            const char* why = dlerror();
            setError(std::string(soname) + " cannot be loaded: " + (why ? why : "not found"));
        }
    }

    template <class Function>
    bool bind(const char* name, Function& slot) {
        slot = reinterpret_cast<Function>(dlsym(handle, name));
        if (!slot) {
            setError(std::string(soname) + " has no function " + name);
        }
        return slot != nullptr;
    }
};

#define ZELVO_LIBAV_BIND(name) ok = library.bind(#name, table.name) && ok;

// Opens the library and binds the functions of `list` in `table`.
#define ZELVO_LIBAV_OPEN(soname, list)    \
    {                                     \
        Library library(soname);          \
        if (!library.handle) {            \
            return false;                 \
        }                                 \
        bool ok = true;                   \
        list(ZELVO_LIBAV_BIND) if (!ok) { \
            return false;                 \
        }                                 \
    }

bool openCodecs(Codecs& table) {
    ZELVO_LIBAV_OPEN("libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
                     ZELVO_LIBAVUTIL_FUNCTIONS)
    ZELVO_LIBAV_OPEN("libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
                     ZELVO_LIBAVCODEC_FUNCTIONS)
    return true;
}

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
#undef ZELVO_LIBAV_BIND

}  // namespace

// A library missing at the first call stays missing for the run.
const Codecs* codecs() {
    static Codecs table;
    static const bool opened = openCodecs(table);
    return opened ? &table : nullptr;
}

const Movies* movies() {
    static Movies table;
    static const bool opened = openMovies(table);
    return opened ? &table : nullptr;
}

std::string loadError() {
    std::lock_guard lock(errorMutex());
    return lastError();
}

}  // namespace media::libav

// The process-wide engine behind GetZCoreVideoEngine and
// DeleteZCoreVideoEngine: built on first use, counted, kept when the count
// returns to zero (discard_unreferenced_engine alone destroys it).

#include <mutex>

#include "sdk/core_video/engine_impl.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/sys/mutex.h"

namespace cv {
namespace ZCoreVideo {

namespace {

constexpr const char* kRegistryModule = "CORE_VIDEO";

// The registry mutex exists before either function can use it (a
// function-local static, built thread-safely on first use by either).
zcl::sys::mutex& registry_mutex() {
    static zcl::sys::mutex mt{std::string()};
    return mt;
}

IZCoreVideo::Engine* g_eng = nullptr;
int g_ref_cnt = 0;

std::mutex& factory_mutex() {
    static std::mutex m;
    return m;
}
kit_factory& factory() {
    static kit_factory f = [] { return GetNewVideoEngine(); };
    return f;
}

unsigned long address(const void* p) {
    return reinterpret_cast<unsigned long>(p);
}

}  // namespace

void set_kit_factory(kit_factory f) {
    std::lock_guard<std::mutex> lock(factory_mutex());
    factory() = std::move(f);
}

int registry_reference_count() {
    zcl::sys::mutex& mt = registry_mutex();
    mt.acquire(-1);
    const int count = g_ref_cnt;
    mt.release();
    return count;
}

bool discard_unreferenced_engine() {
    zcl::sys::mutex& mt = registry_mutex();
    mt.acquire(-1);
    if (g_ref_cnt > 0) {
        mt.release();
        return false;
    }
    IZCoreVideo::Engine* engine = g_eng;
    g_eng = nullptr;
    mt.release();
    delete engine;
    return true;
}

}  // namespace ZCoreVideo
}  // namespace cv

using namespace cv::ZCoreVideo;

IZCoreVideo::Engine* GetZCoreVideoEngine() {
    zlog_debug(kRegistryModule, __PRETTY_FUNCTION__, "enter");
    zcl::sys::mutex& mt = registry_mutex();
    mt.acquire(-1);
    struct release {
        zcl::sys::mutex& m;
        ~release() { m.release(); }
    } unlock{mt};
    if (g_ref_cnt <= 0 && g_eng == nullptr) {
        kit_factory make;
        {
            std::lock_guard<std::mutex> lock(factory_mutex());
            make = factory();
        }
        // A failure throws out of here; the next call tries again.
        g_eng = new engine_impl(make);
        zlog_debug(kRegistryModule, __PRETTY_FUNCTION__, "Created engine %lu", address(g_eng));
    }
    ++g_ref_cnt;
    zlog_debug(kRegistryModule, __PRETTY_FUNCTION__, "Engine %lu; refcnt=%d", address(g_eng),
               g_ref_cnt);
    return g_eng;
}

void DeleteZCoreVideoEngine(IZCoreVideo::Engine*) {
    zlog_debug(kRegistryModule, __PRETTY_FUNCTION__, "enter");
    zcl::sys::mutex& mt = registry_mutex();
    mt.acquire(-1);
    if (g_eng == nullptr) {
        // Nothing was handed out: there is no reference to give back.
        mt.release();
        zlog_warning(kRegistryModule, __PRETTY_FUNCTION__, "no engine to release");
        return;
    }
    zlog_debug(kRegistryModule, __PRETTY_FUNCTION__, "Engine %lu; refcnt=%d", address(g_eng),
               g_ref_cnt);
    if (--g_ref_cnt == 0) {
        zlog_debug(kRegistryModule, __PRETTY_FUNCTION__, "Deleted engine %lu", address(g_eng));
    }
    mt.release();
}

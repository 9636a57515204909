#pragma once
// The video capture device service behind zmdm_video_capt_device_*: a
// service that owns its system, which holds one camera's description
// fetched from the shared core video engine when the handle is created.
// The service's machine enters its initial state and stays there; with a
// non-zero thread priority it does so on a thread of its own, which ends
// when the handle is released.

#include <memory>

#include "sdk/core_video/IZCoreVideo.h"
#include "sdk/include/zmdm/video_capt_device_api.h"
#include "sdk/zcl/sf/state.h"
#include "sdk/zcl/sf/system.h"
#include "sdk/zmdm/device_service.h"

namespace video_capt_device {

// One reference to the shared engine, from construction to destroy_eng()
// (or destruction).
class gips_eng {
  public:
    gips_eng() : eng_(GetZCoreVideoEngine()) {}
    ~gips_eng() { destroy_eng(); }
    gips_eng(const gips_eng&) = delete;
    gips_eng& operator=(const gips_eng&) = delete;
    IZCoreVideo::Engine* operator->() const { return eng_; }
    void destroy_eng() {
        if (eng_ != nullptr) {
            DeleteZCoreVideoEngine(eng_);
            eng_ = nullptr;
        }
    }

  private:
    IZCoreVideo::Engine* eng_;
};

class system : public zcl::sf::system {
  public:
    // Describes the camera; throws when the engine cannot.
    system(const tag_zmdm_video_capt_device_create_info& info, zcl::smx::event_queue& queue);
    void init() {}
    void stop() {}
    void get_info_impl(tag_zmdm_video_capt_device_info* info);
    const tag_zmdm_video_capt_device_info& info() const { return device_; }

  private:
    tag_zmdm_video_capt_device_create_info create_info_;
    tag_zmdm_video_capt_device_info device_{};
};

namespace fsm {
class start : public zcl::sf::state {
  public:
    explicit start(system* s);
};
}  // namespace fsm

class service
    : public zmdm::device_service<system, fsm::start, tag_zmdm_video_capt_device_create_info> {
  public:
    // Throws when the required major version is above 1 or the camera
    // cannot be described.
    explicit service(const tag_zmdm_video_capt_device_create_info& info);
};

}  // namespace video_capt_device

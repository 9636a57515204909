#pragma once
// The audio device service behind zmdm_audio_device_*: a service that owns
// its system, which owns the one device its handle stands for. Nothing
// here has a thread or posts an event: the service's machine is never run,
// and every operation is synchronous on the caller's thread.

#include <memory>
#include <string>
#include <vector>

#include "sdk/include/zmdm/audio_device_api.h"
#include "sdk/zcl/sf/state.h"
#include "sdk/zcl/sf/system.h"
#include "sdk/zmdm/device_service.h"

namespace audio_device {

using string = std::string;

struct device_info {
    int id_ = 0;
    int type_ = 0;
    string name_;
    int flag = 0;
    string pname_;
    int sysid_ = 0;
};

// One entry of an enumeration.
struct darwin_audio_device {
    zmdm_audio_device_id id = 0;
    int source = 0;
};
using devices = std::vector<darwin_audio_device>;

class device_base {
  public:
    virtual ~device_base() = default;
    virtual device_info get_info() = 0;
    virtual string get_display_name() { return get_info().name_; }
    virtual int get_sysid() = 0;

  protected:
    device_info info_;
};

// The input and the output device of an id.
template <bool In>
class wave_device : public device_base {
  public:
    wave_device(zmdm_audio_device_id id, int source);
    device_info get_info() override { return info_; }
    string get_display_name() override { return display_name_; }
    int get_sysid() override { return info_.sysid_; }
    void set_display_name();

  private:
    string display_name_;
};
using wavein_device = wave_device<true>;
using waveout_device = wave_device<false>;

// The devices of a direction, in index order.
void enum_in_or_out(bool in, devices& list);
void enum_wavein(devices& list);
void enum_waveout(devices& list);
darwin_audio_device index2dvcid_wavein(int index);
darwin_audio_device index2dvcid_waveout(int index);
bool is_default(bool in, zmdm_audio_device_id id, int source);
string get_name(bool in, zmdm_audio_device_id id, int source);
string get_uid(bool in, zmdm_audio_device_id id, int source);
string get_muid(bool in, zmdm_audio_device_id id, int source);

class system : public zcl::sf::system {
  public:
    system(const tag_zmdm_audio_device_create_info& info, zcl::smx::event_queue& queue);
    void start() {}
    void stop() {}
    bool set_mute(bool) { return false; }
    bool is_muted() { return false; }
    device_info get_info() const;
    device_base& device() const { return *device_; }

  private:
    std::unique_ptr<device_base> device_;
};

namespace fsm {
class start : public zcl::sf::state {
  public:
    explicit start(system* s);
};
}  // namespace fsm

class service : public zmdm::device_service<system, fsm::start, tag_zmdm_audio_device_create_info> {
  public:
    // Throws when the required major version is above 1. The machine is
    // given its system but never started.
    explicit service(const tag_zmdm_audio_device_create_info& info);

    device_info get_device_info() const { return get_system().get_info(); }
    string get_display_name() const { return get_system().device().get_display_name(); }
};

}  // namespace audio_device

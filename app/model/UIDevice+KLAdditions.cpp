#include "app/model/UIDevice+KLAdditions.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>

#include "platform/ui/Device.h"

int32_t UIDeviceKLAdditions::deviceFeaturesForCameraCount(int cameras) {
    int32_t features = 1;
    if (cameras >= 1) {
        features |= 2 | 4;
    }
    if (cameras >= 2) {
        features |= 8;
    }
    return features;
}

int UIDeviceKLAdditions::cameraCount(const std::string& folder) {
    int count = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("video", 0) != 0) {
            continue;
        }
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        v4l2_capability caps{};
        if (::ioctl(fd, VIDIOC_QUERYCAP, &caps) == 0) {
            const uint32_t device =
                (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
            if (device & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE)) {
                ++count;
            }
        }
        ::close(fd);
    }
    return count;
}

namespace {

std::optional<int>& programCameras() {
    static std::optional<int> count;
    return count;
}

}  // namespace

int32_t UIDeviceKLAdditions::deviceFeatures() {
    if (programCameras()) {
        return deviceFeaturesForCameraCount(*programCameras());
    }
    static const int32_t features = deviceFeaturesForCameraCount(cameraCount());
    return features;
}

void UIDeviceKLAdditions::setProgramCameraCount(std::optional<int> count) {
    programCameras() = count;
}

int32_t UIDeviceKLAdditions::capabilityForFeature(int32_t feature) {
    if (feature != 1) {
        return -1;
    }
    const std::string& model = ui::Device::currentDevice().model();
    if (model == "iPhone") {
        return 1;
    }
    if (model == "iPod touch" || model == "iPhone Simulator") {
        return 0;
    }
    return -1;
}

bool UIDeviceKLAdditions::isPad() {
    return ui::Device::currentDevice().userInterfaceIdiom() == ui::UserInterfaceIdiom::Pad;
}

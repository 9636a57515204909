#pragma once
// The device's calling features, and telephony.
//
// Features are a bit set worked out once per process: 1 (voice calls) is
// always set; with a camera device on this machine (a video capture device
// of the kernel's video interface) 2 (video calls) and 4 (a video camera)
// are added, and with a second one 8 (a second camera).

#include <cstdint>
#include <optional>
#include <string>

// The bits of deviceFeatures().
inline constexpr int32_t kKLDeviceFeatureVoice = 1;
inline constexpr int32_t kKLDeviceFeatureVideo = 2;
inline constexpr int32_t kKLDeviceFeatureCamera = 4;
inline constexpr int32_t kKLDeviceFeatureFrontCamera = 8;

class UIDeviceKLAdditions {
  public:
    static int32_t deviceFeatures();
    // The number of cameras the program uses in place of the kernel's (a
    // camera chosen on its command line, such as the test pattern), or none
    // to count the kernel's devices again. Main thread, before the screens.
    static void setProgramCameraCount(std::optional<int> count);
    // The bits for a number of cameras.
    static int32_t deviceFeaturesForCameraCount(int cameras);
    // The video capture devices under `folder` ("/dev"): the nodes
    // "video<n>" that answer as capture devices.
    static int cameraCount(const std::string& folder = "/dev");
    // Feature 1 (telephony): 1 for the model "iPhone", 0 for "iPod touch"
    // and "iPhone Simulator", -1 for other models; -1 for other features.
    static int32_t capabilityForFeature(int32_t feature);
    // The device's interface idiom is the pad's.
    static bool isPad();
};

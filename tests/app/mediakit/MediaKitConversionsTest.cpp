// The kit's value classes and conversions: the duration text, the audio
// device's UID and source, device lists for the SDK (the mask, the bound
// of 10), counted strings in UTF-8 and ISO Latin-1, identities, and the
// session cookies on a request.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "app/mediakit/NSArray+DeviceAdditions.h"
#include "app/mediakit/NSDate+ZMediaKitAdditions.h"
#include "app/mediakit/NSMutableURLRequest+ZMAdditions.h"
#include "app/mediakit/NSString+ZMediaKitAdditions.h"
#include "app/mediakit/ZMediaDeviceAudio.h"
#include "app/mediakit/ZMediaDeviceVideo.h"
#include "app/mediakit/ZMediaIdentity.h"
#include "platform/os/URLRequest.h"
#include "sdk/include/zmdm/audio_device_api.h"
#include "sdk/include/zmdm/video_capt_device_api.h"

namespace {

TEST(MediaKitConversionsTest, DurationsReadAsMinutesAndSecondsAndHoursFromAnHourOn) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {{0, "00:00"},
                 {59, "00:59"},
                 {60, "01:00"},
                 {3725, "1:02:05"},
                 {36000, "10:00:00"},
                 {-5, "00:00"},
                 {std::nan(""), "00:00"},
                 // Beyond any call: capped at 10^15 seconds.
                 {1e300, "277777777777:46:40"}};
    for (const auto& c : cases) {
        EXPECT_EQ(stringForDuration(c.seconds), c.text) << c.seconds;
    }
}

zmdm_audio_device_info audioRecord(const char* uid, int32_t direction, int32_t flag) {
    zmdm_audio_device_info record{};
    std::strncpy(record.name, uid, sizeof record.name - 1);
    std::strncpy(record.pname, "model", sizeof record.pname - 1);
    record.type = direction;
    record.flag = flag;
    return record;
}

TEST(MediaKitConversionsTest, AnAudioUidSplitsAtOneTabIntoUidAndSourceAndIsGivenBackWhole) {
    const struct {
        const char* text;
        const char* uid;
        int source;
    } cases[] = {{"pulse", "pulse", 0}, {"Built-in\t3", "Built-in", 3}, {"a\tb\tc", "a\tb\tc", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const zmdm_audio_device_info record = audioRecord(c.text, 0, 0);
        const auto device = ZMediaDeviceAudio::initWithNativeHandle(&record);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->deviceUID(), c.uid);
        EXPECT_EQ(device->source(), c.source);
        // The SDK finds the device by the name the component gave it.
        EXPECT_EQ(device->mediaDeviceInfo(),
                  (ZMediaDeviceDescription{zmsdk_device_by_name, c.text}));
    }
    EXPECT_EQ(ZMediaDeviceAudio::initWithNativeHandle(nullptr), nullptr);
}

TEST(MediaKitConversionsTest, DirectionAndFlagGiveTheTypeBitsAndTheDefault) {
    const zmdm_audio_device_info in = audioRecord("pulse", 0, zmdm_audio_device_flag_default);
    const zmdm_audio_device_info out = audioRecord("null", 1, zmdm_audio_device_flag_mapper);
    const auto input = ZMediaDeviceAudio::initWithNativeHandle(&in);
    const auto output = ZMediaDeviceAudio::initWithNativeHandle(&out);
    EXPECT_EQ(input->type(), kZMediaDeviceTypeAudio | kZMediaDeviceTypeAudioInput);
    EXPECT_TRUE(input->isDefault());
    EXPECT_EQ(output->type(), kZMediaDeviceTypeAudio | kZMediaDeviceTypeAudioOutput);
    EXPECT_FALSE(output->isDefault());
    EXPECT_EQ(input->deviceModelUID(), "model");
    // Devices are told apart by UID, model and display name.
    const auto again = ZMediaDeviceAudio::initWithNativeHandle(&in);
    EXPECT_TRUE(input->isEqual(*again));
    EXPECT_EQ(input->hash(), again->hash());
    again->setDisplayName("Sound server");
    EXPECT_FALSE(input->isEqual(*again));
}

// Audio inputs named "in0", "in1", ...
std::vector<ZMediaDevicePtr> audioInputs(int n) {
    std::vector<ZMediaDevicePtr> devices;
    for (int i = 0; i < n; ++i) {
        const zmdm_audio_device_info record = audioRecord(("in" + std::to_string(i)).c_str(), 0, 0);
        devices.push_back(ZMediaDeviceAudio::initWithNativeHandle(&record));
    }
    return devices;
}

TEST(MediaKitConversionsTest, ADeviceListHoldsTheMatchingDevicesInOrderAtMostTen) {
    tag_zmdm_video_capt_device_info camera{};
    std::strcpy(camera.name, "cam0");
    std::strcpy(camera.display_name, "Front");
    const std::vector<ZMediaDevicePtr> mixed = {
        ZMediaDeviceAudio::initWithNativeHandle(
            std::make_unique<zmdm_audio_device_info>(audioRecord("mic", 0, 0)).get()),
        ZMediaDeviceAudio::initWithNativeHandle(
            std::make_unique<zmdm_audio_device_info>(audioRecord("spk", 1, 0)).get()),
        ZMediaDeviceVideo::initWithNativeHandle(&camera)};
    const ZMediaDeviceInfoList inputs = audioInputDeviceInfoList(mixed);
    ASSERT_EQ(inputs.count(), 1);
    EXPECT_EQ(inputs.nameAt(0), "mic");
    const ZMediaDeviceInfoList cameras = videoCaptureInfoList(mixed);
    ASSERT_EQ(cameras.count(), 1);
    EXPECT_EQ(cameras.nameAt(0), "cam0");
    EXPECT_EQ(cameras.record().devices[0].device_type, zmsdk_device_by_name);

    ZMediaDeviceInfoList clipped =
        mediaDeviceListForDevicesOfType(audioInputs(12), kZMediaDeviceTypeAudioInput);
    ASSERT_EQ(clipped.count(), 10);
    EXPECT_EQ(clipped.nameAt(9), "in9");
    // The record's texts stay valid when the list moves.
    ZMediaDeviceInfoList moved = std::move(clipped);
    const tag_pod_string& last = moved.record().devices[9].name;
    EXPECT_EQ(std::string(last.data, last.length), "in9");
}

TEST(MediaKitConversionsTest, CountedStringsInUtf8AndLatin1) {
    const ZMediaPODString empty = zPODString("");
    EXPECT_EQ(empty.pod().length, 0u);
    ASSERT_NE(empty.pod().data, nullptr);
    EXPECT_STREQ(empty.pod().data, "");

    const ZMediaPODString cafe =
        ZMediaPODString::zPODStringUsingEncoding("caf\xC3\xA9", ZMediaStringEncoding::ISOLatin1);
    ASSERT_EQ(cafe.pod().length, 4u);
    EXPECT_EQ(static_cast<unsigned char>(cafe.pod().data[3]), 0xE9);
    EXPECT_EQ(stringWithZPODString(cafe.pod(), ZMediaStringEncoding::ISOLatin1), "caf\xC3\xA9");

    // The euro sign has no Latin-1 byte: nothing is converted.
    const ZMediaPODString euro =
        ZMediaPODString::zPODStringUsingEncoding("5\xE2\x82\xAC", ZMediaStringEncoding::ISOLatin1);
    EXPECT_EQ(euro.pod().length, 0u);
    EXPECT_EQ(euro.pod().data, nullptr);

    // A text is read up to its length or its first zero byte.
    const char bytes[] = {'a', 'b', '\0', 'c'};
    EXPECT_EQ(stringWithZPODString(tag_pod_string{4, bytes}), "ab");
    EXPECT_EQ(stringWithZPODString(tag_pod_string{3, nullptr}), "");
}

TEST(MediaKitConversionsTest, IdentitiesOfTextsAndOfHandles) {
    int session = 0;
    const auto byHandle = ZMediaIdentity::identityWithIdentifier(ZMediaIdentity::RawID(&session));
    const auto again = ZMediaIdentity::identityWithIdentifier(ZMediaIdentity::RawID(&session));
    const auto bob = ZMediaIdentity::identityWithIdentifier(std::string("bob"));
    EXPECT_TRUE(byHandle->isEqual(*again));
    EXPECT_EQ(byHandle->hash(), again->hash());
    EXPECT_FALSE(byHandle->isEqual(*bob));
    EXPECT_EQ(byHandle->displayID(), "An Id");
    EXPECT_EQ(bob->displayID(), "bob");
    EXPECT_EQ(ZMediaIdentity::initWithIdentifier(ZMediaIdentity::RawID(nullptr)), nullptr);
    EXPECT_EQ(ZMediaIdentity::initWithIdentifier(std::nullopt), nullptr);
}

TEST(MediaKitConversionsTest, SessionCookiesGoOnlyWithHttpsRequests) {
    ZMediaLoginCredentials credentials;
    credentials.zCookie = "zv";
    credentials.tCookie = "tv";
    os::URLRequest secure("https://voice.example/api.php");
    EXPECT_TRUE(configureZelvoMediaCookiesFromDictionary(secure, credentials));
    EXPECT_EQ(secure.valueForHTTPHeaderField("Cookie"), "Z=zv; T=tv");
    os::URLRequest plain("http://voice.example/api.php");
    EXPECT_FALSE(configureZelvoMediaCookiesFromDictionary(plain, credentials));
    EXPECT_FALSE(plain.valueForHTTPHeaderField("Cookie"));
    credentials.tCookie.reset();
    os::URLRequest half("https://voice.example/api.php");
    EXPECT_FALSE(configureZelvoMediaCookiesFromDictionary(half, credentials));
}

}  // namespace

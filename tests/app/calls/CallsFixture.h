#pragma once
// The base of the call-screen tests: the address book (a fresh store,
// ControllersFixture), the media kit over the fake SDK (its shared
// controller with a recording delegate), an offscreen host with a window
// whose main view the in-call screen takes the place of, the screens'
// services given by a fake, and tone players on the null sink. The clock
// is the manual clock; settle() waits until the fake SDK has delivered
// everything scripted and the main loop has handled it.

#include <memory>
#include <string>
#include <vector>

#include "app/calls/KLCallScreenLinks.h"
#include "app/mediakit/ZMediaCall.h"
#include "app/mediakit/ZMediaController.h"
#include "platform/media/SoundStream.h"
#include "platform/ui/OffscreenHost.h"
#include "platform/ui/Window.h"
#include "tests/app/mediakit/MediaKitFixture.h"
#include "tests/app/model/controllers/ControllersFixture.h"

namespace callstest {

class FakeCallServices : public KLCallScreenServices {
  public:
    std::shared_ptr<ZMediaCall> activeCall() override { return active; }
    void flipCamera() override { ++flips; }
    std::shared_ptr<ui::View> mainView() override { return main; }
    void replaceMainViewWith(const std::shared_ptr<ui::View>& view) override;
    void restoreMainViewAfter(const std::shared_ptr<ui::View>& view) override;
    int32_t deviceFeatures() override { return features; }
    // The calls asked for, as "pstn <number>", "voice <user> from <own>"
    // and "video <user> from <own>".
    std::shared_ptr<ZMediaAccount> userAccount() override { return account; }
    void makePstnCallFor(const std::string& number) override { placed.push_back("pstn " + number); }
    void makeVoiceCallFor(const std::string& user, const std::string& own) override {
        placed.push_back("voice " + user + " from " + own);
    }
    void makeVideoCallFor(const std::string& user, const std::string& own) override {
        placed.push_back("video " + user + " from " + own);
    }
    // Pictures: none in memory (nor known to the store); every partner
    // has `picture` otherwise. The raw IDs asked for are kept.
    std::shared_ptr<const gfx::Image> displayImageFromMemory(
        const std::shared_ptr<KLIdentity>& identity, bool* cached) override;
    std::shared_ptr<const gfx::Image> displayImageForIdentity(
        const std::shared_ptr<KLIdentity>& identity) override;

    std::shared_ptr<ZMediaCall> active;
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<ui::View> main;
    int flips = 0;
    int32_t features = 1 | 2 | 4 | 8;
    std::vector<std::string> placed;
    std::vector<std::string> memoryLookups;
    std::vector<std::string> imageLoads;
    std::shared_ptr<const gfx::Image> picture;
    std::shared_ptr<ZMediaAccount> account;
};

class CallsFixture : public controllerstest::ControllersFixture {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Signs the media kit in over the fake SDK.
    void startSdk();
    void settle();
    // A placed call of the kit's type to "bob" (a number for a phone
    // call), made the active call.
    std::shared_ptr<ZMediaCall> placeCall(int32_t type);
    // An incoming call from "bob", made the active call.
    std::shared_ptr<ZMediaCall> incomingCall(bool video);
    // The SDK reports the call established.
    void connect(const std::shared_ptr<ZMediaCall>& call);
    std::vector<std::string> sdkCallsSince(size_t from) const;
    size_t sdkCallCount() const;
    // Names of the notifications posted with the name, since the test began.
    size_t posted(const std::string& name) const;
    void tap(const ui::View& view);

    std::unique_ptr<ui::OffscreenHost> host;
    std::shared_ptr<FakeCallServices> services;
    std::shared_ptr<ZMediaController> media;
    std::shared_ptr<mediakittest::Recorder> recorder;
    tag_service_handle* sdk = nullptr;
    // The null sinks of the tone players made, in order.
    std::vector<media::NullSoundStream*> streams;

  private:
    std::vector<os::ObserverToken> observers_;
    std::vector<std::string> posted_;
};

}  // namespace callstest

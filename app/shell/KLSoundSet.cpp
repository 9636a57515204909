#include "app/shell/KLSoundSet.h"

#include <mutex>

#include "platform/media/SoundOutput.h"
#include "platform/os/Bundle.h"
#include "platform/os/Exception.h"
#include "platform/os/Files.h"
#include "platform/os/SharedInstance.h"
#include "platform/os/URLString.h"
#include "platform/ui/Application.h"

namespace {

os::SharedInstance<KLSoundSet>& soundSetInstance() {
    static os::SharedInstance<KLSoundSet> h(
        [] { return std::make_shared<KLSoundSet>(os::Bundle::main().resourcePath()); });
    return h;
}

struct Output {
    std::mutex mutex;
    std::shared_ptr<media::SoundOutput> output;
};

Output& output() {
    static Output* o = new Output();
    return *o;
}

void install(const std::shared_ptr<media::SoundOutput>& sink) {
    std::weak_ptr<media::SoundOutput> weak = sink;
    ui::SystemSound::setPlayer([weak](ui::SystemSoundID id, const std::string& path) {
        const auto out = weak.lock();
        if (!out) {
            ui::SystemSound::playbackFinished(id);
            return;
        }
        if (id == ui::SystemSoundIDVibrate) {
            out->vibrate();
            return;
        }
        (void)out->play(path, [id] { ui::SystemSound::playbackFinished(id); });
    });
}

}  // namespace

std::shared_ptr<KLSoundSet> KLSoundSet::defaultSoundSet() {
    return soundSetInstance().get();
}

void KLSoundSet::disposeDefaultSoundSet() {
    soundSetInstance().dispose();
}

void KLSoundSet::setSoundOutput(std::shared_ptr<media::SoundOutput> sink) {
    auto& o = output();
    std::lock_guard<std::mutex> lock(o.mutex);
    o.output = std::move(sink);
    if (o.output) {
        install(o.output);
    } else {
        ui::SystemSound::setPlayer(nullptr);
    }
}

std::shared_ptr<media::SoundOutput> KLSoundSet::soundOutput() {
    auto& o = output();
    std::lock_guard<std::mutex> lock(o.mutex);
    if (!o.output) {
        o.output = media::makeSoundOutput();
        install(o.output);
    }
    return o.output;
}

KLSoundSet::KLSoundSet(const std::string& path) : output_(soundOutput()) {
    setPathLocation(path);
    auto& center = os::NotificationCenter::defaultCenter();
    resignActive_ = center.addObserver(ui::ApplicationWillResignActiveNotification, nullptr,
                                       [this](const os::Notification&) { setIsActive(false); });
    becomeActive_ = center.addObserver(ui::ApplicationDidBecomeActiveNotification, nullptr,
                                       [this](const os::Notification&) { setIsActive(true); });
    // The sound server mixes every stream, so the sounds are ambient: other
    // audio goes on playing beside them.
    currentVolume_.store(output_->outputVolume());
    volumeListener_ = output_->addVolumeListener([this](float v) { currentVolume_.store(v); });
}

KLSoundSet::~KLSoundSet() {
    output_->removeVolumeListener(volumeListener_);
}

std::shared_ptr<KLSoundSet> KLSoundSet::init() {
    throw os::Exception("Not Implemented",
                        "This initializer is not implemented and should not be called");
}

void KLSoundSet::setPathLocation(const std::string& path) {
    folder_ = path;
    pathLocation_ = os::fileURLWithPath(path);
}

ui::SystemSoundID KLSoundSet::soundIDForEvent(const std::string& event) const {
    // Events are file names of the folder; nothing else is looked up.
    if (event.empty() || event.find('/') != std::string::npos || event == "." || event == "..") {
        return kKLSoundSetNoSound;
    }
    const ui::SystemSoundID id = ui::SystemSound::createSystemSoundID(os::joinPath(folder_, event));
    return id == 0 ? kKLSoundSetNoSound : id;
}

void KLSoundSet::playSoundForEvent(const std::string& event) {
    const ui::SystemSoundID id = soundIDForEvent(event);
    if (id != kKLSoundSetNoSound) {
        // A new id for every play, disposed of once it has played.
        ui::SystemSound::addSystemSoundCompletion(
            id, [](ui::SystemSoundID done) { ui::SystemSound::disposeSystemSoundID(done); });
        if (!ui::SystemSound::playSystemSound(id)) {
            ui::SystemSound::disposeSystemSoundID(id);
        }
    }
    const bool jolt = event == kKLSoundSetEventJolt;
    const bool signOnOrOff = event == kKLSoundSetEventSignOn || event == kKLSoundSetEventSignOff;
    if (jolt || (!isActive_ && !signOnOrOff)) {
        (void)ui::SystemSound::vibrate();
    }
}

// The calling front end's hooks of the application delegate.

#include "app/main/KLAppScreens.h"
#include "app/mediakit/AudioSessionManager.h"
#include "app/mediakit/KLFeaturesManager.h"
#include "app/mediakit/KLMediaControllerDelegate.h"

KLAppCalling KLAppCalling::standard() {
    KLAppCalling calling;
    calling.hasActiveCall = [] {
        return KLMediaControllerDelegate::sharedDelegate()->activeCall() != nullptr;
    };
    calling.continueIncomingCall = [] {
        KLMediaControllerDelegate::sharedDelegate()->continueIncomingCall();
    };
    calling.updateFeatures = [] { KLFeaturesManager::sharedManager()->updateFeatures(); };
    calling.startAudioSession = [] {
        AudioSessionManager::sharedInstance();
        KLMediaControllerDelegate::sharedDelegate();
    };
    return calling;
}

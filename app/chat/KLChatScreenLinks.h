#pragma once
// What the conversation screen asks of the parts of the application beside
// and above it, as one small interface that the application implements and
// hands to KLChatScreenLinks::setServices: the screens of other rooms it
// opens without owning them (the abuse report, adding a contact), the
// buddy-authorization queue, the calling front end's calls, and the
// platform's photo and movie facilities (the picker, the movie player).
// While none are given, or a service answers nothing, no such screen opens,
// no call is placed and no media is picked. Main thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gfx/Image.h"

namespace ui {
class ViewController;
}

class KLContact;
class KLIdentity;
class KLInstantMessage;
class KLInstantMessageAuthorization;

// The abuse report's answer to the conversation screen.
class KLChatAbuseReportDelegate {
  public:
    virtual ~KLChatAbuseReportDelegate() = default;
    virtual void reportAbuseViewControllerIgnoreUser() = 0;
    virtual void reportAbuseViewControllerCancelAnimated(bool animated) = 0;
};

// What the picker hands back: a picture, or the path of a movie file.
struct KLPickedMedia {
    gfx::ImagePtr image;
    std::string moviePath;
    bool fromCamera = false;
};

// Where the picker takes its media from.
enum class KLMediaSource { Camera, PhotoLibrary };

class KLChatScreenServices {
  public:
    virtual ~KLChatScreenServices() = default;

    // The abuse report about `reportee` with the recent messages; null for none.
    virtual std::shared_ptr<ui::ViewController> abuseReportScreen(
        const std::shared_ptr<KLIdentity>& /*reportee*/,
        const std::vector<std::shared_ptr<KLInstantMessage>>& /*recentMessages*/,
        KLChatAbuseReportDelegate& /*delegate*/) {
        return nullptr;
    }
    // The add-contact screen (its own navigation controller) for the contact.
    virtual std::shared_ptr<ui::ViewController> addContactScreen(
        const std::shared_ptr<KLContact>& /*contact*/) {
        return nullptr;
    }
    // Queues the buddy-authorization request.
    virtual void addAuthorizationRequest(const KLInstantMessageAuthorization& /*request*/) {}
    // Calls `remote` from the own identity `local` (raw IDs).
    virtual void makeVoiceCall(const std::string& /*remote*/, const std::string& /*local*/) {}
    virtual void makeVideoCall(const std::string& /*remote*/, const std::string& /*local*/) {}
    virtual bool isCameraAvailable() { return false; }
    // Presents the picker of the source over `presenter`; `done` gets the
    // picked item (or nothing on cancel) once the picker is gone.
    virtual bool presentMediaPicker(KLMediaSource /*source*/, ui::ViewController& /*presenter*/,
                                    std::function<void(const KLPickedMedia*)> /*done*/) {
        return false;
    }
    // Plays the movie file over the screen.
    virtual void playMovie(const std::string& /*path*/, ui::ViewController& /*presenter*/) {}
};

class KLChatScreenLinks {
  public:
    // Not owned; null for none.
    static void setServices(std::weak_ptr<KLChatScreenServices> services);
    // The services given, or a set that answers nothing.
    static std::shared_ptr<KLChatScreenServices> services();
};

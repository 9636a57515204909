#pragma once
// What the messenger backend announces about display images: the names of
// its notifications (object: the identity as a KLIdentity), the user-info
// key of the image that arrived, the image store's types of the user's own
// images with their lifetime, and the object that carries an image in a
// notification's user info.

#include <string>

#include "platform/gfx/Image.h"
#include "platform/os/Object.h"

// Any identity's display image changed.
inline constexpr const char* KLDisplayImageDidChangeNotification =
    "KLDisplayImageDidChangeNotification";
// The user's own avatar, and own custom image, arrived (or are known to be none).
inline constexpr const char* KLBackendIMZelvoAvatarImageNotification =
    "KLBackendIMZelvoAvatarImageNotification";
inline constexpr const char* KLBackendIMZelvoCustomImageNotification =
    "KLBackendIMZelvoCustomImageNotification";
// An identity's stored image was thrown away because the network announced
// a new one (no user info).
inline constexpr const char* KLBackendIMZelvoDisplayImageUpdateNotification =
    "KLBackendIMZelvoDisplayImageUpdateNotification";
// User info: the image (a KLBackendIMZelvoImage), when one arrived.
inline constexpr const char* kKLBackendIMZelvoImageKey = "image";

// Image-store types of the user's own images, and how long they are
// answered from the store: 2 days.
inline constexpr const char* kKLDisplayImageTypeAvatar = "avatar";
inline constexpr const char* kKLDisplayImageTypeCustom = "custom";
inline constexpr const char* kKLDisplayImageTypePrevious = "previous";
inline constexpr double kKLBackendIMZelvoOwnImageExpiration = 172800;
// The display-image client's size code of every download.
inline constexpr int kKLBackendIMZelvoDisplayImageSize = 4;

// An image as a value of a dictionary.
class KLBackendIMZelvoImage : public os::Object {
  public:
    explicit KLBackendIMZelvoImage(gfx::ImagePtr image) : image_(std::move(image)) {}
    const gfx::ImagePtr& image() const { return image_; }
    std::string description() const override { return "<KLBackendIMZelvoImage>"; }

  private:
    gfx::ImagePtr image_;
};

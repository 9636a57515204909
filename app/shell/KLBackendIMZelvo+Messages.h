#pragma once
// What the messenger backend announces about the messages it sends: the
// failure of a send (object: the error, an os::Error; user info {"message":
// the message the user wrote, a KLInstantMessage}), and the error of a
// message that never went out because the session ended first. The message
// errors of the network use the chat controller's domains.

#include <cstdint>

inline constexpr const char* KLBackendIMZelvoSendIMFailureNotification =
    "KLBackendIMZelvoSendIMFailure";
inline constexpr const char* kKLBackendIMZelvoSendIMFailureMessageKey = "message";
// Code of kKLBackendIMZelvoErrorDomain: the session ended before the message was sent.
inline constexpr int64_t kKLBackendIMZelvoErrorNotSignedIn = -1;
// The JPEG quality a photo is uploaded at.
inline constexpr double kKLBackendIMZelvoPhotoQuality = 0.8;

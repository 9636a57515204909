#pragma once
// What the messenger backend accepts of a file transfer: the file types a
// buddy may send (photos, movies, documents, by lower-cased extension), the
// largest file taken in, which offers pass, the relays a download may come
// from, and how a received photo is sized for the conversation. Pure
// functions; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/gfx/Image.h"
#include "platform/os/Value.h"

// The largest incoming file accepted: 50 MiB.
inline constexpr uint64_t kKLBackendIMZelvoMaximumIncomingFileSize = 52428800;
// A received photo larger than this (width times height, in points) is
// scaled to fit kKLBackendIMZelvoReceivedPhotoSide on both sides.
inline constexpr double kKLBackendIMZelvoReceivedPhotoArea = 1048576;
inline constexpr double kKLBackendIMZelvoReceivedPhotoSide = 1024;

class KLBackendIMZelvoTransfers {
  public:
    // "jpeg", "jpg", "gif", "png", "bmp", "tif", "tiff".
    static const std::vector<std::string>& allowedPhotoTransferTypes();
    // "mov", "mp4", "mpv", "3gp".
    static const std::vector<std::string>& allowedMovieTransferTypes();
    // "pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "txt".
    static const std::vector<std::string>& allowedDocumentTransferTypes();

    // The lower-cased text after the last "." of the name's last path
    // component; empty for none.
    static std::string lowercasedExtension(const std::string& name);
    static bool isPhotoType(const std::string& extension);
    // In one of the three lists.
    static bool isAllowedType(const std::string& extension);

    // An offer the user is asked about.
    struct Offer {
        std::string fileName;
        uint64_t fileSize = 0;
        bool isPhoto = false;
    };
    // The offer when it names exactly one file ({"fileName", "fileSize"}) of
    // an allowed type, a name that is one plain file name (no folder, not
    // "." or ".."), and an unsigned size of at most the limit; else none.
    static std::optional<Offer> acceptableOffer(const os::Array& files);

    // Whether a download may come from the relay a notification names: the
    // messenger server, the configured relay host or its address, or a host
    // of the messenger server's domain (ZMService::isAcceptableSessionServer).
    static bool isAcceptableRelayServer(const std::string& relayServer,
                                        const std::string& messengerServer,
                                        const std::string& relayHost,
                                        const std::string& relayAddress);

    // A received photo as the conversation shows it: scaled to fit 1024 by
    // 1024 when its area is above 1,048,576 points, else as it is.
    static gfx::ImagePtr imageForReceivedPhoto(const gfx::ImagePtr& image);
};

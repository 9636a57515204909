/*
 * Decides which file offers from a buddy are put to the user, which relay hosts a download may
 * use, and at what size a received photo is shown. An offer passes through acceptableOffer, which
 * checks the number of files, the size, the name and last the type, where lowercasedExtension
 * feeds the type tests. A failed check gives no offer and no reason, so a malformed offer looks to
 * the caller like a disallowed type. Nothing is kept between calls but the constant type lists,
 * each built at its first use.
 */
#include "app/shell/KLBackendIMZelvo+Transfers.h"

#include <algorithm>

#include "app/model/UIImage+KLAdditions.h"
#include "app/webservices/ZMService.h"

namespace {

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

// ---- what is accepted ----

const std::vector<std::string>& KLBackendIMZelvoTransfers::allowedPhotoTransferTypes() {
    static const std::vector<std::string> types = {"jpeg", "jpg", "gif", "png",
                                                   "bmp",  "tif", "tiff"};
    return types;
}

const std::vector<std::string>& KLBackendIMZelvoTransfers::allowedMovieTransferTypes() {
    static const std::vector<std::string> types = {"mov", "mp4", "mpv", "3gp"};
    return types;
}

const std::vector<std::string>& KLBackendIMZelvoTransfers::allowedDocumentTransferTypes() {
    static const std::vector<std::string> types = {"pdf",  "doc", "docx", "xls",
                                                   "xlsx", "ppt", "pptx", "txt"};
    return types;
}

std::string KLBackendIMZelvoTransfers::lowercasedExtension(const std::string& name) {
    // The folders are cut off first, so that a dot in one of them is not taken for the
    // extension's: "a.b/readme" leaves "readme", which has none.
    const size_t slash = name.find_last_of('/');
    const std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
    const size_t dot = last.find_last_of('.');
    if (dot == std::string::npos) {
        return "";
    }
    std::string extension = last.substr(dot + 1);
    // Only A to Z are mapped, whatever the locale; other bytes, such as those of UTF-8 letters,
    // stay as they are.
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return extension;
}

// The match is exact, so the extension must come lower-cased and without its dot: "jpg" is found,
// "JPG" and ".jpg" are not.
bool KLBackendIMZelvoTransfers::isPhotoType(const std::string& extension) {
    return contains(allowedPhotoTransferTypes(), extension);
}

bool KLBackendIMZelvoTransfers::isAllowedType(const std::string& extension) {
    return isPhotoType(extension) || contains(allowedMovieTransferTypes(), extension) ||
           contains(allowedDocumentTransferTypes(), extension);
}

std::optional<KLBackendIMZelvoTransfers::Offer> KLBackendIMZelvoTransfers::acceptableOffer(
    const os::Array& files) {
    // An Offer has room for one name and one size, and front() below needs a non-empty array.
    if (files.size() != 1) {
        return std::nullopt;
    }
    const os::Dictionary* file = files.front().getDictionary();
    const os::Value* name = file ? file->get(ZMServiceFileInfoNameKey) : nullptr;
    const os::Value* size = file ? file->get(ZMServiceFileInfoSizeKey) : nullptr;
    const std::string* fileName = name ? name->getString() : nullptr;
    const std::optional<int64_t> fileSize =
        size && size->isInteger() ? size->getInteger() : std::nullopt;
    // Both ends of the range pass: 0 and 52428800 are accepted, 52428801 is not.
    if (!fileName || !fileSize || *fileSize < 0 ||
        uint64_t(*fileSize) > kKLBackendIMZelvoMaximumIncomingFileSize) {
        return std::nullopt;
    }
    // The name is shown and kept as the document's name: one plain file
    // name, never a path.
    if (fileName->empty() || *fileName == "." || *fileName == ".." ||
        fileName->find_first_of(std::string("/\\\0", 3)) != std::string::npos) {
        // The length of 3 keeps the NUL byte in the searched set; without it the string would end
        // before that byte.
        return std::nullopt;
    }
    // A name without a dot gives an empty extension, which is in none of the lists and so is
    // refused.
    const std::string extension = lowercasedExtension(*fileName);
    if (!isAllowedType(extension)) {
        return std::nullopt;
    }
    return Offer{*fileName, uint64_t(*fileSize), isPhotoType(extension)};
}

bool KLBackendIMZelvoTransfers::isAcceptableRelayServer(const std::string& relayServer,
                                                        const std::string& messengerServer,
                                                        const std::string& relayHost,
                                                        const std::string& relayAddress) {
    // Tested first, because an empty relay would equal a configured host or address that is itself
    // empty.
    if (relayServer.empty()) {
        return false;
    }
    if (relayServer == messengerServer || relayServer == relayHost || relayServer == relayAddress) {
        return true;
    }
    return !messengerServer.empty() &&
           ZMService::isAcceptableSessionServer(messengerServer, relayServer);
}

gfx::ImagePtr KLBackendIMZelvoTransfers::imageForReceivedPhoto(const gfx::ImagePtr& image) {
    if (!image) {
        return nullptr;
    }
    const gfx::Size size = image->size();
    // The area decides, not the sides: 2048 by 512 is exactly 1048576 and stays as it is, while
    // 1200 by 1000 is 1200000 and is scaled.
    if (size.width * size.height <= kKLBackendIMZelvoReceivedPhotoArea) {
        return image;
    }
    return UIImageKLAdditions::imageScaledToMaximumSize(
        *image, {kKLBackendIMZelvoReceivedPhotoSide, kKLBackendIMZelvoReceivedPhotoSide});
}

#pragma once
// ui::ImagePickerController: the platform's picker of photos and movies,
// in the phone's style: a navigation screen titled "Photos" with a Cancel
// button and a grid of square thumbnails, four to a row, of the pictures
// and movies in the user's pictures and videos folders (os::userDirectory
// "PICTURES" and "VIDEOS"; newest first), a movie's tile with a movie
// camera on a band along its bottom (accessibility label "Movie"); an
// empty library says so and where pictures come from. A tap picks the item: a picture
// is read and handed over as an image, a movie as its path. Pictures are
// PNG and JPEG files; movies are files with a movie's extension.
//
// Thumbnails are made on a worker queue of the picker's own and put in on
// the main thread as they come. A movie's thumbnail comes from the maker
// the program installs (its movie decoder's first picture), else the tile
// stays a dark movie tile.
//
// The camera is a source only where the program says that the video
// engine found one (setCameraAvailable); its capture screen is the
// program's too (setCameraScreenMaker). Main thread only, but for the
// thumbnail makers, which run on the worker.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/NavigationController.h"

namespace os {
class OperationQueue;
}

namespace ui {

inline constexpr const char* kImagePickerMediaTypeImage = "public.image";
inline constexpr const char* kImagePickerMediaTypeMovie = "public.movie";

// The platform's numbers.
enum class ImagePickerSourceType { PhotoLibrary = 0, Camera = 1, SavedPhotosAlbum = 2 };

// What was picked.
struct ImagePickerMedia {
    std::string mediaType;  // kImagePickerMediaTypeImage or ...Movie
    ImagePtr originalImage;
    std::string mediaPath;  // a movie's file
};

class ImagePickerController : public NavigationController {
  public:
    // Gets what was picked, or null on Cancel; the picker stays until its
    // presenter dismisses it.
    using FinishHandler = std::function<void(ImagePickerController&, const ImagePickerMedia*)>;
    using ThumbnailMaker = std::function<ImagePtr(const std::string& path, Size size)>;
    // The camera's capture screen; it calls `done` with what it took, or null.
    using CameraScreenMaker = std::function<std::shared_ptr<ViewController>(
        std::function<void(const ImagePickerMedia*)> done)>;

    // The side of a thumbnail and the gap between them, in points.
    static constexpr double kThumbnailSide = 75;
    static constexpr double kThumbnailGap = 4;

    static bool isSourceTypeAvailable(ImagePickerSourceType source);
    static std::vector<std::string> availableMediaTypesForSourceType(ImagePickerSourceType source);
    // Installed by the program.
    static void setMovieThumbnailMaker(ThumbnailMaker maker);
    static void setCameraAvailable(bool available);
    static void setCameraScreenMaker(CameraScreenMaker maker);
    // The folders the library shows (tests, programs); empty goes back to
    // the user's pictures and videos folders.
    static void setLibraryFolders(std::vector<std::string> folders);

    explicit ImagePickerController(
        ImagePickerSourceType source = ImagePickerSourceType::PhotoLibrary);
    ~ImagePickerController() override;

    ImagePickerSourceType sourceType() const { return source_; }
    // What may be picked (both by default).
    void setMediaTypes(std::vector<std::string> types);
    const std::vector<std::string>& mediaTypes() const { return mediaTypes_; }
    // Kept for the caller; this picker offers no cropping.
    void setAllowsEditing(bool allows) { allowsEditing_ = allows; }
    bool allowsEditing() const { return allowsEditing_; }
    void setFinishHandler(FinishHandler handler) { finish_ = std::move(handler); }

    // The files the grid shows, in its order.
    const std::vector<std::string>& itemPaths() const { return items_; }
    // The grid's cell of item `index` (null before the grid is loaded).
    View* cellAtIndex(size_t index) const;
    // Thumbnails put in so far.
    size_t thumbnailsShown() const { return thumbnailsShown_; }
    // Blocks until the worker has made every thumbnail asked for (tests);
    // they are put in on the main loop after.
    void waitForThumbnails();

    void pick(size_t index);
    void cancel();

  private:
    class Grid;
    void listItems();
    void makeThumbnails();
    void done(const ImagePickerMedia* media);

    ImagePickerSourceType source_;
    std::vector<std::string> mediaTypes_;
    bool allowsEditing_ = false;
    FinishHandler finish_;
    std::vector<std::string> items_;
    std::shared_ptr<Grid> grid_;
    std::unique_ptr<os::OperationQueue> worker_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    size_t thumbnailsShown_ = 0;
    bool finished_ = false;
};

}  // namespace ui

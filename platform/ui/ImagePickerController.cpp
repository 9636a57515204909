#include "platform/ui/ImagePickerController.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <mutex>

#include "platform/os/OperationQueue.h"
#include "platform/os/RunLoop.h"
#include "platform/os/UserDirectories.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/ScrollView.h"

namespace ui {

namespace {

constexpr int kPerRow = 4;

struct Installed {
    std::mutex mutex;
    ImagePickerController::ThumbnailMaker movieThumbnails;
    ImagePickerController::CameraScreenMaker cameraScreen;
    bool camera = false;
    std::vector<std::string> folders;
};

Installed& installed() {
    static Installed* i = new Installed();
    return *i;
}

std::string lowerExtension(const std::filesystem::path& p) {
    std::string e = p.extension().string();
    std::transform(e.begin(), e.end(), e.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return e;
}

bool isPicture(const std::string& path) {
    const auto e = lowerExtension(path);
    return e == ".png" || e == ".jpg" || e == ".jpeg";
}

bool isMovie(const std::string& path) {
    static const char* const kMovies[] = {".mov", ".mp4", ".m4v", ".mpv",
                                          ".3gp", ".avi", ".mkv", ".webm"};
    const auto e = lowerExtension(path);
    return std::any_of(std::begin(kMovies), std::end(kMovies),
                       [&](const char* m) { return e == m; });
}

// The image scaled to fill a square of `side` points, cut to it.
ImagePtr squareThumbnail(const ImagePtr& image, double side) {
    if (!image) {
        return nullptr;
    }
    const Size s = image->size();
    if (s.width <= 0 || s.height <= 0) {
        return nullptr;
    }
    const double scale = side / std::min(s.width, s.height);
    auto scaled = image->scaledToSize({std::ceil(s.width * scale), std::ceil(s.height * scale)});
    return scaled;
}

// The strip along the bottom of a movie's tile: a movie camera on a dark
// band, so that a movie reads as one whatever its first picture.
class MovieBadge : public View {
  public:
    static constexpr double kHeight = 16;

    explicit MovieBadge(double width)
        : View(Rect(0, ImagePickerController::kThumbnailSide - kHeight, width, kHeight)) {
        setOpaque(false);
        setUserInteractionEnabled(false);
        setAccessibilityLabel("Movie");
    }
    void drawRect(GraphicsContext& ctx, const Rect&) override {
        ctx.setFillColor(Color::colorWithWhite(0, 0.6));
        ctx.fillRect(bounds());
        ctx.setFillColor(Color::whiteColor());
        // The camera's body, and its lens opening to the right.
        ctx.beginPath();
        ctx.addRoundedRect(Rect(5, 4, 11, 8), 1.5);
        ctx.fillPath();
        ctx.beginPath();
        ctx.moveToPoint(17, 8);
        ctx.addLineToPoint(22, 4.5);
        ctx.addLineToPoint(22, 11.5);
        ctx.closePath();
        ctx.fillPath();
    }
};

// A line of the hint of an empty library, centred in `width`.
std::shared_ptr<Label> hintLine(double y, double width, const std::string& text, const Font& font,
                                int lines) {
    auto hint = std::make_shared<Label>(Rect(20, y, width - 40, font.lineHeight() * lines + 2));
    hint->setText(text);
    hint->setNumberOfLines(lines);
    hint->setTextAlignment(TextAlignment::Center);
    hint->setTextColor(Color::grayColor());
    hint->setFont(font);
    hint->setBackgroundColor(Color::clearColor());
    return hint;
}

}  // namespace

// The grid: square cells in rows of four on a scroll view.
class ImagePickerController::Grid : public ViewController {
  public:
    explicit Grid(ImagePickerController& owner) : owner_(owner) {
        setTitle("Photos");
        std::weak_ptr<bool> alive = owner.alive_;
        navigationItem().setRightBarButtonItem(std::make_shared<BarButtonItem>(
            BarButtonSystemItem::Cancel, [this, alive](BarButtonItem&) {
                if (alive.lock()) {
                    owner_.cancel();
                }
            }));
    }
    void loadView() override {
        auto scroll = std::make_shared<ScrollView>(Rect(0, 0, 320, 416));
        scroll->setBackgroundColor(Color::whiteColor());
        scroll->setAutoresizingMask(ViewAutoresizingFlexibleWidth | ViewAutoresizingFlexibleHeight);
        const double step = kThumbnailSide + kThumbnailGap;
        const auto& items = owner_.items_;
        cells_.clear();
        for (size_t i = 0; i < items.size(); ++i) {
            const double x = kThumbnailGap + static_cast<double>(i % kPerRow) * step;
            const double y = kThumbnailGap + static_cast<double>(i / kPerRow) * step;
            auto cell = Button::buttonWithType(ButtonType::Custom);
            cell->setFrame(Rect(x, y, kThumbnailSide, kThumbnailSide));
            cell->setBackgroundColor(isMovie(items[i]) ? Color::colorWithWhite(0.2, 1)
                                                       : Color::colorWithWhite(0.85, 1));
            cell->setClipsToBounds(true);
            cell->setAccessibilityLabel(std::filesystem::path(items[i]).filename().string());
            std::weak_ptr<bool> alive = owner_.alive_;
            cell->addAction(
                [this, alive, i](Control&, const Event*) {
                    if (alive.lock()) {
                        owner_.pick(i);
                    }
                },
                ControlEventTouchUpInside);
            if (isMovie(items[i])) {
                cell->addSubview(std::make_shared<MovieBadge>(kThumbnailSide));
            }
            scroll->addSubview(cell);
            cells_.push_back(cell);
        }
        if (items.empty()) {
            const double width = scroll->bounds().width();
            scroll->addSubview(
                hintLine(150, width, "No Photos or Videos", Font::boldSystemFontOfSize(20), 1));
            scroll->addSubview(hintLine(
                180, width, "Pictures and movies in your Pictures and Videos folders show here.",
                Font::systemFontOfSize(15), 2));
        }
        const size_t rows = (items.size() + kPerRow - 1) / kPerRow;
        scroll->setContentSize({320, kThumbnailGap + static_cast<double>(rows) * step});
        setView(scroll);
    }
    Button* cell(size_t index) const {
        return index < cells_.size() ? cells_[index].get() : nullptr;
    }

  private:
    ImagePickerController& owner_;
    std::vector<std::shared_ptr<Button>> cells_;
};

bool ImagePickerController::isSourceTypeAvailable(ImagePickerSourceType source) {
    if (source == ImagePickerSourceType::Camera) {
        std::lock_guard<std::mutex> lock(installed().mutex);
        return installed().camera && installed().cameraScreen;
    }
    return true;
}

std::vector<std::string> ImagePickerController::availableMediaTypesForSourceType(
    ImagePickerSourceType source) {
    if (!isSourceTypeAvailable(source)) {
        return {};
    }
    return {kImagePickerMediaTypeImage, kImagePickerMediaTypeMovie};
}

void ImagePickerController::setMovieThumbnailMaker(ThumbnailMaker maker) {
    std::lock_guard<std::mutex> lock(installed().mutex);
    installed().movieThumbnails = std::move(maker);
}

void ImagePickerController::setCameraAvailable(bool available) {
    std::lock_guard<std::mutex> lock(installed().mutex);
    installed().camera = available;
}

void ImagePickerController::setCameraScreenMaker(CameraScreenMaker maker) {
    std::lock_guard<std::mutex> lock(installed().mutex);
    installed().cameraScreen = std::move(maker);
}

void ImagePickerController::setLibraryFolders(std::vector<std::string> folders) {
    std::lock_guard<std::mutex> lock(installed().mutex);
    installed().folders = std::move(folders);
}

ImagePickerController::ImagePickerController(ImagePickerSourceType source)
    : source_(source),
      mediaTypes_{kImagePickerMediaTypeImage, kImagePickerMediaTypeMovie},
      worker_(std::make_unique<os::OperationQueue>("ImagePickerThumbnails")) {
    worker_->setMaxConcurrentOperationCount(1);
    if (source_ == ImagePickerSourceType::Camera) {
        CameraScreenMaker maker;
        {
            std::lock_guard<std::mutex> lock(installed().mutex);
            maker = installed().cameraScreen;
        }
        std::weak_ptr<bool> alive = alive_;
        auto screen = maker ? maker([this, alive](const ImagePickerMedia* media) {
            if (alive.lock()) {
                done(media);
            }
        })
                            : nullptr;
        if (screen) {
            pushViewController(screen, false);
            return;
        }
    }
    listItems();
    grid_ = std::make_shared<Grid>(*this);
    pushViewController(grid_, false);
    makeThumbnails();
}

ImagePickerController::~ImagePickerController() {
    *alive_ = false;
    alive_.reset();
    worker_->cancelAllOperations();
    worker_.reset();  // waits for the thumbnail being made
}

void ImagePickerController::setMediaTypes(std::vector<std::string> types) {
    mediaTypes_ = std::move(types);
}

void ImagePickerController::listItems() {
    std::vector<std::string> folders;
    {
        std::lock_guard<std::mutex> lock(installed().mutex);
        folders = installed().folders;
    }
    if (folders.empty()) {
        folders = {os::userDirectory("PICTURES"), os::userDirectory("VIDEOS")};
    }
    std::vector<std::pair<std::filesystem::file_time_type, std::string>> found;
    for (const auto& folder : folders) {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
            const std::string path = entry.path().string();
            if (!entry.is_regular_file(ec) || (!isPicture(path) && !isMovie(path))) {
                continue;
            }
            if (std::none_of(found.begin(), found.end(),
                             [&](const auto& f) { return f.second == path; })) {
                found.emplace_back(entry.last_write_time(ec), path);
            }
        }
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    items_.clear();
    for (auto& [when, path] : found) {
        items_.push_back(std::move(path));
    }
}

void ImagePickerController::makeThumbnails() {
    ThumbnailMaker movies;
    {
        std::lock_guard<std::mutex> lock(installed().mutex);
        movies = installed().movieThumbnails;
    }
    std::weak_ptr<bool> alive = alive_;
    const Size side{kThumbnailSide, kThumbnailSide};
    for (size_t i = 0; i < items_.size(); ++i) {
        const std::string path = items_[i];
        if (isMovie(path) && !movies) {
            continue;
        }
        worker_->addOperation([this, alive, path, i, movies, side] {
            ImagePtr thumb =
                isMovie(path) ? squareThumbnail(movies(path, side), side.width)
                              : squareThumbnail(Image::imageWithContentsOfFile(path), side.width);
            if (!thumb) {
                return;
            }
            os::RunLoop::main().performSoon([this, alive, thumb, i] {
                if (!alive.lock() || !grid_) {
                    return;
                }
                if (Button* cell = grid_->cell(i)) {
                    cell->setImage(thumb, ControlStateNormal);
                    ++thumbnailsShown_;
                }
            });
        });
    }
}

View* ImagePickerController::cellAtIndex(size_t index) const {
    return grid_ ? grid_->cell(index) : nullptr;
}

void ImagePickerController::waitForThumbnails() {
    worker_->waitUntilAllOperationsAreFinished();
}

void ImagePickerController::pick(size_t index) {
    if (index >= items_.size()) {
        return;
    }
    const std::string& path = items_[index];
    const bool movie = isMovie(path);
    const auto wanted = movie ? kImagePickerMediaTypeMovie : kImagePickerMediaTypeImage;
    if (std::find(mediaTypes_.begin(), mediaTypes_.end(), wanted) == mediaTypes_.end()) {
        return;
    }
    ImagePickerMedia media;
    media.mediaType = wanted;
    if (movie) {
        media.mediaPath = path;
    } else {
        media.originalImage = Image::imageWithContentsOfFile(path);
        if (!media.originalImage) {
            return;  // not a picture after all
        }
    }
    done(&media);
}

void ImagePickerController::cancel() {
    done(nullptr);
}

void ImagePickerController::done(const ImagePickerMedia* media) {
    if (finished_) {
        return;
    }
    finished_ = true;
    if (auto f = finish_) {
        f(*this, media);
    }
}

}  // namespace ui

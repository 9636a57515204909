// The picker over a folder of the test's own: two pictures and a movie,
// their thumbnails made off the main thread and put in, and picking each
// through the offscreen host as the user taps; Cancel; no camera unless
// the program has one.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/gfx/ImageContext.h"
#include "platform/os/Files.h"
#include "platform/os/UserDirectories.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/ImagePickerController.h"
#include "platform/ui/NavigationItem.h"
#include "tests/platform/ui/UiFixture.h"
#include "tests/support/ScopedEnvironment.h"

namespace {

using namespace ui;

void writePicture(const std::string& path, Size size, const Color& colour) {
    gfx::ImageContext ic(size);
    ic.context().setFillColor(colour);
    ic.context().fillRect(Rect(Point{}, size));
    ASSERT_TRUE(ic.makeImage()->writePNG(path));
}

class ImagePickerTest : public uitest::UiFixture {
  protected:
    void SetUp() override {
        UiFixture::SetUp();
        namespace fs = std::filesystem;
        pictures = os::joinPath(root, "Pictures");
        videos = os::joinPath(root, "Videos");
        fs::create_directories(pictures);
        fs::create_directories(videos);
        writePicture(os::joinPath(pictures, "beach.png"), {200, 100}, Color::colorWithRed(0, 0, 1));
        std::ofstream(os::joinPath(videos, "clip.mov")) << "a movie";
        std::ofstream(os::joinPath(pictures, "notes.txt")) << "not shown";
        writePicture(os::joinPath(pictures, "dog.png"), {60, 90}, Color::colorWithRed(0, 1, 0));
        // Oldest to newest: the beach, the clip, the dog.
        const auto now = fs::file_time_type::clock::now();
        fs::last_write_time(os::joinPath(pictures, "beach.png"), now - std::chrono::hours(3));
        fs::last_write_time(os::joinPath(videos, "clip.mov"), now - std::chrono::hours(2));
        fs::last_write_time(os::joinPath(pictures, "dog.png"), now - std::chrono::hours(1));
        ImagePickerController::setLibraryFolders({pictures, videos});
        ImagePickerController::setMovieThumbnailMaker([](const std::string&, Size size) {
            gfx::ImageContext ic(size);
            ic.context().setFillColor(Color::colorWithRed(1, 0, 0));
            ic.context().fillRect(Rect(Point{}, size));
            return ic.makeImage();
        });
    }
    void TearDown() override {
        picker.reset();
        ImagePickerController::setLibraryFolders({});
        ImagePickerController::setMovieThumbnailMaker(nullptr);
        ImagePickerController::setCameraAvailable(false);
        ImagePickerController::setCameraScreenMaker(nullptr);
        UiFixture::TearDown();
    }
    // The picker on screen with its thumbnails in.
    void open() {
        picker = std::make_shared<ImagePickerController>();
        picker->setFinishHandler([this](ImagePickerController&, const ImagePickerMedia* media) {
            ++finishes;
            picked = media ? std::optional<ImagePickerMedia>(*media) : std::nullopt;
        });
        showController(picker);
        picker->waitForThumbnails();
        pump();
        host->update();
    }

    std::string pictures;
    std::string videos;
    std::shared_ptr<ImagePickerController> picker;
    std::optional<ImagePickerMedia> picked;
    int finishes = 0;
};

TEST_F(ImagePickerTest, ShowsThePicturesAndMoviesNewestFirstWithTheirThumbnails) {
    open();
    ASSERT_EQ(picker->itemPaths().size(), 3u);
    EXPECT_EQ(std::filesystem::path(picker->itemPaths()[0]).filename(), "dog.png");
    EXPECT_EQ(std::filesystem::path(picker->itemPaths()[1]).filename(), "clip.mov");
    EXPECT_EQ(std::filesystem::path(picker->itemPaths()[2]).filename(), "beach.png");
    EXPECT_EQ(picker->thumbnailsShown(), 3u);
    EXPECT_EQ(picker->topViewController()->title(), "Photos");
    // Four to a row, 75 points square with 4 between.
    ASSERT_NE(picker->cellAtIndex(2), nullptr);
    EXPECT_EQ(picker->cellAtIndex(2)->frame(), Rect(162, 4, 75, 75));
    const auto screen = host->renderScreen();
    const Rect movieCell =
        picker->cellAtIndex(1)->convertRectToView(picker->cellAtIndex(1)->bounds(), nullptr);
    const auto p =
        screen->pixelAt(static_cast<int>(movieCell.midX()), static_cast<int>(movieCell.midY()));
    EXPECT_GT(p.r, 200);  // the movie's thumbnail from the installed maker
    EXPECT_LT(p.g, 50);
}

TEST_F(ImagePickerTest, AMoviesTileCarriesABadgeAndAnEmptyLibrarySaysSo) {
    open();
    const auto screen = host->renderScreen();
    // Near the bottom of each tile: the movie's dark band, the pictures' own colour.
    struct Case {
        size_t index;
        bool movie;
    };
    for (const Case& c : {Case{0, false}, Case{1, true}, Case{2, false}}) {
        View* cell = picker->cellAtIndex(c.index);
        ASSERT_NE(cell, nullptr);
        const bool badged =
            std::any_of(cell->subviews().begin(), cell->subviews().end(),
                        [](const auto& v) { return v->accessibilityLabel() == "Movie"; });
        EXPECT_EQ(badged, c.movie) << c.index;
        const Rect r = cell->convertRectToView(cell->bounds(), nullptr);
        const auto p =
            screen->pixelAt(static_cast<int>(r.minX() + 2), static_cast<int>(r.maxY() - 3));
        EXPECT_EQ(std::max({p.r, p.g, p.b}) < 150, c.movie) << c.index;
    }
    // A tap on the badge still picks the movie.
    ASSERT_TRUE(host->tapView(*picker->cellAtIndex(1)));
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->mediaType, kImagePickerMediaTypeMovie);

    // Nothing in the folders: a hint instead of a blank page.
    const std::string empty = os::joinPath(root, "Empty");
    std::filesystem::create_directories(empty);
    ImagePickerController::setLibraryFolders({empty});
    open();
    EXPECT_TRUE(picker->itemPaths().empty());
    View* hint = host->findViewWithAccessibilityLabel("No Photos or Videos");
    ASSERT_NE(hint, nullptr);
    EXPECT_FALSE(hint->isHidden());
}

TEST_F(ImagePickerTest, TappingAPictureOrAMoviePicksIt) {
    open();
    ASSERT_TRUE(host->tapView(*picker->cellAtIndex(2)));
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->mediaType, kImagePickerMediaTypeImage);
    ASSERT_TRUE(picked->originalImage);
    EXPECT_EQ(picked->originalImage->size(), (Size{200, 100}));
    EXPECT_TRUE(picked->mediaPath.empty());

    open();
    ASSERT_TRUE(host->tapView(*picker->cellAtIndex(1)));
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->mediaType, kImagePickerMediaTypeMovie);
    EXPECT_EQ(picked->mediaPath, os::joinPath(videos, "clip.mov"));
    EXPECT_FALSE(picked->originalImage);

    // Pictures only: a movie is not picked.
    open();
    picker->setMediaTypes({kImagePickerMediaTypeImage});
    ASSERT_TRUE(host->tapView(*picker->cellAtIndex(1)));
    EXPECT_EQ(finishes, 2);
}

TEST_F(ImagePickerTest, CancelGivesNothingOnce) {
    open();
    auto cancel = picker->topViewController()->navigationItem().rightBarButtonItem();
    ASSERT_TRUE(cancel);
    cancel->performAction();
    EXPECT_EQ(finishes, 1);
    EXPECT_FALSE(picked);
    picker->pick(0);  // finished already
    EXPECT_EQ(finishes, 1);
}

TEST_F(ImagePickerTest, TheCameraIsASourceOnlyWhereTheProgramHasOne) {
    EXPECT_TRUE(ImagePickerController::isSourceTypeAvailable(ImagePickerSourceType::PhotoLibrary));
    EXPECT_FALSE(ImagePickerController::isSourceTypeAvailable(ImagePickerSourceType::Camera));
    EXPECT_TRUE(
        ImagePickerController::availableMediaTypesForSourceType(ImagePickerSourceType::Camera)
            .empty());
    std::function<void(const ImagePickerMedia*)> take;
    ImagePickerController::setCameraAvailable(true);
    ImagePickerController::setCameraScreenMaker([&](auto done) {
        take = std::move(done);
        return std::make_shared<ViewController>();
    });
    EXPECT_TRUE(ImagePickerController::isSourceTypeAvailable(ImagePickerSourceType::Camera));
    picker = std::make_shared<ImagePickerController>(ImagePickerSourceType::Camera);
    picker->setFinishHandler([this](ImagePickerController&, const ImagePickerMedia* media) {
        ++finishes;
        picked = media ? std::optional<ImagePickerMedia>(*media) : std::nullopt;
    });
    EXPECT_TRUE(picker->itemPaths().empty());  // the camera's screen, not the library
    ASSERT_TRUE(take);
    ImagePickerMedia shot;
    shot.mediaType = kImagePickerMediaTypeImage;
    take(&shot);
    EXPECT_EQ(finishes, 1);
    ASSERT_TRUE(picked);
}

TEST(UserDirectoriesTest, TheDesktopsFoldersOrTheirDefaults) {
    const std::string config = os::makeTemporaryDirectory("dirs");
    std::ofstream(os::joinPath(config, "user-dirs.dirs"))
        << "# written by the desktop\n"
           "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n"
           "XDG_VIDEOS_DIR=\"/srv/films\"\n"
           "XDG_MUSIC_DIR=\"$HOME/\"\n"
           "XDG_DOCUMENTS_DIR=\"relative/path\"\n";
    testsupport::ScopedEnvironment env{{"HOME", "/home/ann"}, {"XDG_CONFIG_HOME", config.c_str()}};
    EXPECT_EQ(os::userDirectory("PICTURES"), "/home/ann/Bilder");
    EXPECT_EQ(os::userDirectory("VIDEOS"), "/srv/films");
    EXPECT_EQ(os::userDirectory("MUSIC"), "/home/ann/Music");  // disabled: the default
    EXPECT_EQ(os::userDirectory("DOCUMENTS"), "/home/ann/Documents");
    EXPECT_EQ(os::userDirectory("DOWNLOAD"), "/home/ann/Download");
    os::removeTree(config);
}

}  // namespace

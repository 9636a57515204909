// The settings screens' services as the application installs them: the
// picker of pictures for My Status, presented and dismissed before the
// screen hears what was picked.

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "app/main/KLAppSettingsServices.h"
#include "app/settings/KLSettingsScreenLinks.h"
#include "platform/gfx/ImageContext.h"
#include "platform/os/Files.h"
#include "platform/ui/ImagePickerController.h"
#include "tests/platform/ui/UiFixture.h"

namespace {

class KLAppSettingsServicesTest : public uitest::UiFixture {
  protected:
    void SetUp() override {
        UiFixture::SetUp();
        KLAppSettingsServices::install();
        presenter = std::make_shared<ui::ViewController>();
        showController(presenter);
    }
    void TearDown() override {
        presenter.reset();
        KLAppSettingsServices::uninstall();
        ui::ImagePickerController::setLibraryFolders({});
        UiFixture::TearDown();
    }
    std::shared_ptr<ui::ViewController> presenter;
};

TEST_F(KLAppSettingsServicesTest, ThePickerIsDismissedAndThenGivesThePicturePicked) {
    const std::string folder = os::joinPath(root, "Pictures");
    std::filesystem::create_directories(folder);
    gfx::ImageContext ic({40, 30});
    ASSERT_TRUE(ic.makeImage()->writePNG(os::joinPath(folder, "a.png")));
    ui::ImagePickerController::setLibraryFolders({folder});
    auto services = KLSettingsScreenLinks::services();
    EXPECT_FALSE(services->isCameraAvailable());
    EXPECT_FALSE(services->presentImagePicker(*presenter, true, nullptr));

    std::vector<bool> got;  // a picture came
    bool dismissedFirst = false;
    auto picked = [&](gfx::ImagePtr image) {
        got.push_back(image != nullptr && image->pixelWidth() == 40);
        dismissedFirst = presenter->modalViewController() == nullptr;
    };
    ASSERT_TRUE(services->presentImagePicker(*presenter, false, picked));
    auto* picker = dynamic_cast<ui::ImagePickerController*>(presenter->modalViewController());
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->mediaTypes(), std::vector<std::string>{ui::kImagePickerMediaTypeImage});
    EXPECT_TRUE(picker->allowsEditing());
    picker->pick(0);
    pump();
    EXPECT_EQ(got, std::vector<bool>{true});
    EXPECT_TRUE(dismissedFirst);

    ASSERT_TRUE(services->presentImagePicker(*presenter, false, picked));
    dynamic_cast<ui::ImagePickerController*>(presenter->modalViewController())->cancel();
    pump();
    EXPECT_EQ(got, (std::vector<bool>{true, false}));
    EXPECT_EQ(presenter->modalViewController(), nullptr);
}

}  // namespace

// The settings screens' images are in the bundle, each of the size its
// screen lays out or at least as large as its stretch caps need.

#include <gtest/gtest.h>

#include "platform/gfx/Image.h"
#include "tests/support/OsFixture.h"

namespace {

using SettingsImagesTest = testsupport::OsFixture;

TEST_F(SettingsImagesTest, EveryImageTheScreensShowIsInTheBundle) {
    struct Case {
        const char* name;
        gfx::Size size;
    };
    const Case cases[] = {
        // sign-in screen: full-screen pictures, the logo's and title's frames,
        // the backdrop above the buttons, buttons with left caps of 15
        {"sign_in_bg.png", {320, 480}},
        {"Default.png", {320, 480}},
        {"messengerlogo.png", {192, 153}},
        {"zelvo_messenger_title.png", {270, 30}},
        {"sign_in_input.png", {320, 103}},
        {"sign_in_normal.png", {31, 48}},
        {"sign_in_pressed.png", {31, 48}},
        {"create_id_normal.png", {31, 48}},
        {"create_id_pressed.png", {31, 48}},
        {"checkbox.png", {24, 24}},
        {"checkbox_selected.png", {24, 24}},
        // availability bar: caps 50 and 30, the bar 37 high
        {"availability_bar.png", {101, 37}},
        {"availability_bar_status.png", {101, 37}},
        // display-image chooser: the 96-point row drawn from x -1
        {"display_image_top_row_bg.png", {322, 96}},
        {"display_image_selected_checkmark.png", {22, 22}},
        {"options_take_photo_camera.png", {29, 29}},
        {"options_choose_photo.png", {29, 29}},
        // settings tab: tab image, the My Details image button, the footer's
        // button with a left cap of 13
        {"options-default.png", {30, 30}},
        {"display_image_gradient_back.png", {84, 81}},
        {"display_image_gradient_back_down.png", {84, 81}},
        {"button_gray_light.png", {27, 43}},
        {"button_gray_dark.png", {27, 43}},
    };
    for (const auto& c : cases) {
        auto image = gfx::Image::imageNamed(c.name);
        ASSERT_TRUE(image) << c.name;
        EXPECT_EQ(image->size(), c.size) << c.name;
    }
}

}  // namespace

#include <gtest/gtest.h>

#include "app/contacts/KLContactHeaderView.h"
#include "app/contacts/KLContactHeaderViewController.h"
#include "app/contacts/KLDisplayImageWell.h"
#include "app/model/KLAvailability.h"
#include "app/model/KLIdentityZIM.h"
#include "app/model/KLStatusMessage.h"
#include "app/model/UIImage+KLAdditions.h"
#include "app/model/controllers/KLChatController.h"
#include "platform/gfx/ImageContext.h"
#include "platform/os/Bundle.h"
#include "tests/app/contacts/ContactsFixture.h"

namespace {

using contactstest::ContactsFixture;

class KLContactHeaderTest : public ContactsFixture {};

// A status message whose bubble is `height` points high.
std::shared_ptr<KLStatusMessage> messageOfHeight(KLContactHeaderView& header, double height) {
    std::string text = "x";
    auto message = std::make_shared<KLStatusMessage>(text);
    while (KLStatusMessageView::sizeWithStatusMessage(message.get(), 233).height < height) {
        text += " more words";
        message = std::make_shared<KLStatusMessage>(text);
    }
    return message;
}

TEST_F(KLContactHeaderTest, HeightFollowsTheStatusBubble) {
    KLContactHeaderView header(ui::Rect(0, 0, 320, 10), true);
    header.layoutIfNeeded();
    EXPECT_EQ(header.frame().size.height, 90);
    EXPECT_EQ(header.nameLabel().frame().origin.y, 30);
    EXPECT_EQ(header.availabilityImageView().frame().origin.y, 37);
    EXPECT_EQ(header.availabilityImageView().frame().origin.x, 87);
    EXPECT_EQ(header.nameLabel().frame().origin.x, 105);

    header.setStatusMessage(messageOfHeight(header, 60));
    header.layoutIfNeeded();
    ASSERT_TRUE(header.statusMessageView());
    const double bubble = header.statusMessageView()->frame().size.height;
    EXPECT_GE(bubble, 60);
    EXPECT_EQ(header.frame().size.height, bubble + 52);
    EXPECT_EQ(header.statusMessageView()->frame().origin, (ui::Point{79, 37}));

    // A bubble 20 points high leaves the header at its least height.
    header.setStatusMessage(std::make_shared<KLStatusMessage>("hi"));
    ui::Rect low = header.statusMessageView()->frame();
    low.size.height = 20;
    header.statusMessageView()->setFrame(low);
    header.setNeedsLayout();
    header.layoutIfNeeded();
    EXPECT_EQ(header.frame().size.height, 90);

    KLContactHeaderView bare(ui::Rect(0, 0, 320, 90), false);
    EXPECT_EQ(bare.availabilityImageView().frame().origin.x, 6);
    EXPECT_EQ(bare.nameLabel().frame().origin.x, 24);
}

TEST_F(KLContactHeaderTest, TheNameEndsBeforeTheHeadersEdge) {
    for (const bool image : {true, false}) {
        KLContactHeaderView header(ui::Rect(0, 0, 320, 90), image);
        header.setNameText("Klara Dorn-Oberhauser von Ilsenburg");
        header.layoutIfNeeded();
        EXPECT_LE(header.nameLabel().frame().maxX(), 310)
            << (image ? "beside" : "without") << " the picture";
    }
}

TEST_F(KLContactHeaderTest, WellCropsPicturesByTheirShape) {
    const ui::Rect well(0, 0, 72, 72);
    EXPECT_EQ(KLDisplayImageWell::pictureRect({200, 100}, well), ui::Rect(-36, 0, 144, 72));
    EXPECT_EQ(KLDisplayImageWell::pictureRect({100, 200}, well), ui::Rect(0, 0, 72, 144));
    EXPECT_EQ(KLDisplayImageWell::pictureRect({50, 50}, well), well);

    KLDisplayImageWell image;
    EXPECT_EQ(image.currentBackgroundImage()->size(), (gfx::Size{72, 72}));
    image.setShowsAsEditable(true);
    EXPECT_EQ(image.titleForState(ui::ControlStateNormal), os::localized("Edit"));
    image.setShowsAsEditable(false);
    EXPECT_EQ(image.titleForState(ui::ControlStateNormal), "");
    image.setStyle(KLDisplayImageWell::kStylePicker);
    EXPECT_EQ(image.currentBackgroundImage()->size(), (gfx::Size{56, 56}));
    // Setting an equal value renders nothing new.
    const auto rendered = image.currentBackgroundImage();
    image.setStyle(KLDisplayImageWell::kStylePicker);
    EXPECT_EQ(image.currentBackgroundImage(), rendered);
    image.setShowsAsSelected(true);
    EXPECT_NE(image.currentBackgroundImage(), rendered);

    // A red landscape picture shows red at the well's centre.
    gfx::ImageContext ic({200, 100}, 1);
    ic.context().setFillColor(gfx::Color::redColor());
    ic.context().fillRect(gfx::Rect(0, 0, 200, 100));
    KLDisplayImageWell red;
    red.setImage(ic.makeImage());
    const auto p = red.currentBackgroundImage()->pixelAt(36, 36);
    EXPECT_GT(p.r, 200);
    EXPECT_LT(p.g, 40);
}

TEST_F(KLContactHeaderTest, ControllerFillsTheHeaderAndFollowsTheContactsImages) {
    auto zim = KLIdentityZIM::identityWithIdentifier("ann");
    auto contact = addPerson("Ann", "Lee", {zim});
    ASSERT_TRUE(contact);
    controller()->setAvailability(kKLAvailabilityBusy, zim);
    controller()->messengerCache()->setStatusMessage(std::optional<std::string>("At lunch"),
                                                     os::Date::now(), zim);
    // The contact's availability is the stored one: the buddy list writes it later.
    advance(std::chrono::seconds(2));
    ASSERT_TRUE(pumpUntil([&] { return !controller()->messengerCache()->hasPendingWrites(); }));

    KLContactHeaderViewController header;
    header.setCurrentContact(contact);
    auto* view = header.headerView();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->nameText(), "Ann Lee");
    EXPECT_EQ(view->availability(), kKLAvailabilityBusy);
    ASSERT_TRUE(view->statusMessage());
    EXPECT_EQ(view->statusMessage()->text(), "At lunch");
    ASSERT_TRUE(header.contactImageView());
    EXPECT_EQ(header.contactImageView()->frame(), ui::Rect(6, 10, 72, 72));
    header.setImageShowsEditable(false);
    EXPECT_FALSE(header.contactImageView()->isEnabled());

    // The same contact again refreshes nothing.
    view->setNameText("changed");
    header.setCurrentContact(contact);
    EXPECT_EQ(view->nameText(), "changed");

    gfx::ImageContext ic({10, 10}, 1);
    const auto picture = ic.makeImage();
    auto post = [&](const std::shared_ptr<KLIdentity>& identity) {
        os::Dictionary info;
        info.set(kKLDisplayImageUserInfoImageKey,
                 os::Value(std::make_shared<KLImageObject>(picture)));
        os::NotificationCenter::defaultCenter().post(KLDisplayImageDidChangeNotification, identity,
                                                     info);
    };
    post(KLIdentityZIM::identityWithIdentifier("someone-else"));
    EXPECT_NE(header.contactImageView()->image(), picture);
    post(KLIdentityZIM::identityWithIdentifier("ann"));
    EXPECT_EQ(header.contactImageView()->image(), picture);
}

TEST_F(KLContactHeaderTest, TheUsersOwnHeaderShowsTheOwnAvailability) {
    auto me = KLIdentityZIM::identityWithIdentifier("bob");
    services->me = me;
    auto contact = addPerson("Bob", nullptr, {me});
    controller()->setAvailability(kKLAvailabilityBusy, me);
    KLContactHeaderViewController header;
    header.setCurrentContact(contact);
    // Not connected: the user is offline, whatever the cache says.
    EXPECT_EQ(header.headerView()->availability(), kKLChatAvailabilityOffline);
}

TEST_F(KLContactHeaderTest, TheStatusBubbleIsLightBlueUnderItsText) {
    KLStatusMessageView bubble(ui::Rect(0, 0, 233, 0));
    bubble.setStatusMessage(std::make_shared<KLStatusMessage>("Out for lunch"));
    gfx::ImageContext ic(bubble.bounds().size, 1);
    bubble.drawRect(ic.context(), bubble.bounds());
    const auto image = ic.makeImage();
    // Far right of the text, halfway down: the bubble's fill, not its mask's black.
    const auto p = image->pixelAt(image->pixelWidth() - 30, image->pixelHeight() / 2);
    EXPECT_GT(p.a, 200);
    EXPECT_GT(p.b, 230);
    EXPECT_GT(p.r, 150);
    EXPECT_GT(p.b, p.r);
}

}  // namespace

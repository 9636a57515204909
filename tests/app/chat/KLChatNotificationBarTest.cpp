/*
 * Checks the strip that announces unread messages, first alone and then as its controller shows
 * it. Alone, the bar builds its line from a count, a contact and a message, sizes its badge to the
 * count and follows the status bar's orientation. With the controller, a posted summary is what
 * brings the bar into the chat screen's view, and a tap on it posts a request whose object is the
 * contact, or null when the summary named no chat.
 */
#include <gtest/gtest.h>

#include "app/chat/KLChatNotificationBar.h"
#include "app/chat/KLChatNotificationBarController.h"
#include "app/model/KLContact.h"
#include "app/model/controllers/KLChatController.h"
#include "app/model/controllers/KLContactController.h"
#include "platform/ui/Application.h"
#include "tests/app/chat/ChatFixture.h"

namespace {

using chattest::ChatFixture;

// Both the controller's screen and its delegate. The test makes no other link than
// setChatViewController, so the call below has to arrive by way of the screen.
class Screen : public ui::ViewController, public KLChatNotificationBarDelegate {
  public:
    void willDisplayNotificationBar(KLChatNotificationBar& bar) override { shown = &bar; }
    KLChatNotificationBar* shown = nullptr;
};

class NotificationBarTest : public ChatFixture {
  protected:
    void postSummary(int count, const std::shared_ptr<KLChat>& chat) {
        os::Dictionary info;
        info.set(kKLChatUnreadSummaryCountKey, count);
        // Without a chat both keys are left out, not set to null. This is the form of a summary
        // that covers several chats.
        if (chat) {
            info.set(kKLChatUnreadSummaryChatKey, chat);
            info.set(kKLChatUnreadSummaryMessageKey, chat->lastIncomingMessage());
        }
        os::NotificationCenter::defaultCenter().post(KLChatUnreadMessageSummaryNotification,
                                                     nullptr, std::move(info));
    }
};

// The line leaves the number out and only chooses singular or plural. The jolt wording needs a
// count of 1: three messages ending in "<ding>" are still "new messages".
TEST_F(NotificationBarTest, TheLineNamesTheCountTheSenderAndJolts) {
    auto contact = KLContactController::sharedController()->contactWithIdentity(ann);
    const std::string name = contact->displayName();
    struct Case {
        int count;
        bool withContact;
        const char* text;
        std::string line;
    };
    const Case cases[] = {
        {1, false, "hi", " new message."},
        {1, true, "<ding>", " new jolt! from " + name + "."},
        {1, true, "hi", " new message from " + name + "."},
        {3, false, "hi", " new messages."},
        {3, true, "<ding>", " new messages from " + name + "."},
    };
    for (const Case& c : cases) {
        // A new bar for each row, so that no contact or message carries over from the row before.
        KLChatNotificationBar bar;
        bar.setInstantMessage(message(c.text, false));
        bar.setContact(c.withContact ? contact : nullptr);
        bar.setUnreadMessagesCount(c.count);
        EXPECT_EQ(bar.messageString(), c.line) << c.count << c.text;
    }
}

TEST_F(NotificationBarTest, TheBadgeWidensOnlyForLongerCounts) {
    KLChatNotificationBar bar;
    bar.sizeToFit();
    double x = 0;
    // The smallest and the largest one-digit count must give the same 20 by 20 badge and the same
    // x, which comes back through the pointer.
    for (int count : {1, 9}) {
        bar.setUnreadMessagesCount(count);
        EXPECT_EQ(bar.badgeRect(&x), ui::Rect(10, 5, 20, 20)) << count;
        EXPECT_EQ(x, 17);
    }
    bar.setUnreadMessagesCount(1234);
    EXPECT_GT(bar.badgeRect(&x).width(), 20);
    // The wider badge moves x left by 2, from 17 to 15.
    EXPECT_EQ(x, 15);
}

TEST_F(NotificationBarTest, ASummarySlidesTheBarInAndATapAsksForTheChat) {
    auto screen = std::make_shared<Screen>();
    showController(screen);
    KLChatNotificationBarController controller;
    controller.setChatViewController(screen.get());
    // The bar is made on demand: creating the controller and giving it a screen does not make one.
    EXPECT_FALSE(controller.hasNotificationBar());

    auto chat = chatWith({message("hello from ann", false)});
    postSummary(1, chat);
    ASSERT_TRUE(controller.hasNotificationBar());
    KLChatNotificationBar& bar = controller.notificationBar();
    EXPECT_EQ(screen->shown, &bar);
    EXPECT_EQ(bar.superview(), screen->view().get());
    // The resting place after the slide, at the top edge of the screen's view.
    EXPECT_EQ(bar.frame().y(), 0);
    EXPECT_EQ(bar.frame().width(), 320);
    EXPECT_EQ(bar.frame().height(), bar.backgroundImage()->size().height);
    EXPECT_NE(bar.messageString().find("from"), std::string::npos);

    std::vector<std::shared_ptr<const void>> requests;
    auto token = os::NotificationCenter::defaultCenter().addObserver(
        KLChatRequestNotification, nullptr,
        [&](const os::Notification& n) { requests.push_back(n.object); });
    host->update();
    ASSERT_TRUE(host->tapView(bar));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], bar.contact());

    // Several chats: the same bar, no contact; a tap goes to the chats list.
    postSummary(3, nullptr);
    // Compares addresses: a second summary must update the bar already shown and not put another
    // over it.
    EXPECT_EQ(&controller.notificationBar(), &bar);
    EXPECT_EQ(bar.unreadMessagesCount(), 3);
    EXPECT_EQ(bar.messageString(), " new messages.");
    ASSERT_TRUE(host->tapView(bar));
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1], nullptr);
}

TEST_F(NotificationBarTest, RotatingResizesTheBar) {
    KLChatNotificationBar bar;
    bar.sizeToFit();
    const ui::ImagePtr portrait = bar.backgroundImage();
    // The bar is in no view here, so the change of orientation alone must resize it.
    ui::Application::sharedApplication().setStatusBarOrientation(
        ui::InterfaceOrientation::LandscapeRight);
    EXPECT_EQ(bar.frame().width(), 480);
    EXPECT_NE(bar.backgroundImage(), portrait);
    EXPECT_EQ(bar.frame().height(), bar.backgroundImage()->size().height);
    // Puts the shared application back to portrait for later tests, and checks the way back as
    // well.
    ui::Application::sharedApplication().setStatusBarOrientation(
        ui::InterfaceOrientation::Portrait);
    EXPECT_EQ(bar.frame().width(), 320);
}

}  // namespace

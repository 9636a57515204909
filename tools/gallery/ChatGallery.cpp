// The gallery's entries of the chat screens: a conversation (bubbles of
// both sides, emoticons, a link, a photo, a document on offer, a jolt, the
// status message and a failed message) above the input bar; the input bar
// counting a text message down; the notification bar over a conversation;
// the photo and document viewers; the conversation screen itself with its
// insert keyboard; the chats list; and the new-message recipient picker.
// The screens are filled with sample people and messages made here;
// nothing is read from or written to the stores.

#include <memory>

#include "app/chat/KLAddChatViewController.h"
#include "app/chat/KLChatDocViewController.h"
#include "app/chat/KLChatInputBar.h"
#include "app/chat/KLChatMediaPlayerViewController.h"
#include "app/chat/KLChatNotificationBar.h"
#include "app/chat/KLChatView.h"
#include "app/chat/KLChatViewController.h"
#include "app/chat/KLChatsTableViewController.h"
#include "app/chat/KLKeyboardInsertion.h"
#include "app/contacts/KLViewFrames.h"
#include "app/model/KLChat.h"
#include "app/model/KLContact.h"
#include "app/model/KLIdentityContact.h"
#include "app/model/KLIdentityZIM.h"
#include "app/model/KLInstantMessagePhoto.h"
#include "app/model/KLStatusMessage.h"
#include "app/model/controllers/KLChatController.h"
#include "app/shell/UIColor+KLAdditions.h"
#include "platform/gfx/ImageContext.h"
#include "platform/gfx/Text.h"
#include "platform/os/Bundle.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"
#include "tools/gallery/GalleryEntries.h"

namespace gallery {

namespace {

// A round-cornered picture with a letter, standing in for a display image.
ui::ImagePtr portrait(const ui::Color& colour, const std::string& letter) {
    // Drawn at the main screen's scale, so the 36-point picture has as many pixels as the screen
    // shows.
    gfx::ImageContext ic({36, 36}, ui::Screen::mainScreen().scale());
    auto& ctx = ic.context();
    ctx.setFillColor(colour);
    ctx.fillRect(ui::Rect(0, 0, 36, 36));
    ctx.setFillColor(ui::Color::whiteColor());
    const ui::Font font = ui::Font::boldSystemFontOfSize(20);
    // The letter is measured first so that it can be centred: one 14 wide and 24 high is drawn at
    // (11, 6).
    const ui::Size size = gfx::sizeWithFont(letter, font);
    gfx::drawAtPoint(ctx, letter, {(36 - size.width) / 2, (36 - size.height) / 2}, font);
    return ic.makeImage();
}

// A landscape of sky, hills and sun, standing in for a photo.
ui::ImagePtr landscapePhoto() {
    gfx::ImageContext ic({240, 160}, ui::Screen::mainScreen().scale());
    auto& ctx = ic.context();
    ctx.drawLinearGradient(gfx::Gradient({ui::Color::colorWithRed(0.35, 0.6, 0.95),
                                          ui::Color::colorWithRed(0.8, 0.9, 1)}),
                           {0, 0}, {0, 110});
    // Sky, sun and hills are painted back to front, so a later shape covers an earlier one where
    // they meet.
    ctx.setFillColor(ui::Color::colorWithRed(1, 0.85, 0.3));
    ctx.fillEllipseInRect(ui::Rect(170, 20, 40, 40));
    ctx.setFillColor(ui::Color::colorWithRed(0.25, 0.55, 0.3));
    ctx.beginPath();
    // The outline starts in the lower left corner, follows one curve to the right edge at y 90 and
    // drops to the lower right corner; closing the path draws the bottom edge.
    ctx.moveToPoint(0, 160);
    ctx.addCurveToPoint(60, 60, 120, 150, 240, 90);
    ctx.addLineToPoint(240, 160);
    ctx.closePath();
    ctx.fillPath();
    return ic.makeImage();
}

// The two sides of a sample conversation. Chats, portraits and messages must take their identities
// from the same instance, since messages and portraits are matched through `ann` and `me`.
struct People {
    std::shared_ptr<KLIdentity> ann = KLIdentityZIM::identityWithIdentifier("ann.lee");
    std::shared_ptr<KLIdentity> me = KLIdentityZIM::identityWithIdentifier("bob");
    std::shared_ptr<KLContact> contact;

    // The contact has an identity of its own, and Ann's messenger identity is joined to it through
    // the details. `ann` is already set here, as members are initialised before the constructor's
    // body runs.
    People() {
        contact = std::make_shared<KLContact>(std::make_shared<KLIdentityContact>());
        os::Dictionary details;
        details.set(kKLContactInfoDisplayName, "Ann Lee");
        details.set(kKLContactInfoOtherIdentities, KLContact::valueForIdentities({ann}));
        contact->setDetails(std::move(details));
    }

    // Makes a message dated `minutes` after a point one hour ago: 0 is an hour old, 27 is 33
    // minutes old, and -300 is six hours old. Values above 60 would lie in the future. `own`
    // decides who is sender and who receiver.
    std::shared_ptr<KLInstantMessage> say(const std::string& text, bool own, double minutes) {
        auto m = std::make_shared<KLInstantMessage>(text, own ? me : ann, own ? ann : me, own);
        m->setDate(os::Date::now().addingTimeInterval(-3600 + minutes * 60));
        // Parsing happens before the message reaches a chat or a view. Messages built without this
        // function, such as the photo and the document, have to make the same call themselves.
        KLChatController::interrogateInstantMessageForParsedContent(*m);
        return m;
    }
};

// A conversation screen of the gallery: the conversation view above the
// input bar, filled by `fill`.
class ConversationScreen : public ui::ViewController {
  public:
    using Fill = std::function<void(ConversationScreen&)>;
    // The fill is only stored here. It needs the conversation view and the input bar, which do not
    // exist before loadView.
    ConversationScreen(std::string title, Fill fill) : fill_(std::move(fill)) {
        setTitle(std::move(title));
    }

    // Builds the view from back to front and runs the fill last, when the chat, the portraits and
    // the input bar are ready for it.
    void loadView() override {
        auto v = std::make_shared<ui::View>(KLNavBarViewFrame());
        v->setBackgroundColor(UIColorKLAdditions::windowBackgroundColor());
        // The view is set before the fill runs, because a fill may ask for view(), as
        // fillNotificationBar does.
        setView(v);
        // The bar takes its default height from the bottom and the conversation gets the rest.
        // With a view 416 high and a bar of 40, the conversation is 376 high and the bar starts at
        // 376.
        const double barHeight = KLChatInputBar::defaultHeight();
        const ui::Rect b = v->bounds();
        chatView = std::make_shared<KLChatView>(ui::Rect(0, 0, b.width(), b.height() - barHeight));
        // No message has been laid out yet, so the last envelope starts at the top with the full
        // width and no height.
        chatView->setLastEnvelopeRect(ui::Rect(0, 0, b.width(), 0));
        // The portraits are put into the icon cache before the fill adds messages, under the same
        // identities those messages carry.
        chatView->iconCache()[people.ann] = portrait(ui::Color::colorWithRed(0.85, 0.4, 0.35), "A");
        chatView->iconCache()[people.me] = portrait(ui::Color::colorWithRed(0.3, 0.45, 0.8), "B");
        chatView->setChat(KLChat::chatAsIdentity(people.me, people.contact));
        v->addSubview(chatView);
        inputBar = std::make_shared<KLChatInputBar>(
            ui::Rect(0, b.height() - barHeight, b.width(), barHeight));
        v->addSubview(inputBar);
        fill_(*this);
    }

    // Adds the message to the chat and the view.
    void add(const std::shared_ptr<KLInstantMessage>& m) {
        // The chat and the view are told separately, and a message missing from either would leave
        // the two out of step. Fills should therefore add messages through here.
        chatView->chat()->addInstantMessage(m, false);
        chatView->addInstantMessage(m);
    }

    // Made with the screen, so conversations opened one after another do not share a contact. It
    // is public for the fill functions.
    People people;
    std::shared_ptr<KLChatView> chatView;
    std::shared_ptr<KLChatInputBar> inputBar;

  private:
    Fill fill_;
};

// Adds the messages in the order of their times, at minutes 0, 2, 3, 25, 26 and 27, since they
// reach the view in the order they are added.
void fillConversation(ConversationScreen& s) {
    People& p = s.people;
    s.chatView->addStatusMessage(
        std::make_shared<KLStatusMessage>("Back from the mountains", "https://ann.example/trip"));
    s.add(p.say("Hi there :) how was the trip?", false, 0));
    s.add(p.say("Great! Pictures at www.example.org/trip", true, 2));
    // Built by hand, as People::say makes text messages only. Date and parsing are therefore
    // repeated here, with 180 seconds standing for minute 3. The complete status shows it as a
    // finished transfer.
    auto photo = std::make_shared<KLInstantMessagePhoto>("Image.jpg", 48213, p.me, p.ann, true);
    photo->setStatus(kKLDocumentStatusComplete);
    photo->setDate(os::Date::now().addingTimeInterval(-3600 + 180));
    KLChatController::interrogateInstantMessageForParsedContent(*photo);
    s.add(photo);
    s.add(p.say("<ding>", false, 25));
    // This one comes from Ann and stays in the offered state, so it appears as a document still to
    // be accepted.
    auto plan = std::make_shared<KLInstantMessageDocument>("plan.pdf", 120400, p.ann, p.me, false);
    plan->setStatus(kKLDocumentStatusOffered);
    plan->setDate(os::Date::now().addingTimeInterval(-3600 + 26 * 60));
    KLChatController::interrogateInstantMessageForParsedContent(*plan);
    s.add(plan);
    // Kept in a variable because the same message has to be named again once it is in the view;
    // only then is it marked as failed.
    auto lost = p.say("See you on Friday ;)", true, 27);
    s.add(lost);
    s.chatView->markInstantMessageAsFailed(lost, nullptr);
}

void fillTextMessage(ConversationScreen& s) {
    s.add(s.people.say("Can you text me the address?", false, 0));
    // Both networks are made active before one is selected, and the text comes last, when the bar
    // already stands on SMS. The text has 104 characters, which fits into a single SMS of 160.
    s.inputBar->setActiveNetworks(KLChatInputBar::kNetworkZelvo | KLChatInputBar::kNetworkSMS);
    s.inputBar->setSelectedNetwork(KLChatInputBar::kNetworkSMS);
    s.inputBar->setText(
        "It is 12 Harbour Street, second floor, the blue door next to the bakery. Ring twice, the "
        "bell is broken.");
}

void fillNotificationBar(ConversationScreen& s) {
    s.add(s.people.say("Are you coming tonight?", false, 0));
    auto bar = std::make_shared<KLChatNotificationBar>();
    // Added after the conversation view, so it lies on top of it. The frame set next keeps the
    // bar's own size and moves it to the top left corner.
    s.view()->addSubview(bar);
    bar->setFrame(ui::Rect(0, 0, bar->frame().width(), bar->frame().height()));
    // The bar tells of a contact other than the one whose conversation is open, so a second
    // contact is made for it.
    auto other = std::make_shared<KLContact>(std::make_shared<KLIdentityContact>());
    os::Dictionary details;
    details.set(kKLContactInfoDisplayName, "Carla");
    other->setDetails(std::move(details));
    bar->setContact(other);
    bar->setUnreadMessagesCount(12);
}

// A chat with Ann holding a few messages, the last `unread` of them unread.
std::shared_ptr<KLChat> sampleChat(People& p, uint32_t unread) {
    auto chat = KLChat::chatAsIdentity(p.me, p.contact);
    for (const auto& m : {p.say("Hi there :) how was the trip?", false, 0),
                          p.say("Great! Pictures at www.example.org/trip", true, 2),
                          p.say("Lovely, call me tonight?", false, 40)}) {
        chat->addInstantMessage(m, false);
    }
    // The count is simply set and not worked out from the messages. It comes after them, so it is
    // the value the chat ends up with.
    chat->setNumberOfUnreadMessages(unread);
    return chat;
}

// The conversation screen of a sample chat, its archived messages put in;
// with `keyboard`, once on screen, its insert keyboard up.
void pushConversationScreen(ui::NavigationController& nav, bool animated, bool keyboard) {
    // One set of people serves all openings of this screen and lives until the program ends, so
    // the identities stay the same from one opening to the next.
    static People people;
    auto screen = std::make_shared<KLChatViewController>(sampleChat(people, 0));
    // Asking for the view loads it, and the conversation view used below comes with it.
    screen->view();
    screen->chatView()->iconCache()[people.ann] =
        portrait(ui::Color::colorWithRed(0.85, 0.4, 0.35), "A");
    screen->chatView()->iconCache()[people.me] =
        portrait(ui::Color::colorWithRed(0.3, 0.45, 0.8), "B");
    // The messages are put in after the portraits, so the icons are already cached when the
    // bubbles are made.
    screen->insertChat();
    nav.pushViewController(screen, animated);
    if (keyboard) {
        auto* bar = screen->inputBar();
        bar->setText("Sure");
        // No system keyboard comes up in the gallery, so the bar is told by hand how much room one
        // takes before the insert keyboard is shown in its place.
        bar->setKeyboardRect(ui::Rect(0, 0, 320, 216));
        bar->showInsertionKeyboardWithAnimation(false);
        // The page is told by hand that it has appeared. If the bar holds another kind of
        // keyboard, or no page is current, this step is left out.
        if (auto* insert = dynamic_cast<KLKeyboardInsertion*>(bar->insertKeyboard())) {
            if (auto* page = insert->currentKeyboardModule()) {
                page->viewDidAppear();
            }
        }
    }
}

}  // namespace

std::vector<Entry> chatEntries() {
    // Makes an entry's opener from a title and a fill. Both are captured by value, and the titles
    // are literals that outlive the entries. Each opening builds a new screen.
    auto conversation = [](const char* title, ConversationScreen::Fill fill) {
        return [title, fill](ui::NavigationController& nav, bool animated) {
            nav.pushViewController(std::make_shared<ConversationScreen>(title, fill), animated);
        };
    };
    return {
        {"Conversation", conversation("Ann Lee", fillConversation)},
        {"Text Message", conversation("Ann Lee", fillTextMessage)},
        {"Notification Bar", conversation("Ann Lee", fillNotificationBar)},
        {"Photo Viewer",
         [](ui::NavigationController& nav, bool animated) {
             auto viewer = std::make_shared<KLChatMediaPlayerViewController>();
             viewer->setTitle("Image.jpg");
             viewer->setDisplayedImage(landscapePhoto());
             viewer->setStartPoint({160, 200});
             viewer->setShouldAllowSaving(true);
             nav.pushViewController(viewer, animated);
         }},
        {"Conversation Screen",
         [](ui::NavigationController& nav, bool animated) {
             pushConversationScreen(nav, animated, false);
         }},
        {"Insert Keyboard", [](ui::NavigationController& nav,
                               bool animated) { pushConversationScreen(nav, animated, true); }},
        {"Chats List",
         [](ui::NavigationController& nav, bool animated) {
             static People people;
             auto carla = std::make_shared<KLContact>(std::make_shared<KLIdentityContact>());
             os::Dictionary details;
             details.set(kKLContactInfoDisplayName, "Carla Diaz");
             carla->setDetails(std::move(details));
             auto quiet = KLChat::chatAsIdentity(people.me, carla);
             // At -300 minutes this message is six hours old, while the last one of Ann's chat is
             // 20 minutes old, so the two rows differ clearly in age.
             quiet->addInstantMessage(people.say("<ding>", false, -300), false);
             // The chats are handed to the shared controller before the list screen is made.
             KLChatController::sharedController()->setChats({sampleChat(people, 3), quiet});
             nav.pushViewController(std::make_shared<KLChatsTableViewController>(), animated);
         }},
        {"New Message",
         [](ui::NavigationController& nav, bool animated) {
             auto picker = std::make_shared<KLAddChatViewController>();
             // Loads the view, so that the text field exists when it is filled in below.
             picker->view();
             nav.pushViewController(picker, animated);
             picker->textField()->setText("ann.lee");
             // The change is reported by hand, as though the name had been typed, so that the
             // picker reacts to the text.
             picker->textFieldDidChange();
         }},
        {"Document Viewer",
         [](ui::NavigationController& nav, bool animated) {
             // The bundle's own Info.strings serves as the sample document, so no file has to be
             // written for it.
             const std::string path = os::Bundle::main().pathForResource("Info", "strings");
             nav.pushViewController(std::make_shared<KLChatDocViewController>("Info.strings", path),
                                    animated);
         }},
    };
}

}  // namespace gallery

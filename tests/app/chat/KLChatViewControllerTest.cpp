/*
 * Runs the whole chat screen on a navigation stack, with a backend that records messages instead
 * of sending them. Each test fills the contacts and a chat, opens the screen, moves the test clock
 * until the archived messages are in, and then acts through the host, the input bar or the
 * screen's own methods. Results are read from the recorded messages, the views, the alerts and
 * sheets, and the preferences. Controllers, preferences, the animator and the device are shared
 * objects, so a test that changes their mode or services puts them back. The last tests step
 * animations by hand to look at the screen during and after a turn.
 */
#include <gtest/gtest.h>

#include "app/chat/KLChatNavBarTitleView.h"
#include "app/chat/KLChatViewController.h"
#include "app/chat/KLKeyboardInsertion.h"
#include "app/model/KLAvailability.h"
#include "app/model/KLChat.h"
#include "app/model/KLContact.h"
#include "app/model/KLIdentityIM.h"
#include "app/model/KLIdentityTelephone.h"
#include "app/model/KLInstantMessage.h"
#include "app/model/KLURLsParser.h"
#include "app/model/UIImage+KLAdditions.h"
#include "app/model/controllers/KLChatController.h"
#include "app/model/controllers/KLConnectorSMS.h"
#include "app/model/controllers/KLContactController.h"
#include "app/shell/KLAppPreferences.h"
#include "app/shell/KLBackendIMZelvo.h"
#include "platform/gfx/ImageContext.h"
#include "platform/gfx/Text.h"
#include "platform/ui/Animator.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/LayerTransition.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/Window.h"
#include "tests/app/chat/ChatFixture.h"

namespace {

using chattest::ChatFixture;

// The messenger backend's send path: what the screen sends arrives here.
class RecordingBackend : public KLMessengerBackend {
  public:
    bool isConnected() const override { return true; }
    void sendInstantMessage(const std::shared_ptr<KLInstantMessage>& m) override {
        sent.push_back(m);
    }
    void sendResponse(bool, const std::shared_ptr<KLInstantMessageDocument>&) override {}
    void setPresence(int64_t, const std::string&) override {}
    void signIn() override {}
    // Shared references in the order of sending, so a message can be read even after its screen is
    // gone.
    std::vector<std::shared_ptr<KLInstantMessage>> sent;
};

// Whether the messenger is connected, as the contact controller asks it.
class SettableConnection : public KLMessengerConnectionState {
  public:
    bool isConnected() const override { return connected; }
    // Changing this tells nobody. A test has to post the matching notification itself before the
    // screen can notice.
    bool connected = true;
};

class ChatScreenTest : public ChatFixture {
  protected:
    void SetUp() override {
        ChatFixture::SetUp();
        backend = std::make_shared<RecordingBackend>();
        // The chat controller is shared and outlives the screen, so each test gives it a new
        // backend with an empty list.
        KLChatController::sharedController()->setBackend(backend);
    }
    void TearDown() override {
        // The stack holds the screen too, so both references must go for the screen to be released
        // before the base fixture is taken down.
        nav.reset();
        screen.reset();
        KLChatInputBar::setInsertKeyboardFactory(nullptr);
        ChatFixture::TearDown();
    }
    // The screen of the chat on a navigation stack on screen, its archived
    // messages put in.
    void open(std::shared_ptr<KLChat> chat, int32_t mode = kKLChatDisplayModeOpenTextInput) {
        screen = std::make_shared<KLChatViewController>(std::move(chat), mode);
        nav = std::make_shared<ui::NavigationController>(screen);
        showController(nav);
        // The archived messages go in after a delay and not while the screen is made. Tests that
        // need them assert hasAddedInitialChats.
        advance(std::chrono::milliseconds(250));
        host->update();
    }
    std::vector<std::string> sentTexts() const {
        std::vector<std::string> out;
        for (const auto& m : backend->sent) {
            out.push_back(m->text());
        }
        return out;
    }

    // The title view on the bar, as the screen's update left it.
    KLChatNavBarTitleView* titleView() {
        // The update comes first, since title and frame are brought up to date there. A null
        // result means that there is no top item or that its title view is of another class.
        host->update();
        ui::NavigationItem* top = nav->navigationBar().topItem();
        return top ? dynamic_cast<KLChatNavBarTitleView*>(top->titleView().get()) : nullptr;
    }
    // The first and last columns of the view's drawing that hold ink.
    static std::pair<int, int> inkedColumns(KLChatNavBarTitleView& view) {
        // At scale 1 a pixel column is one point wide, so the columns compare directly with the
        // view's width.
        gfx::ImageContext ic(view.bounds().size, 1);
        view.drawRect(ic.context(), view.bounds());
        const auto image = ic.makeImage();
        // Both stay at -1 when nothing is drawn.
        int first = -1, last = -1;
        for (int x = 0; x < image->pixelWidth(); ++x) {
            for (int y = 0; y < image->pixelHeight(); ++y) {
                // Ignores the faint pixels at the edges of smoothed letters; one solid pixel is
                // enough to count the column.
                if (image->pixelAt(x, y).a > 128) {
                    first = first < 0 ? x : first;
                    last = x;
                    break;
                }
            }
        }
        return {first, last};
    }

    std::shared_ptr<RecordingBackend> backend;
    std::shared_ptr<KLChatViewController> screen;
    std::shared_ptr<ui::NavigationController> nav;
};

TEST_F(ChatScreenTest, TypedTextIsSentTrimmedAndBlankTextIsNot) {
    addContact("Ann Lee", {ann});
    // Received before now (the fixture's messages are dated after the clock's start).
    open(chatWith({message("hello", false, -20000000)}));
    ASSERT_TRUE(screen->hasAddedInitialChats());
    ASSERT_TRUE(screen->inputBar()->becomeFirstResponder());
    host->typeText("   ");
    host->pressReturn();
    // Return on three spaces sends nothing. Whether or not they stay in the entry, the next text
    // has blanks at both ends to trim.
    EXPECT_TRUE(backend->sent.empty());
    host->typeText("  see you at 8\t");
    host->pressReturn();
    EXPECT_EQ(sentTexts(), std::vector<std::string>{"see you at 8"});
    EXPECT_EQ(screen->inputBar()->text(), "");
    // The message is in the conversation below the received one, which is older.
    EXPECT_EQ(screen->chat()->instantMessages().size(), 2u);
    EXPECT_EQ(screen->chatView()->lastMessage()->text(), "see you at 8");
}

TEST_F(ChatScreenTest, AConversationThatFitsAgainOnceTheKeyboardHidesShowsFromItsTop) {
    addContact("Ann Lee", {ann});
    open(chatWith({message("one", false, -40000000), message("two", true, -30000000),
                   message("three", false, -20000000), message("four", true, -10000000)}));
    ASSERT_TRUE(screen->hasAddedInitialChats());
    KLChatView& view = *screen->chatView();
    // Taken once, before the view shrinks: the same content is measured against the view's height
    // with and without the keyboard.
    const double content = view.contentSize().height;
    ASSERT_LE(content, view.bounds().height()) << "the four fit the screen";
    // Stands for a keyboard of 216 points without showing one; the chat view loses that height.
    screen->setMovedUpAmount(216, false);
    host->update();
    ASSERT_GT(content, view.bounds().height()) << "not above the keyboard";
    EXPECT_GT(view.contentOffset().y, 0) << "the last message is shown above the keyboard";
    screen->setMovedUpAmount(0, false);
    host->update();
    // The offset that brought the last message into view must not remain once all four fit again,
    // or the first would be hidden above the edge.
    EXPECT_EQ(view.contentOffset().y, 0) << "the first bubble stays under the bar";
}

TEST_F(ChatScreenTest, OnlyLinksTheUserSendsAreRemembered) {
    addContact("Ann Lee", {ann});
    open(chatWith({message("look at http://stranger.example/x", false)}));
    auto& urls = KLURLsParser::sharedParser();
    const auto before = urls.storedURLStrings();
    screen->inputBar()->setText("mine: https://www.example.org/trip");
    // Calls the delegate method directly, with the same effect as an accepted Return.
    screen->performSend(*screen->inputBar());
    const auto after = urls.storedURLStrings();
    ASSERT_FALSE(after.empty());
    // The newest link comes first.
    EXPECT_EQ(after.front(), "https://www.example.org/trip");
    // The whole list is searched, because a link from the received message could be stored further
    // down than the first place.
    for (const auto& url : after) {
        EXPECT_EQ(url.find("stranger"), std::string::npos) << url;
    }
}

TEST_F(ChatScreenTest, TheNetworkSelectorFollowsTheContactsAccountsAndTheChat) {
    auto mobile = KLIdentityTelephone::identityWithIdentifier("555 0134");
    // The label marks the number as a mobile one. With it the bar is expected to offer both
    // networks, while the selection stays on the messenger.
    mobile->setLabel(kKLIdentityLabelMobile);
    addContact("Ann Lee", {ann, mobile});
    open(chatWith({}));
    auto* bar = screen->inputBar();
    EXPECT_EQ(bar->activeNetworks(), KLChatInputBar::kNetworkZelvo | KLChatInputBar::kNetworkSMS);
    EXPECT_EQ(bar->remoteNetwork(), KLChatInputBar::kNetworkZelvo);
    EXPECT_EQ(bar->selectedNetwork(), KLChatInputBar::kNetworkZelvo);
    // A conversation that came in as a text message answers by text message.
    auto text = std::make_shared<KLInstantMessage>("txt?", mobile, me, false);
    // The sender of this message is the telephone identity and not the messenger one, which makes
    // it a text message. The selector is then set up again to take it into account.
    screen->chat()->setLastIncomingMessage(text);
    screen->setupNetworkSelector();
    EXPECT_EQ(bar->selectedNetwork(), KLChatInputBar::kNetworkSMS);
}

// The first shake sends. The one 10 seconds later is held back with a warning, and a third at the
// same moment is held back in silence. Another 21 seconds make 31 since the first, so the fourth
// sends again.
TEST_F(ChatScreenTest, AJoltAtMostEvery30SecondsAndTheWarningOnce) {
    addContact("Ann Lee", {ann});
    KLAppPreferences::sharedPreferences()->setShakeToJolt(true);
    open(chatWith({message("hi", false)}));
    const ui::Event shake(ui::EventType::Motion, ui::EventSubtype::MotionShake, 0);
    screen->motionEnded(ui::EventSubtype::MotionShake, shake);
    advance(std::chrono::seconds(10));
    screen->motionEnded(ui::EventSubtype::MotionShake, shake);
    EXPECT_EQ(sentTexts(), std::vector<std::string>{"<ding>"});
    ASSERT_TRUE(screen->alertView());
    EXPECT_EQ(screen->alertView()->title(), "JOLT Rate Limit Reached");
    // The address identifies this alert, so a replacement with the same title would still be
    // noticed.
    const auto* warning = screen->alertView().get();
    screen->motionEnded(ui::EventSubtype::MotionShake, shake);
    EXPECT_EQ(screen->alertView().get(), warning);  // no second warning
    advance(std::chrono::seconds(21));
    screen->motionEnded(ui::EventSubtype::MotionShake, shake);
    EXPECT_EQ(sentTexts(), (std::vector<std::string>{"<ding>", "<ding>"}));
}

// The shake reaches the screen as the window delivers it: to its first
// responder, the text being typed or, with the keyboard down, the screen.
TEST_F(ChatScreenTest, TheShakeJoltsWithTheKeyboardUpOrDown) {
    addContact("Ann Lee", {ann});
    KLAppPreferences::sharedPreferences()->setShakeToJolt(true);
    // Mode 0 leaves the text input closed, which gives the keyboard-down case.
    open(chatWith({message("hi", false)}), 0);
    ASSERT_FALSE(ui::Keyboard::shared().isVisible());
    ui::Application::sharedApplication().sendShake();
    EXPECT_EQ(sentTexts(), std::vector<std::string>{"<ding>"});

    // Past the 30-second limit, as otherwise the second shake would be held back whatever has the
    // focus.
    advance(std::chrono::seconds(31));
    screen->inputBar()->openTextInput();
    pump();
    ASSERT_TRUE(ui::Keyboard::shared().isVisible());
    ui::Application::sharedApplication().sendShake();
    EXPECT_EQ(sentTexts(), (std::vector<std::string>{"<ding>", "<ding>"}));

    advance(std::chrono::seconds(31));
    screen->inputBar()->closeTextInput();
    // Gives the keyboard time to leave, so that the shake goes to the screen and not to an entry
    // still being edited.
    advance(std::chrono::seconds(1));
    pump();
    ui::Application::sharedApplication().sendShake();
    EXPECT_EQ(sentTexts(), (std::vector<std::string>{"<ding>", "<ding>", "<ding>"}));
}

// Opened with the system keyboard up or down, the insert keyboard fills the
// bottom of the screen, right under the bar.
TEST_F(ChatScreenTest, TheInsertKeyboardShowsUnderTheBarWithTheKeyboardUpOrDown) {
    // The insert button has no effect without an insert keyboard to show, so this comes before any
    // tap.
    KLKeyboardInsertion::install();
    addContact("Ann Lee", {ann});
    for (const bool typing : {false, true}) {
        SCOPED_TRACE(typing ? "keyboard up" : "keyboard down");
        // Opened with mode 0 in both passes; only the typing pass brings the system keyboard up.
        open(chatWith({message("hi", false)}), 0);
        auto* bar = screen->inputBar();
        if (typing) {
            bar->openTextInput();
            advance(std::chrono::seconds(1));
            pump();
        }
        ASSERT_EQ(ui::Keyboard::shared().isVisible(), typing);
        ASSERT_TRUE(host->tapView(bar->insertButton()));
        // Lets the swap finish before frames are read, since during it the bar and the keyboard
        // may still be moving.
        advance(std::chrono::seconds(1));
        pump();
        host->update();
        const auto* keyboard = bar->insertKeyboard();
        ASSERT_TRUE(keyboard && keyboard->superview());
        EXPECT_EQ(keyboard->frame().height(), 216);
        EXPECT_EQ(keyboard->frame().maxY(), keyboard->superview()->bounds().height());
        // Together with the check above this leaves no gap: the keyboard ends at the bottom edge
        // and the bar ends where the keyboard begins.
        EXPECT_EQ(bar->frame().maxY(), keyboard->frame().y());
        // The next pass must start from a new screen, without the insert keyboard of this one.
        nav.reset();
        screen.reset();
    }
}

TEST_F(ChatScreenTest, QuittingKeepsTheConversationAsPlainPreferences) {
    addContact("Ann Lee", {ann});
    open(chatWith({message("hi", false)}));
    screen->inputBar()->setText("half a thought & more");
    os::NotificationCenter::defaultCenter().post(ui::ApplicationWillTerminateNotification);
    // The conversation is kept apart from the application's state URI, which must stay empty.
    EXPECT_TRUE(KLAppPreferences::sharedPreferences()->applicationStateURI().empty());
    const auto state = KLChatViewController::takeReopenState();
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->identity->isEqual(*screen->chat()->remoteIdentity()));
    // The ampersand has to come back as typed, neither escaped nor taken as a separator.
    EXPECT_EQ(state->text, "half a thought & more");
    EXPECT_FALSE(KLChatViewController::takeReopenState());  // read once
}

TEST_F(ChatScreenTest, TheContactOptionsDependOnBuddyAndServerHash) {
    addContact("Ann Lee", {ann});
    auto hashed = message("buy now", false);
    // A message with a server hash is what makes a chat reportable. It is added only after the
    // plain sheet has been checked.
    hashed->setExternalHash("abc");
    open(chatWith({message("hi", false)}));
    screen->showContactOptions();
    ASSERT_TRUE(screen->actionSheet());
    EXPECT_EQ(screen->actionSheet()->tag(), KLChatViewController::kSheetContactOptions);
    EXPECT_EQ(screen->actionSheet()->numberOfButtons(), 6);
    // The first sheet is closed by its cancel button, so that the next one does not open on top of
    // it.
    screen->actionSheet()->dismissWithClickedButtonIndex(screen->actionSheet()->cancelButtonIndex(),
                                                         false);
    screen->chat()->addInstantMessage(hashed, false);
    screen->showContactOptions();
    EXPECT_EQ(screen->actionSheet()->tag(), KLChatViewController::kSheetContactOptionsReportable);
    EXPECT_EQ(screen->actionSheet()->buttonTitleAtIndex(5), "Report Spam");
    // "Add to Ignore List" asks once more before ignoring.
    screen->actionSheetClickedButtonAtIndex(*screen->actionSheet(), 2);
    EXPECT_EQ(screen->actionSheet()->tag(), KLChatViewController::kSheetIgnoreConfirmation);
}

// Of 14 messages from each side, numbered 0 to 13, only the other party's count, and the latest
// are kept with the oldest of them first. "theirs 4" to "theirs 13" makes 10, the limit.
TEST_F(ChatScreenTest, ASpamReportCarriesOnlyTheOtherPartysLatestMessages) {
    std::vector<std::shared_ptr<KLInstantMessage>> messages;
    for (int i = 0; i < 14; ++i) {
        messages.push_back(message("theirs " + std::to_string(i), false, i));
        messages.push_back(message("mine " + std::to_string(i), true, i));
    }
    const auto chat = chatWith(messages);
    const auto report = KLChatViewController::spamReportMessages(*chat);
    ASSERT_EQ(report.size(), KLChatViewController::kSpamReportMessageLimit);
    EXPECT_EQ(report.front()->text(), "theirs 4");
    EXPECT_EQ(report.back()->text(), "theirs 13");
    for (const auto& m : report) {
        EXPECT_FALSE(m->isLocal());
    }
}

TEST_F(ChatScreenTest, AddSMSKeepsTheFormForABadNumberAndSwitchesOnlyWithAStoredOne) {
    addContact("Ann Lee", {ann});
    open(chatWith({message("hi", false)}));
    const auto local = screen->chat()->localIdentity();
    screen->addSmsNumber();
    pump();
    ASSERT_TRUE(screen->smsNumberForm());
    // Used for both saves. The second one makes the screen let go of its form, so the reference is
    // not used after that.
    auto& form = *screen->smsNumberForm();
    // Text that is no number must leave everything as it was: the form stays open for another try
    // and the network does not change.
    screen->stringFormSaveValue(form, "call me maybe");
    EXPECT_TRUE(screen->smsNumberForm());
    ASSERT_TRUE(screen->alertView());
    EXPECT_EQ(screen->alertView()->title(), "Invalid SMS Number");
    EXPECT_EQ(screen->inputBar()->selectedNetwork(), KLChatInputBar::kNetworkZelvo);
    screen->stringFormSaveValue(form, "555 0199");
    EXPECT_FALSE(screen->smsNumberForm());
    EXPECT_EQ(screen->inputBar()->selectedNetwork(), KLChatInputBar::kNetworkSMS);
    EXPECT_TRUE(screen->inputBar()->activeNetworks() & KLChatInputBar::kNetworkSMS);
    // Switching to text messages changes how the chat is sent, not which of the user's identities
    // it belongs to.
    EXPECT_EQ(screen->chat()->localIdentity(), local);
    // Looks the contact up again through the messenger identity, to see that the new number was
    // stored with the same person.
    const auto contact = KLContactController::sharedController()->coalescedContactWithIdentity(ann);
    ASSERT_EQ(contact->phoneNumbers().size(), 1u);
    EXPECT_TRUE(contact->phoneNumbers().front()->isMobile());
}

TEST_F(ChatScreenTest, AnEmptyChatOpensTheTextInputAndPictureModeThePhotoPage) {
    addContact("Ann Lee", {ann});
    open(chatWith({}));
    EXPECT_TRUE(screen->inputBar()->textInput().isFirstResponder());
    // The flag is used up when the input opens, so the screen does not open it again later on.
    EXPECT_FALSE(screen->mode() & kKLChatDisplayModeOpenTextInput);
    nav.reset();
    screen.reset();
    windows.clear();
    // Set to 0 first, so the 2 read at the end can only come from picture mode. The value comes
    // before the key in this call.
    KLAppPreferences::sharedPreferences()->setInteger(
        0, KLChatInputBar::kInsertionSelectionPreference);
    open(chatWith({message("hi", false)}), kKLChatDisplayModePicture);
    // A second wait, on top of the one in open, before the insert keyboard is expected.
    advance(std::chrono::milliseconds(250));
    ASSERT_TRUE(screen->inputBar()->insertKeyboard());
    EXPECT_EQ(KLAppPreferences::sharedPreferences()->integerForUserKey(
                  KLChatInputBar::kInsertionSelectionPreference),
              2);
}

TEST_F(ChatScreenTest, TurningThePhoneFadesTheWindowWhileTheScreenTurnsWide) {
    KLAppPreferences::sharedPreferences()->setAllowHorizontalKeyboard(true);
    open(chatWith({message("hello", false)}));
    // In timed mode an animation advances only with the clock, which makes the state halfway
    // through the turn observable.
    ui::Animator::shared().setMode(ui::Animator::Mode::Timed);
    ui::Window* window = screen->view()->window();
    ASSERT_NE(window, nullptr);
    ui::Device::currentDevice().setOrientation(ui::DeviceOrientation::LandscapeLeft);
    EXPECT_TRUE(ui::hasLayerTransition(*window, "chatRotationAnimation"));
    EXPECT_FALSE(screen->isLandscape());  // still turning

    clock->advance(std::chrono::milliseconds(300));
    // The tick ends the animation that is due, and pump then runs the work queued by its end. Only
    // after both is the screen wide.
    ui::Animator::shared().tick();
    pump();
    EXPECT_TRUE(screen->isLandscape());
    EXPECT_FALSE(ui::hasLayerTransition(*window, "chatRotationAnimation"));
    // The animator is shared, so it goes back to immediate mode, and the turn below is then
    // complete as soon as the call returns.
    ui::Animator::shared().setMode(ui::Animator::Mode::Immediate);

    // Turned back at once: the screen is narrow again.
    ui::Device::currentDevice().setOrientation(ui::DeviceOrientation::Portrait);
    EXPECT_FALSE(screen->isLandscape());
}

TEST_F(ChatScreenTest, TheTitleShowsTheWholeNameWithItsIconOrEndsALongOneAtTheBarsButtons) {
    addContact("Annabel Lee", {ann});
    open(chatWith({message("hello", false)}));
    KLChatNavBarTitleView* title = titleView();
    ASSERT_NE(title, nullptr);
    // Only the first name of "Annabel Lee" is the title.
    ASSERT_EQ(title->title(), "Annabel");
    title->setIcon(gfx::ImageContext({12, 12}, 1, true).makeImage());  // opaque: it leaves ink
    const double bar = nav->navigationBar().bounds().width();
    // Asked for again although the pointer is at hand, because titleView updates the host first
    // and the new icon changes the frame.
    ui::Rect f = titleView()->frame();
    const double natural =
        gfx::sizeWithFont(title->title(), ui::Font::boldSystemFontOfSize(20)).width;
    // Room for the name at its full width, the 12-point icon and a gap of 5 points.
    EXPECT_GE(f.width(), natural + 12 + 5);
    EXPECT_NEAR(f.midX(), bar / 2, 1);  // centred on the bar, the icon with it
    auto [first, last] = inkedColumns(*title);
    EXPECT_LE(first, 2);  // the name is drawn in the view, not pushed out of it
    // The solid icon stands at the trailing end, so the last inked column must be close to the
    // right edge.
    EXPECT_GE(last, static_cast<int>(f.width()) - 4);

    // A name wider than the room between the buttons is given that room and
    // is cut inside it.
    title->setIcon(nullptr);
    title->setTitle("Bartholomew-Maximilian Featherstonehaugh-Worthington");
    f = titleView()->frame();
    EXPECT_GE(f.x(), 5);
    EXPECT_LE(f.maxX(), bar - 5);
    // Every other view in the bar is tested against the title, whichever side it is on.
    for (const auto& sub : nav->navigationBar().subviews()) {
        if (sub.get() != title) {
            EXPECT_FALSE(sub->frame().intersects(f)) << "the title covers a button";
        }
    }
    std::tie(first, last) = inkedColumns(*title);
    EXPECT_LE(first, 2);
    EXPECT_LE(last, static_cast<int>(f.width()) - 1);
    // The cut must use the room it has: ink that ended more than 12 columns before the edge would
    // mean the name was cut too early.
    EXPECT_GE(last, static_cast<int>(f.width()) - 12);  // ends in its ellipsis near the edge
}

TEST_F(ChatScreenTest, TheTitleShowsNoAvailabilityWhileTheMessengerIsNotConnected) {
    auto connection = std::make_shared<SettableConnection>();
    auto contacts = KLContactController::sharedController();
    // Set before the screen opens, so that the first title is already drawn from this state.
    contacts->setConnectionState(connection);
    addContact("Annabel Lee", {ann});
    contacts->setAvailability(kKLAvailabilityAvailable,
                              std::dynamic_pointer_cast<KLIdentityIM>(ann));
    open(chatWith({message("hello", false)}));
    ASSERT_NE(titleView(), nullptr);
    const auto available = UIImageKLAdditions::iconForAvailability(kKLAvailabilityAvailable);
    const auto unknown = UIImageKLAdditions::iconForAvailability(kKLAvailabilityUnknown);
    // The checks below mean nothing if both states share one image.
    ASSERT_NE(available, unknown);
    EXPECT_EQ(titleView()->icon(), available);

    // The network goes: the backend tells of it as it does (the connecting
    // state, then every presence changed), and the title shows no
    // availability, whatever was last heard of Ann.
    auto& center = os::NotificationCenter::defaultCenter();
    // The flag changes before the notification is posted, since whoever receives it asks for the
    // state at that moment.
    connection->connected = false;
    center.post(KLConnectorIMZelvoConnectingNotification);
    EXPECT_EQ(titleView()->icon(), unknown);
    center.post(KLContactPresenceValuesChangedNotification);
    EXPECT_EQ(titleView()->icon(), unknown);
    // News about Ann herself must not bring her icon back while the connection is down.
    center.post(KLIdentityAvailabilityDidChangeNotification, ann);
    EXPECT_EQ(titleView()->icon(), unknown);

    // Back: Ann's availability again.
    connection->connected = true;
    center.post(KLConnectorIMZelvoConnectedNotification);
    EXPECT_EQ(titleView()->icon(), available);
    // A sign-out that ends the session shows none again.
    connection->connected = false;
    center.post(KLConnectorIMZelvoDisconnectedNotification);
    EXPECT_EQ(titleView()->icon(), unknown);
    // The contact controller is shared, so it must not keep this test's connection.
    contacts->setConnectionState({});
}

// The part of `view` that shows: its rectangle in the window, cut by every
// view it lies in that clips; nothing when it or one of them is hidden.
double shownArea(const ui::View& view) {
    // A null target view converts to window coordinates, the common ground for all the rectangles
    // below.
    ui::Rect r = view.convertRectToView(view.bounds(), nullptr);
    for (const ui::View* v = &view; v; v = v->superview()) {
        if (v->isHidden() || v->alpha() <= 0.001) {
            return 0;
        }
        // The topmost view cuts as well, whether or not it is set to clip, since nothing shows
        // beyond the window.
        if (v->clipsToBounds() || !v->superview()) {
            r = r.intersection(v->convertRectToView(v->bounds(), nullptr));
        }
    }
    return r.isEmpty() ? 0 : r.width() * r.height();
}

// Walks the whole tree, parents before children, and also looks inside a bar already found. The
// pointers are not owned and hold only as long as the views do.
void collectShownBars(const ui::View& v, std::vector<const ui::View*>& out) {
    if (dynamic_cast<const ui::NavigationBar*>(&v) && shownArea(v) > 0) {
        out.push_back(&v);
    }
    for (const auto& s : v.subviews()) {
        collectShownBars(*s, out);
    }
}

// The conversation's contact services with a swipe menu of 44 points.
class SwipeMenuServices : public KLContactsScreenServices {
  public:
    class Menu : public KLSwipeMenu {
      public:
        void setDelegate(KLSwipeMenuDelegate*) override {}
        void setIdentity(const std::shared_ptr<KLIdentity>&) override {}
        std::shared_ptr<ui::View> view() override { return view_; }

      private:
        // One view for the life of the menu, so each call to view returns the same object.
        std::shared_ptr<ui::View> view_ = std::make_shared<ui::View>(ui::Rect(0, 0, 320, 44));
    };
    std::unique_ptr<KLSwipeMenu> makeSwipeMenu() override { return std::make_unique<Menu>(); }
};

TEST_F(ChatScreenTest, TurnedWideAndBackTheScreenShowsOneBarAndTheSwipeMenuWholeOrNotAtAll) {
    auto services = std::make_shared<SwipeMenuServices>();
    KLContactsScreenLinks::setServices(services);
    KLAppPreferences::sharedPreferences()->setAllowHorizontalKeyboard(true);
    // A root that allows every orientation. With it the device can be turned before the
    // conversation is pushed, which the landscape pass needs.
    struct Turning : ui::ViewController {
        bool shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation) const override {
            return true;
        }
    };
    // The list turns too: the conversation is opened before or after the turn.
    for (const bool openedWide : {false, true}) {
        SCOPED_TRACE(openedWide ? "opened in landscape" : "opened in portrait");
        nav = std::make_shared<ui::NavigationController>(std::make_shared<Turning>());
        auto tabs = std::make_shared<ui::TabBarController>();
        tabs->setViewControllers({nav});
        showController(tabs);
        ui::Animator::shared().setMode(ui::Animator::Mode::Timed);
        auto run = [&](std::chrono::milliseconds span) {
            // Moves time in steps of 16 milliseconds, so that animations and timers that start
            // others get their turn. One second takes 63 steps, 1008 milliseconds, as the last
            // step starts at 992.
            for (auto t = std::chrono::milliseconds(0); t < span;
                 t += std::chrono::milliseconds(16)) {
                clock->advance(std::chrono::milliseconds(16));
                ui::Animator::shared().tick();
                pump();
            }
            host->update();
        };
        auto turn = [&](ui::DeviceOrientation o) {
            ui::Device::currentDevice().setOrientation(o);
            run(std::chrono::seconds(1));
        };
        // Hides the fixture's own open: here the screen is pushed onto a stack that already has a
        // root, and the animation is run to its end.
        auto open = [&] {
            screen = std::make_shared<KLChatViewController>(chatWith({message("hello", false)}), 0);
            nav->pushViewController(screen, true);
            run(std::chrono::seconds(1));
        };
        auto shownBars = [&] {
            std::vector<const ui::View*> bars;
            // Counts from the window down, so a bar left behind by another controller is found
            // too, not just those in the screen's own view.
            collectShownBars(*screen->view()->window(), bars);
            return bars.size();
        };
        // How much of the swipe menu's height shows.
        auto menuShown = [&] {
            const ui::View* menu = screen->chatView()->viewWithTag(kKLChatViewTagSwipeMenu);
            // Area divided by width gives the visible height: a whole menu of 320 by 44 has 14080
            // square points, and 14080 / 320 = 44. With no menu the result is -1, so a missing one
            // cannot pass for a hidden one.
            return menu ? shownArea(*menu) / menu->bounds().width() : -1;
        };
        if (openedWide) {
            turn(ui::DeviceOrientation::LandscapeLeft);
            open();
        } else {
            open();
            EXPECT_EQ(shownBars(), 1u);
            EXPECT_EQ(menuShown(), KLChatViewController::kSwipeMenuHeight);  // shown on opening
            turn(ui::DeviceOrientation::LandscapeLeft);
        }
        ASSERT_TRUE(screen->isLandscape());
        EXPECT_EQ(shownBars(), 1u);
        const double wide = menuShown();
        // Right after the turn the menu may still be up or already gone, but a height in between
        // would mean that a part of it is cut off.
        EXPECT_TRUE(wide == 0 || wide == KLChatViewController::kSwipeMenuHeight) << wide;
        run(std::chrono::seconds(5));  // the menu's hiding time, and its slide
        EXPECT_EQ(shownBars(), 1u);
        EXPECT_EQ(menuShown(), 0);

        // Turned back: the controller's bar alone, and no band where the menu was.
        turn(ui::DeviceOrientation::Portrait);
        EXPECT_FALSE(screen->isLandscape());
        EXPECT_EQ(shownBars(), 1u);
        EXPECT_EQ(menuShown(), 0);
        // A second wait after turning back, in case a delayed step brings back a bar or part of
        // the menu.
        run(std::chrono::seconds(5));
        EXPECT_EQ(shownBars(), 1u);
        EXPECT_EQ(menuShown(), 0);
        ui::Animator::shared().setMode(ui::Animator::Mode::Immediate);
        // The stack, the screen and the windows all go before the next pass, so that its count of
        // bars starts clean.
        nav.reset();
        screen.reset();
        windows.clear();
    }
    // The services are shared by all screens and would otherwise hand this test's menu to later
    // ones.
    KLContactsScreenLinks::setServices({});
}

}  // namespace

/*
 * Drives a KLChatView on the fixture's host and checks the frames, texts and subviews it ends up
 * with. The fixture class stands in for both of the view's delegates, so a tapped button leaves
 * its trace in a counter or a list of the test object. A test usually fills the view through
 * showChat, changes it, lets queued work run with pump and host->update, then reads the result
 * back by subview tag. Most expected positions come from one rule: each element is placed 5 points
 * below the rectangle of the one before. The last test compares a whole rendered conversation with
 * a stored picture.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "app/chat/KLChatActionsView.h"
#include "app/chat/KLChatTimestampMarker.h"
#include "app/chat/KLChatView.h"
#include "app/chat/KLInstantMessageFailureEnvelopeView.h"
#include "app/chat/KLInstantMessageView.h"
#include "app/model/KLIdentityTelephone.h"
#include "app/model/KLInstantMessagePhoto.h"
#include "app/model/KLStatusMessage.h"
#include "app/model/controllers/KLChatController.h"
#include "platform/os/Locale.h"
#include "tests/app/chat/ChatFixture.h"
#include "tests/platform/ui/GoldenImage.h"
#include "tests/support/ScopedEnvironment.h"

namespace {

using chattest::ChatFixture;

class ChatViewTest : public ChatFixture,
                     public KLInstantMessageFailureUIDelegate,
                     public KLChatViewActionsDelegate {
  protected:
    void SetUp() override {
        ChatFixture::SetUp();
        view = std::make_shared<KLChatView>(ui::Rect(0, 0, 320, 352));
        // Layout starts from a rectangle of no height at the top, so the first element comes out
        // at y = 0 + 5.
        view->setLastEnvelopeRect(ui::Rect(0, 0, 320, 0));
        view->setActionsDelegate(this);
    }
    void TearDown() override {
        // Gives up the test's own reference first, before the base class tears down the rest.
        view.reset();
        ChatFixture::TearDown();
    }
    // Shows a chat of the messages in the view.
    void showChat(const std::vector<std::shared_ptr<KLInstantMessage>>& messages) {
        view->setChat(chatWith(messages));
        showView(view);
        // Messages go in one at a time and in list order, not sorted by the helper, so a test
        // decides the order of arrival by the order of its list.
        for (const auto& m : messages) {
            view->addInstantMessage(m);
        }
        host->update();
    }
    // Keeps the order of the view's subviews, which the tests rely on when they index the result.
    // The pointers are borrowed: they are good only while the view still holds those subviews, so
    // ask again after a change that may remove some.
    std::vector<ui::View*> withTag(int tag) const {
        std::vector<ui::View*> out;
        for (const auto& sub : view->subviews()) {
            if (sub->tag() == tag) {
                out.push_back(sub.get());
            }
        }
        return out;
    }

    // The texts of the envelopes' messages as the view shows them, top to bottom.
    std::vector<std::string> shownTexts() const {
        // The sort key is the envelope's y plus the message's y inside it, so an envelope at 27
        // with a message at 30 gives 57. Without the second part, messages that share an envelope
        // would be sorted by their text instead of their place.
        std::vector<std::pair<double, std::string>> rows;
        for (ui::View* v : withTag(kKLChatViewTagEnvelope)) {
            // The cast is unchecked and rests on the tag alone. The envelope of a failed message
            // bears the same tag, so its messages are found here too.
            for (auto* m : static_cast<KLInstantMessageEnvelopeView*>(v)->messageViews()) {
                rows.emplace_back(v->frame().y() + m->frame().y(), m->instantMessage()->text());
            }
        }
        std::sort(rows.begin(), rows.end());
        std::vector<std::string> texts;
        for (const auto& [y, text] : rows) {
            texts.push_back(text);
        }
        return texts;
    }
    // The view that shows the message in an envelope; null for none.
    KLInstantMessageView* viewOf(const std::shared_ptr<KLInstantMessage>& message) const {
        for (ui::View* v : withTag(kKLChatViewTagEnvelope)) {
            for (auto* m : static_cast<KLInstantMessageEnvelopeView*>(v)->messageViews()) {
                // Compares pointers, not texts, so another message with the same words is no
                // match.
                if (m->instantMessage() == message) {
                    return m;
                }
            }
        }
        return nullptr;
    }

    void resendMessages(const std::vector<std::shared_ptr<KLInstantMessage>>& m) override {
        // Keeps only the latest call's messages; an earlier list is replaced.
        resent = m;
    }
    // Leaves no trace, so a test that needs to see a deletion has to record it here first.
    void deleteMessages(const std::vector<std::shared_ptr<KLInstantMessage>>&) override {}
    void addContact() override { ++addContactCalls; }
    void showSafetyOptions() override { ++safetyCalls; }

    std::shared_ptr<KLChatView> view;
    // gtest builds a new fixture object for each test, so this list starts empty and the counters
    // below start at 0.
    std::vector<std::shared_ptr<KLInstantMessage>> resent;
    int addContactCalls = 0;
    int safetyCalls = 0;
};

TEST_F(ChatViewTest, RunsOfOneSenderShareAnEnvelopeUntilAPauseOf15Minutes) {
    // The gaps are 899, 900 and 1 seconds. 899 is just under 15 minutes, so "two" joins "one"; 900
    // reaches the limit, so "three" gets a marker and an envelope of its own. "mine" follows after
    // a second, but its sender differs, which splits the envelope without a marker: three
    // envelopes, two markers.
    showChat({message("one", false, 0), message("two", false, 899), message("three", false, 1799),
              message("mine", true, 1800)});
    const auto envelopes = withTag(kKLChatViewTagEnvelope);
    ASSERT_EQ(envelopes.size(), 3u);
    EXPECT_EQ(static_cast<KLInstantMessageEnvelopeView*>(envelopes[0])->messageViews().size(), 2u);
    EXPECT_EQ(withTag(kKLChatViewTagTimestamp).size(), 2u);  // the first message, and 900 s later
    EXPECT_EQ(envelopes[0]->frame().x(), 5);
    EXPECT_EQ(envelopes[2]->frame().x(), 10);  // own messages at the right
    // Each element stands 5 points below the one before.
    const auto marker = withTag(kKLChatViewTagTimestamp)[0];
    EXPECT_EQ(marker->frame(), ui::Rect(0, 5, 320, 15));
    // The marker itself ends at 5 + 15 = 20, but the next element is counted from 22, so the
    // envelope starts at 27 and not at 25.
    EXPECT_EQ(envelopes[0]->frame().y(), 22 + 5);  // the marker grew the insertion rectangle by 22
}

TEST_F(ChatViewTest, AChangeBetweenInstantAndTextMessagesShowsTheSMSMark) {
    // A minute is far below the 15 minute pause, so the second marker can only come from the
    // change to a telephone sender.
    auto sms = message("by text", false, 60);
    sms->setSender(KLIdentityTelephone::identityWithIdentifier("4085551234"));
    showChat({message("by messenger", false, 0), sms});
    const auto markers = withTag(kKLChatViewTagTimestamp);
    ASSERT_EQ(markers.size(), 2u);
    auto* second = static_cast<KLChatTimestampMarker*>(markers[1]);
    EXPECT_TRUE(second->displaysContext());
    ASSERT_TRUE(second->contextIcon());
    EXPECT_EQ(second->contextIcon(), ui::Image::imageNamed("timestamp_indicator_SMS.png"));
    EXPECT_FALSE(static_cast<KLChatTimestampMarker*>(markers[0])->displaysContext());
}

// A new region format from the locale service draws the markers again, in it.
TEST_F(ChatViewTest, ANewRegionFormatWritesTheMarkersTimesAgain) {
    // LC_ALL and LC_TIME take precedence over LANG, so they are given as null to leave the choice
    // of format to LANG.
    testsupport::ScopedEnvironment env{
        {"TZ", "UTC"}, {"LC_ALL", nullptr}, {"LC_TIME", nullptr}, {"LANG", "en_US.UTF-8"}};
    // Done in a destructor so that it also runs when a failed ASSERT returns from the test early.
    struct BackToTheEnvironment {
        ~BackToTheEnvironment() { os::Locale::resetToEnvironment(); }
    } back;
    // An hour apart, so each message brings a marker and there are two texts to compare.
    showChat({message("one", false, 0), message("later", false, 3600)});
    const auto markers = withTag(kKLChatViewTagTimestamp);
    ASSERT_EQ(markers.size(), 2u);
    std::vector<std::string> before;
    for (ui::View* m : markers) {
        // Drawing clears the redraw flag. Without this a flag left over from the first layout
        // would pass for one set by the new format.
        host->renderView(*m);
        EXPECT_FALSE(m->needsDisplay());
        before.push_back(static_cast<KLChatTimestampMarker*>(m)->text());
    }
    ASSERT_TRUE(os::Locale::systemLocaleChanged({"LANG=de_DE.UTF-8"}));
    // Lets work queued by the change run before the markers are read. The pointers in markers are
    // used again, so the same marker views have to survive it.
    pump();
    for (size_t i = 0; i < markers.size(); ++i) {
        SCOPED_TRACE(before[i]);
        EXPECT_TRUE(markers[i]->needsDisplay());
        EXPECT_NE(static_cast<KLChatTimestampMarker*>(markers[i])->text(), before[i]);
    }
}

TEST_F(ChatViewTest, ALongChatScrollsToItsEndAndFollowsNewMessages) {
    std::vector<std::shared_ptr<KLInstantMessage>> messages;
    for (int i = 0; i < 60; ++i) {
        // 400 s is less than the pause that splits a run, so the envelopes follow the senders: own
        // messages at 0, 3, 6 and so on, with two of theirs between.
        messages.push_back(message("message number " + std::to_string(i), i % 3 == 0, i * 400.0));
    }
    showChat(messages);
    const ui::Rect last = view->lastMessageEnvelope()->frame();
    EXPECT_EQ(view->contentSize().height, last.maxY());
    // Makes sure the next check means something: content shorter than the view would have no end
    // to scroll to.
    EXPECT_GT(view->contentSize().height, 3 * view->bounds().height());
    // The largest offset that still fills the view: the bottom of the last envelope meets the
    // bottom edge of the view.
    EXPECT_EQ(view->contentOffset().y, last.maxY() - view->bounds().height());
    // Scrolling back up and appending brings the new message into sight.
    view->setContentOffset({0, 0});
    // Number 59 was theirs (59 % 3 is 2) and this one is own, so it opens a new envelope, which
    // must lie wholly below the old last one.
    view->addInstantMessage(message("and one more", true, 60 * 400.0));
    host->update();
    EXPECT_EQ(view->contentOffset().y, view->contentSize().height - view->bounds().height());
    EXPECT_GT(view->lastMessageEnvelope()->frame().y(), last.maxY());
}

TEST_F(ChatViewTest, AFailedMessageIsShownOnceAndResendTakesTheEnvelopeAway) {
    auto lost = message("did this go?", true, 10);
    showChat({message("hi", false, 0), lost});
    // Two at this point, one for "hi" and one for the lost message. The failure envelope takes the
    // place of the second, so the count stays at two.
    const size_t before = withTag(kKLChatViewTagEnvelope).size();
    view->markInstantMessageAsFailed(lost, this);
    pump();
    host->update();
    auto* failure = view->visibleMessageFailureEnvelope();
    ASSERT_NE(failure, nullptr);
    int shown = 0;
    for (ui::View* v : withTag(kKLChatViewTagEnvelope)) {
        for (auto* m : static_cast<KLInstantMessageEnvelopeView*>(v)->messageViews()) {
            // The comparison adds 1 or 0. A sum of 2 would mean the message still stood in its old
            // envelope as well as in the failure envelope.
            shown += m->instantMessage() == lost;
        }
    }
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(withTag(kKLChatViewTagEnvelope).size(), before);  // its own envelope went
    // With no last envelope to join, the next message opens a new one below the failure, even
    // though it has the same sender as "hi".
    EXPECT_EQ(view->lastMessageEnvelope(), nullptr);

    auto later = message("after", false, 20);
    view->addInstantMessage(later);
    host->update();
    auto* after = view->lastMessageEnvelope();
    ASSERT_NE(after, nullptr);
    const double y = after->frame().y();
    EXPECT_GE(y, failure->frame().maxY() + 5);
    // Read before the tap, because the tap takes the failure envelope out of the view and its
    // pointer must not be used after that.
    const double height = failure->frame().height();
    ASSERT_TRUE(host->tapView(failure->resendMessagesButton()));
    host->update();
    EXPECT_EQ(resent, (std::vector<std::shared_ptr<KLInstantMessage>>{lost}));
    EXPECT_EQ(view->visibleMessageFailureEnvelope(), nullptr);
    // What lies below moves up by the envelope's height alone. With a height of 30, an envelope at
    // y 100 would go to 70.
    EXPECT_EQ(after->frame().y(), y - height);
    EXPECT_EQ(view->lastMessageEnvelope(), after);
}

TEST_F(ChatViewTest, AMessageDatedBeforeThoseShownTakesItsPlaceByDate) {
    // The texts as the view shows them, top to bottom.
    const auto shown = [&] {
        std::vector<std::pair<double, std::string>> rows;
        for (ui::View* v : withTag(kKLChatViewTagEnvelope)) {
            for (auto* m : static_cast<KLInstantMessageEnvelopeView*>(v)->messageViews()) {
                rows.emplace_back(v->frame().y() + m->frame().y(), m->instantMessage()->text());
            }
        }
        std::sort(rows.begin(), rows.end());
        std::vector<std::string> texts;
        for (const auto& [y, text] : rows) {
            texts.push_back(text);
        }
        return texts;
    };
    auto lost = message("lost", true, 150);
    showChat({message("theirs at 0", false, 0), message("mine at 120", true, 120), lost});
    view->markInstantMessageAsFailed(lost, this);
    pump();
    // Sent before mine, polled in after it.
    view->addInstantMessage(message("theirs at 60", false, 60));
    host->update();
    EXPECT_EQ(shown(),
              (std::vector<std::string>{"theirs at 0", "theirs at 60", "mine at 120", "lost"}));
    // Laid out again as if it had come in order: one envelope per run, one
    // marker, each element 5 points below the one before; the failed
    // message below them all, and the view at its end.
    const auto envelopes = withTag(kKLChatViewTagEnvelope);
    // Their run, the own message, and the failure envelope, which is counted because it has the
    // same tag.
    ASSERT_EQ(envelopes.size(), 3u);
    EXPECT_EQ(static_cast<KLInstantMessageEnvelopeView*>(envelopes[0])->messageViews().size(), 2u);
    EXPECT_EQ(withTag(kKLChatViewTagTimestamp).size(), 1u);
    EXPECT_EQ(envelopes[1]->frame().y(), envelopes[0]->frame().maxY() + 5);
    auto* failure = view->visibleMessageFailureEnvelope();
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->frame().y(), envelopes[1]->frame().maxY() + 5);
    EXPECT_EQ(view->contentSize().height, failure->frame().maxY());
    // What comes next goes below, as ever.
    view->addInstantMessage(message("theirs at 180", false, 180));
    host->update();
    EXPECT_EQ(shown().back(), "theirs at 180");
    EXPECT_GE(view->lastMessageEnvelope()->frame().y(), failure->frame().maxY() + 5);
}

TEST_F(ChatViewTest, APendingMessageIsMarkedUntilTheNetworkTakesItAndMovesByItsTime) {
    auto mine = message("mine", true, 10);
    mine->setPending(true);
    auto theirs = message("theirs at 20", false, 20);
    showChat({mine, theirs});
    ASSERT_NE(viewOf(mine), nullptr);
    EXPECT_EQ(viewOf(mine)->alpha(), KLInstantMessageView::kPendingAlpha);
    EXPECT_EQ(viewOf(mine)->accessibilityValue(), "Waiting to send");
    EXPECT_EQ(viewOf(theirs)->alpha(), 1.0);
    EXPECT_EQ(viewOf(theirs)->accessibilityValue(), "");

    // Taken by the network after theirs: marked no more, and shown below it.
    mine->setPending(false);
    // This makes the date 20 + 10 = 30, which is past theirs, so the message has to change places
    // and not only lose its mark.
    mine->setDate(theirs->date().addingTimeInterval(10));
    view->instantMessageDidChange(mine);
    host->update();
    // Looked up anew, since a message that moves may be shown by a different view afterwards.
    ASSERT_NE(viewOf(mine), nullptr);
    EXPECT_EQ(viewOf(mine)->alpha(), 1.0);
    EXPECT_EQ(viewOf(mine)->accessibilityValue(), "");
    EXPECT_EQ(shownTexts(), (std::vector<std::string>{"theirs at 20", "mine"}));

    // Taken where it stands: the same view only drops its mark.
    auto more = message("more", true, 40);
    // Its date of 40 is the latest and stays as it is, so taking the message calls for no move.
    more->setPending(true);
    view->addInstantMessage(more);
    host->update();
    KLInstantMessageView* before = viewOf(more);
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(before->alpha(), KLInstantMessageView::kPendingAlpha);
    more->setPending(false);
    view->instantMessageDidChange(more);
    // Checked without another host->update: the call itself must drop the mark, and on the very
    // same view object.
    EXPECT_EQ(viewOf(more), before);
    EXPECT_EQ(before->alpha(), 1.0);
}

TEST_F(ChatViewTest, TheActionsBarStandsAboveEverythingForStrangers) {
    view->setChat(chatWith({}));
    showView(view);
    view->addStatusMessage(std::make_shared<KLStatusMessage>("Busy today", ""));
    view->configureActionsViewWithAnimation(false);
    host->update();
    KLChatActionsView* bar = view->actionsView();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->frame(), ui::Rect(0, 0, 320, 60));
    // The bar ends at 60, and the usual gap of 5 follows.
    EXPECT_EQ(withTag(kKLChatViewTagStatus).at(0)->frame().y(), 65);
    EXPECT_FALSE(bar->rightButton()->isEnabled());  // nothing with a server hash yet
    ASSERT_TRUE(host->tapView(*bar->leftButton()));
    EXPECT_EQ(addContactCalls, 1);

    auto hashed = message("buy now", false, 0);
    hashed->setExternalHash("h-1");
    view->chat()->addInstantMessage(hashed, false);
    view->addInstantMessage(hashed);
    // The bar is configured again once a message with an external hash is in both the chat and the
    // view; the bar object fetched earlier must be the one that changes.
    view->configureActionsViewWithAnimation(false);
    EXPECT_TRUE(bar->rightButton()->isEnabled());
    host->update();
    ASSERT_TRUE(host->tapView(*bar->rightButton()));
    EXPECT_EQ(safetyCalls, 1);

    // Clearing keeps the bar and the status message and starts below them.
    view->clearChat();
    EXPECT_EQ(withTag(kKLChatViewTagEnvelope).size(), 0u);
    EXPECT_EQ(withTag(kKLChatViewTagActions).size(), 1u);
    EXPECT_EQ(withTag(kKLChatViewTagStatus).size(), 1u);
    view->addInstantMessage(message("again", false, 5000));
    EXPECT_GT(view->lastMessageEnvelope()->frame().y(),
              withTag(kKLChatViewTagStatus).at(0)->frame().maxY());
}

// The times of the markers in one time zone and locale, whichever the machine's are.
class UtcTime {
    testsupport::ScopedEnvironment env_{{"TZ", "UTC"}, {"LC_ALL", "C"}};
};

TEST_F(ChatViewTest, AConversationLooksAsItShould) {
    // Declared first and kept to the end of the test, so that zone and locale hold until the
    // picture is rendered.
    UtcTime utc;
    auto photo = std::make_shared<KLInstantMessagePhoto>("Image.jpg", 4096, me, ann, true);
    photo->setStatus(kKLDocumentStatusComplete);
    photo->setDate(os::Date::fromReferenceDate(800000000 + 30));
    // The photo is built here and not by the message helper, so its content is parsed by hand
    // before the view lays it out.
    KLChatController::interrogateInstantMessageForParsedContent(*photo);
    showChat({message("Hi there :) how was the trip?", false, 0),
              message("Great! Pictures at www.example.org/trip", true, 10), photo,
              message("<ding>", false, 40)});
    host->update();
    const auto image = host->renderView(*view);
    // A result that counts as true reports a difference, hence the EXPECT_FALSE.
    EXPECT_FALSE(
        uitest::compareWithGolden(image, std::string(ZELVO_CHAT_GOLDEN_DIR) + "/conversation.png"));
}

}  // namespace

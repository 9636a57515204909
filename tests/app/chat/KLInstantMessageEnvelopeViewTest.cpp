/*
 * Builds chat envelopes and message views from small hand-made messages and checks their geometry,
 * accessory views, drawn text, pixels and taps. Most tests fill an envelope through the fixture
 * class below, then read back frames that the envelope worked out while messages were being added.
 * Others skip the envelope and call the layout, the text cleaning or the height measurement
 * directly, or draw a view into an image and count inked pixels. Tap tests put a chat view on the
 * fixture's host and move its clock by hand, so a step that waits for a timer or an animation
 * needs an advance or a pump before the check.
 */
#include <gtest/gtest.h>

#include <functional>

#include "app/chat/KLChatView.h"
#include "app/chat/KLChatViewNotifications.h"
#include "app/chat/KLInstantMessageEnvelopeView.h"
#include "app/chat/KLInstantMessageFailureEnvelopeView.h"
#include "app/chat/KLInstantMessageLayout.h"
#include "app/chat/KLInstantMessagePhotoProgressView.h"
#include "app/chat/KLInstantMessageStatusView.h"
#include "app/chat/KLInstantMessageView.h"
#include "app/model/KLInstantMessageInterrogator.h"
#include "app/model/KLInstantMessagePhoto.h"
#include "app/model/KLStatusMessage.h"
#include "app/model/controllers/KLChatController.h"
#include "loomkit/LKRTVStringDrawable.h"
#include "loomkit/LKRichTextView.h"
#include "platform/gfx/ImageContext.h"
#include "platform/gfx/TextLayout.h"
#include "platform/os/Strings.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Pasteboard.h"
#include "tests/app/chat/ChatFixture.h"

namespace {

using chattest::ChatFixture;

// Every string of a laid-out message, in placing order.
std::string laidOutText(const KLInstantMessage& message) {
    // The layout is a tree: divs hold strings, other drawables and further divs. The walk goes
    // depth first and appends strings as it meets them, so text nested in a div lands between its
    // neighbours. Drawables of other kinds, such as images, add nothing to the result.
    std::string out;
    // A std::function rather than a plain auto lambda, because the body calls itself by name.
    std::function<void(const LKRTVDivDrawable&)> walk = [&](const LKRTVDivDrawable& div) {
        for (const auto& d : div.drawables()) {
            if (auto* sub = dynamic_cast<const LKRTVDivDrawable*>(d.get())) {
                walk(*sub);
            } else if (auto* s = dynamic_cast<const LKRTVStringDrawable*>(d.get())) {
                out += s->string();
            }
        }
    };
    // 247 is the width the envelope tests expect of a message view, so lines break here as they
    // would in a bubble. The layout is a temporary that lives until the walk has returned.
    walk(*KLInstantMessageViewLayout(message, 247)->rootDiv());
    return out;
}

// Repeats a whole string, which the count constructor of std::string can't do for characters of
// several UTF-8 bytes such as U+00A0. A count of zero gives an empty string.
std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

// Adds two builders to the chat fixture: one for a filled envelope, one for a file or photo
// message in a chosen status.
class EnvelopeTest : public ChatFixture {
  protected:
    // An envelope of the standard width holding the messages.
    std::shared_ptr<KLInstantMessageEnvelopeView> envelope(
        bool own, const std::vector<std::shared_ptr<KLInstantMessage>>& messages) {
        // The rectangle starts with height 0, and the envelope grows as messages are added. Side,
        // identity and icon cache are set first, so they are in place when the first message is
        // laid out.
        auto e = std::make_shared<KLInstantMessageEnvelopeView>(ui::Rect(5, 5, 310, 0));
        e->setIsSelf(own);
        e->setIdentity(own ? me : ann);
        e->setIconCache(&cache);
        for (const auto& m : messages) {
            e->addInstantMessage(m, false);
        }
        return e;
    }
    // Makes a photo or a plain file message, sent by ann to me. The status is set before the
    // parse, so the parsed attributes belong to the text of that status.
    std::shared_ptr<KLInstantMessageDocument> document(int32_t status, bool photo) {
        std::shared_ptr<KLInstantMessageDocument> d =
            photo ? std::make_shared<KLInstantMessagePhoto>("Image.jpg", 2048, ann, me, false)
                  : std::make_shared<KLInstantMessageDocument>("notes.txt", 300, ann, me, false);
        d->setStatus(status);
        KLChatController::interrogateInstantMessageForParsedContent(*d);
        return d;
    }
    // Envelopes are handed a plain pointer to this cache. As a member it outlives those that are
    // local to a test body.
    KLChatIconCache cache;
};

TEST_F(EnvelopeTest, ShortMessagesKeepTheFirstSizesOnTheirSide) {
    struct Case {
        bool own;
        double x;
    };
    // Both sides give the same sizes and differ only in x: 13 for own messages, 42 for the other
    // person's. The 254 points of bubble are the 247 of the message view plus 7, and the
    // envelope's 41 are the view's 35 plus 6.
    for (const Case& c : {Case{true, 13}, Case{false, 42}}) {
        auto e = envelope(c.own, {message("hello", c.own)});
        ASSERT_EQ(e->messageViews().size(), 1u);
        EXPECT_DOUBLE_EQ(e->bubbleWidth(), 254);
        EXPECT_EQ(e->frame().height(), 41) << c.own;
        EXPECT_EQ(e->messageViews()[0]->frame(), ui::Rect(c.x, 2, 247, 35)) << c.own;
        EXPECT_FALSE(e->messageViews()[0]->drawsSeparator());
    }
}

TEST_F(EnvelopeTest, LaterMessagesStackBelowASeparatorAndGrowTheEnvelope) {
    auto e = envelope(false, {message("first", false), message("second", false)});
    auto views = e->messageViews();
    ASSERT_EQ(views.size(), 2u);
    EXPECT_TRUE(views[1]->drawsSeparator());
    // 41 is the height of an envelope with one short message; less the 6 points of edge, the next
    // view starts at 35. The envelope then ends 6 points below the last view.
    EXPECT_EQ(views[1]->frame().y(), 41 - 6);
    EXPECT_EQ(e->frame().height(), views[1]->frame().maxY() + 6);

    // A run of 400 letters without a blank can't be wrapped between words, so it has to be broken
    // inside the word to fit. The view must then exceed the 35 points of a single line, while the
    // 6 points of edge stay the same.
    const std::string longText(400, 'w');
    auto tall = envelope(true, {message("a " + longText, true)});
    EXPECT_GT(tall->messageViews()[0]->frame().height(), 35);
    EXPECT_EQ(tall->frame().height(), tall->messageViews()[0]->frame().height() + 6);
}

// Walks through five statuses and names the accessory by its dynamic type. A declined photo has
// none, so its row holds a null pointer and the loop goes on before touching the view.
TEST_F(EnvelopeTest, DocumentsCarryTheAccessoryOfTheirStatus) {
    struct Case {
        int32_t status;
        bool photo;
        const char* accessory;  // "spinner", "pie", "arrow" or none
    };
    const Case cases[] = {
        {kKLDocumentStatusOffered, false, "spinner"}, {kKLDocumentStatusTransferring, true, "pie"},
        {kKLDocumentStatusAccepted, true, "pie"},     {kKLDocumentStatusComplete, false, "arrow"},
        {kKLDocumentStatusDeclined, true, nullptr},
    };
    for (const Case& c : cases) {
        auto e = envelope(false, {document(c.status, c.photo)});
        host->update();
        KLInstantMessageView* view = e->messageViews().at(0);
        ui::View* accessory = view->accessoryView().get();
        if (!c.accessory) {
            EXPECT_EQ(accessory, nullptr) << c.status;
            continue;
        }
        ASSERT_NE(accessory, nullptr) << c.status;
        // The casts are tried in turn and the first that succeeds gives the name. An accessory of
        // an unexpected type becomes "?", which matches no row and so fails the comparison with a
        // readable value.
        const std::string kind = dynamic_cast<ui::ActivityIndicatorView*>(accessory) ? "spinner"
                                 : dynamic_cast<KLInstantMessagePhotoProgressView*>(accessory)
                                     ? "pie"
                                 : dynamic_cast<ui::ImageView*>(accessory) ? "arrow"
                                                                           : "?";
        EXPECT_EQ(kind, c.accessory) << c.status;
        // The accessory begins 35 points from the right edge of the view, at x = 212.
        EXPECT_EQ(accessory->frame().x(), 247 - 35) << c.status;
        // The vertical centring is checked after a forced layout, since the view's height depends
        // on its text and the accessory has to follow it.
        e->layoutIfNeeded();
        EXPECT_DOUBLE_EQ(accessory->frame().midY(), view->bounds().height() / 2) << c.status;
        // 41 is the least height. A view of 35 gives exactly 41, while a view of 50 would give 56.
        EXPECT_EQ(e->frame().height(), std::max(41.0, view->frame().height() + 6));
    }
}

// Changes only the document after the envelope is built; the view has to follow without being
// told. The accessory is fetched again after a status change because a new status can replace it,
// which would leave an earlier pointer dangling.
TEST_F(EnvelopeTest, ATransferFollowsItsDocument) {
    auto d = document(kKLDocumentStatusOffered, true);
    auto e = envelope(true, {d});
    KLInstantMessageView* view = e->messageViews().at(0);
    d->setStatus(kKLDocumentStatusTransferring);
    d->setProgress(0.5f);
    auto* pie = dynamic_cast<KLInstantMessagePhotoProgressView*>(view->accessoryView().get());
    ASSERT_NE(pie, nullptr);
    // 0.5 has an exact binary form, so passing through a float loses nothing and the comparison
    // can be strict.
    EXPECT_DOUBLE_EQ(pie->progress(), 0.5);
    d->setStatus(kKLDocumentStatusComplete);
    EXPECT_NE(dynamic_cast<ui::ImageView*>(view->accessoryView().get()), nullptr);
    EXPECT_FALSE(d->attributes().empty());  // parsed again for the new status text
    d->setStatus(kKLDocumentStatusFailed);
    // The accessory is still there after a failure but shrinks to nothing, and the pump lets that
    // finish before the size is read.
    pump();
    EXPECT_EQ(view->accessoryView()->bounds().size, (ui::Size{0, 0}));  // shrunk away
}

TEST_F(EnvelopeTest, ContentShowsJoltsLinksAndEmoticons) {
    // The laid-out text can differ from the text that was sent: the ding command is shown as a
    // jolt, and a bare www address gains its scheme.
    EXPECT_EQ(laidOutText(*message("<ding>", false)), "JOLT!!!");
    const auto link = message("see www.example.org now", false);
    EXPECT_EQ(laidOutText(*link), "see http://www.example.org now");
    const auto smile = message("hi :) there", false);
    // The split cuts "hi :) there" around the emoticon into text, image and text. Blanks stay with
    // the words beside them, and the middle part is known by its entry, which carries the image
    // URL.
    const auto parts = KLInstantMessageView::splitIntoDrawableFragments(*smile);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].text, "hi ");
    ASSERT_TRUE(parts[1].entry);
    EXPECT_TRUE(parts[1].entry->get(kKLIMAttributeImageURL));
    EXPECT_EQ(parts[2].text, " there");
    // Without parsed content the whole text is the only part.
    KLInstantMessage plain("plain", ann, me, false);
    ASSERT_EQ(KLInstantMessageView::splitIntoDrawableFragments(plain).size(), 1u);
}

TEST_F(EnvelopeTest, TextThatIsNotUTF8IsDrawnWithReplacementCharacters) {
    // 0xE9 announces a three-byte sequence, but a blank follows, so that one byte becomes U+FFFD
    // (EF BF BD) and the rest is kept. The second line holds a complete two-byte character and
    // must come back unchanged.
    EXPECT_EQ(KLDrawableText("caf\xe9 ok"), "caf\xef\xbf\xbd ok");
    EXPECT_EQ(KLDrawableText("fine \xc3\xa9"), "fine \xc3\xa9");
    // Parsed (an emoticon) and plain messages alike reach the drawing as
    // valid text, and something is drawn.
    for (const char* text : {"bad \xff\xfe bytes :) here", "bad \xc3 bytes"}) {
        auto m = std::make_shared<KLInstantMessage>(text, ann, me, false);
        // Just the text with the emoticon is parsed, so the loop covers a message cut into
        // fragments and one drawn whole.
        if (std::string(text).find(":)") != std::string::npos) {
            KLChatController::interrogateInstantMessageForParsedContent(*m);
        }
        EXPECT_TRUE(os::isValidUTF8(laidOutText(*m))) << text;
        KLInstantMessageView view(m);
        // The height is measured for the same width of 200 that the view gets, so the lines fit
        // the frame they are drawn in.
        view.setFrame(ui::Rect(
            0, 0, 200,
            KLInstantMessageView::drawingHeightForInstantMessage(*m, ui::Rect(0, 0, 200, 35))));
        gfx::ImageContext ic(view.bounds().size);
        view.drawRect(ic.context(), view.bounds());
        const auto image = ic.makeImage();
        // Counts pixels that are more than half opaque. More than 20 of them means glyphs were
        // drawn, not just a few stray edge pixels.
        int ink = 0;
        for (int y = 0; y < image->pixelHeight(); ++y) {
            for (int x = 0; x < image->pixelWidth(); ++x) {
                ink += image->pixelAt(x, y).a > 128 ? 1 : 0;
            }
        }
        EXPECT_GT(ink, 20) << text;
    }
}

TEST_F(EnvelopeTest, ANulAndDirectionControlsStayInsideTheirMessage) {
    using namespace std::string_literals;
    // U+2068 opens an isolate and U+2069 closes it. Text with a direction control is wrapped in
    // the pair, so its effect ends with the message and can't turn text drawn beside it.
    const std::string fsi = "\xE2\x81\xA8", pdi = "\xE2\x81\xA9";
    struct Case {
        std::string text;
        std::string drawn;
    };
    // Literals are split after an escape where the next letter is a hex digit: "\x80b" would
    // otherwise be read as one longer escape. The s suffix keeps the length, as a plain C string
    // would end at the NUL. In the isolate row the first closing mark ends the message's own
    // isolate and the second ends the wrapper.
    const Case cases[] = {
        {"a\0b"s,
         "a\xE2\x90\x80"
         "b"},  // NUL shown, text goes on
        {"ab\xE2\x80\xAE"
         "cd",
         fsi +
             "ab\xE2\x80\xAB"
             "cd" +
             pdi},  // RLO: an embedding
        {"ab\xE2\x80\xAD"
         "cd",
         fsi +
             "ab\xE2\x80\xAA"
             "cd" +
             pdi},  // LRO likewise
        {"\xE2\x81\xA7"
         "ab",
         fsi +
             "\xE2\x81\xA7"
             "ab" +
             pdi + pdi},  // an open isolate closed
        {"a\xE2\x81\xA9"
         "b",
         "ab"},  // a stray pop dropped
        {"plain", "plain"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KLDrawableText(c.text), c.drawn) << c.text;
    }

    // The text after a NUL is laid out, measured and drawn.
    const ui::Font font = ui::Font::systemFontOfSize(14);
    // Text cut at the NUL would be as wide as "abc" alone. With the visible sign in its place, the
    // line must be at least as wide as "abcdef".
    const double whole = gfx::TextLayout("abcdef", font).size().width;
    EXPECT_GE(gfx::TextLayout(KLDrawableText("abc\0def"s), font).size().width, whole);
    // Six bytes at first, "short" and the NUL, then phrases of 20 bytes until there are 406. If
    // measuring stopped at the NUL, both heights below would be equal instead of more than 40
    // points apart.
    std::string longText = "short"s + '\0';
    while (longText.size() < 400) {
        longText += " words after the nul";
    }
    const ui::Rect box(0, 0, 247, 35);
    EXPECT_GT(KLInstantMessageView::drawingHeightForInstantMessage(
                  KLInstantMessage(longText, ann, me, false), box),
              KLInstantMessageView::drawingHeightForInstantMessage(
                  KLInstantMessage("short", ann, me, false), box) +
                  40);

    // After a right-to-left override, letters keep their order: "def" reads
    // left to right, and so does the word after it.
    const std::string drawn = KLDrawableText(
        "abc \xE2\x80\xAE"
        "def ghi");
    const gfx::TextLayout line(drawn, font);
    // Caret positions show the visual order. The controls' bytes all lie outside ASCII, so
    // searching for a letter finds that letter. An override that was obeyed would put f to the
    // left of d.
    const double d = line.caretRectForIndex(drawn.find('d')).x();
    const double f = line.caretRectForIndex(drawn.find('f')).x();
    const double g = line.caretRectForIndex(drawn.find('g')).x();
    EXPECT_LT(d, f);
    EXPECT_LT(f, g);
}

// Counts how often text is shaped to prove that a view reuses its layout: repeated draws at one
// width cost one shaping, and a new width or message costs one more.
TEST_F(EnvelopeTest, ALongMessageIsLaidOutOncePerSizeAndDrawsOnlyTheLinesInView) {
    std::string text;
    while (text.size() < 60000) {
        text += "a long message of plain words that goes on and on ";
    }
    auto m = std::make_shared<KLInstantMessage>(text, ann, me, false);
    KLChatController::interrogateInstantMessageForParsedContent(*m);
    // With no attributes the message is one single part, which is why one layout can be counted as
    // one shaping.
    ASSERT_TRUE(m->attributes().empty());
    KLInstantMessageView view(m);
    const double h =
        KLInstantMessageView::drawingHeightForInstantMessage(*m, ui::Rect(0, 0, 247, 35));
    view.setFrame(ui::Rect(0, 0, 247, h));
    gfx::ImageContext ic(view.bounds().size);
    // Read after the height has been measured, since measuring may shape the text as well and
    // would spoil the count.
    const uint64_t before = gfx::TextLayout::shapedCount();
    // A whole draw, then the slices a scroll uncovers, bottom to top.
    view.drawRect(ic.context(), view.bounds());
    // Strips of 40 points, 120 apart, going up from the bottom. None of them may add a shaping to
    // that of the whole draw.
    for (double y = h - 40; y > 0; y -= 120) {
        view.drawRect(ic.context(), ui::Rect(0, y, 247, 40));
    }
    EXPECT_EQ(gfx::TextLayout::shapedCount(), before + 1);
    // A new width lays it out again, once; so does another message.
    view.setFrame(ui::Rect(0, 0, 200, h));
    view.drawRect(ic.context(), view.bounds());
    view.drawRect(ic.context(), ui::Rect(0, 0, 200, 40));
    EXPECT_EQ(gfx::TextLayout::shapedCount(), before + 2);
    view.setInstantMessage(std::make_shared<KLInstantMessage>("short", ann, me, false));
    view.drawRect(ic.context(), view.bounds());
    view.drawRect(ic.context(), view.bounds());
    EXPECT_EQ(gfx::TextLayout::shapedCount(), before + 3);

    // A slice near the end inks only the lines that cross it.
    view.setInstantMessage(m);
    // The frame is still 200 wide, but its height was measured for 247. The narrower text needs
    // more lines, so there is text where the slice lies.
    gfx::ImageContext slice(view.bounds().size);
    const ui::Rect nearEnd(0, h - 60, 200, 20);
    view.drawRect(slice.context(), nearEnd);
    const auto image = slice.makeImage();
    int above = 0;
    int inside = 0;
    for (int y = 0; y < image->pixelHeight(); ++y) {
        for (int x = 0; x < image->pixelWidth(); ++x) {
            if (image->pixelAt(x, y).a > 0) {
                (y < nearEnd.minY() - 20 ? above : inside) += 1;
            }
        }
    }
    EXPECT_EQ(above, 0);
    EXPECT_GT(inside, 20);
}

TEST_F(EnvelopeTest, ABubbleOfManyLinksEndsWhereItsTextEnds) {
    // The blank below the last inked row of a message's view, drawn at the
    // height its envelope gave it.
    const auto blankBelow = [&](const std::shared_ptr<KLInstantMessage>& m) {
        // The envelope is built first because its height is what is being tested. Then the view is
        // drawn and scanned from the bottom row up: in a view 35 high whose lowest ink is in row
        // 25, the result is 10. A view without ink gives its full height.
        auto e = envelope(false, {m});
        KLInstantMessageView* view = e->messageViews().at(0);
        const ui::Rect b = view->bounds();
        gfx::ImageContext ic(b.size);
        // Draws just the lowest 200 points, enough to find the last line. The maximum keeps the
        // start at 0 for a view shorter than that.
        view->drawRect(ic.context(), ui::Rect(0, std::max(0.0, b.height() - 200), b.width(), 200));
        const auto image = ic.makeImage();
        for (int y = image->pixelHeight() - 1; y >= 0; --y) {
            for (int x = 0; x < image->pixelWidth(); ++x) {
                if (image->pixelAt(x, y).a > 128) {
                    return b.height() - y;
                }
            }
        }
        return b.height();
    };
    // Two hundred different links, so a small error in the height of each line would add up to a
    // visible gap. The blank after the last one is removed, leaving the text to end in a link.
    std::string links;
    for (int i = 0; i < 200; ++i) {
        links += "http://site" + std::to_string(i) + ".example/page ";
    }
    links.pop_back();
    const auto many = message(links, false);
    ASSERT_FALSE(many->attributes().empty());
    // A message with one link sets the expected blank, so the test needs no fixed number for the
    // lower margin.
    const double expected = blankBelow(message("one http://site.example/page", false));
    EXPECT_NEAR(blankBelow(many), expected, 2);
}

// Line breaks and blanks a message ends in take no room in its bubble: the
// bubble is as tall as the text's last visible line needs. The message keeps
// its text as it was written.
TEST_F(EnvelopeTest, AMessageEndingInBlanksGetsNoEmptyLinesInItsBubble) {
    // Each row pairs a text with the same text without its trailing blanks; both must give equal
    // frames. Blanks in front are kept, as the row with a leading no-break space shows. The rows
    // with 60 and 40 blanks would wrap onto further lines if the blanks counted.
    struct Case {
        std::string text, trimmed;
    };
    const std::string link = "see http://site.example/page";
    for (const Case& c :
         {Case{"hello\n", "hello"}, Case{"hello\r\n", "hello"}, Case{"hello\n\n\n", "hello"},
          Case{"hello \n \t", "hello"}, Case{"two\nlines\n", "two\nlines"}, Case{link + "\n", link},
          Case{link + " and more\n\n", link + " and more"},
          // Unicode's blanks and line ends too: no-break, ideographic, line separator.
          Case{"hello\u00A0", "hello"}, Case{"hello\u3000\u3000", "hello"},
          Case{"hello\u2028", "hello"}, Case{"two\nlines\u00A0\u3000\n", "two\nlines"},
          Case{"\u00A0hello", "\u00A0hello"}, Case{"hello" + repeated("\u00A0", 60), "hello"},
          Case{"hello" + repeated("\u3000", 40), "hello"}}) {
        for (bool own : {true, false}) {
            const auto m = message(c.text, own);
            auto e = envelope(own, {m});
            auto plain = envelope(own, {message(c.trimmed, own)});
            EXPECT_EQ(e->messageViews().at(0)->frame(), plain->messageViews().at(0)->frame())
                << ::testing::PrintToString(c.text) << own;
            EXPECT_EQ(e->frame().height(), plain->frame().height())
                << ::testing::PrintToString(c.text);
            // Trimming concerns the layout alone, so the message must still return what was
            // written.
            EXPECT_EQ(m->text(), c.text);
        }
        // The height a message is given ahead of its layout.
        const ui::Rect box(0, 0, 247, 35);
        EXPECT_EQ(
            KLInstantMessageView::drawingHeightForInstantMessage(*message(c.text, false), box),
            KLInstantMessageView::drawingHeightForInstantMessage(*message(c.trimmed, false), box))
            << ::testing::PrintToString(c.text);
    }
    // A message of blanks alone is one line high, as a short one.
    for (const std::string blanks : {" ", "\n\n", " \r\n ", "\u3000", "\u00A0\n"}) {
        // Trimming would leave nothing here, yet the bubble must not collapse: it stays as high as
        // one for "hello".
        EXPECT_EQ(envelope(false, {message(blanks, false)})->frame().height(),
                  envelope(false, {message("hello", false)})->frame().height())
            << ::testing::PrintToString(blanks);
    }
}

TEST_F(EnvelopeTest, StaleHighlightRangesAreCutAtTheEndAndParsedAgain) {
    auto d = document(kKLDocumentStatusOffered, false);
    // A copy of the attributes, altered and then put back. A length of 5000 reaches far beyond the
    // text, as if the range had been worked out for a longer one.
    auto entries = d->attributes();
    for (auto& entry : entries) {
        if (entry.boolFor(kKLIMAttributeHighlight)) {
            entry.set(kKLIMAttributeSourceLength, 5000);
        }
    }
    d->setAttributes(entries);
    // The layout has to cope with the range before anything has corrected it. After the pump the
    // attributes must have been parsed anew.
    EXPECT_FALSE(laidOutText(*d).empty());
    pump();
    for (const auto& entry : d->attributes()) {
        EXPECT_LT(entry.integerFor(kKLIMAttributeSourceLength), 5000);
    }
}

TEST_F(EnvelopeTest, ASingleTapHidesTheKeyboardLaterADoubleTapOffersCopy) {
    auto chatView = std::make_shared<KLChatView>(ui::Rect(0, 0, 320, 416));
    chatView->setLastEnvelopeRect(ui::Rect(0, 0, 320, 0));
    showView(chatView);
    chatView->addInstantMessage(message("tap me", false));
    host->update();
    int posted = 0;
    auto token = os::NotificationCenter::defaultCenter().addObserver(
        KLChatViewShouldDisplayFullyNotification, nullptr, [&](const os::Notification& n) {
            // Counts a notification only if its object is a message view; for another kind of view
            // the cast gives null and adds 0.
            posted += dynamic_cast<const KLInstantMessageView*>(
                          static_cast<const ui::View*>(n.object.get())) != nullptr;
        });
    KLInstantMessageView* view = chatView->lastMessageEnvelope()->messageViews().at(0);
    ASSERT_TRUE(host->tapView(*view));
    // Nothing is posted at once, because a second tap could still follow. After 250 milliseconds
    // the tap counts as a single one.
    EXPECT_EQ(posted, 0);
    advance(std::chrono::milliseconds(250));
    EXPECT_EQ(posted, 1);
    // Leaves enough time for the next tap to start a new gesture rather than join this one.
    advance(std::chrono::milliseconds(600));

    const ui::Point p = host->screenPointOfView(*view);
    host->tap(p);
    host->tap(p);  // the second tap of a double tap
    advance(std::chrono::seconds(1));
    // The count is still 1 a second later: the first half of a double tap must not hide the
    // keyboard. The copied text includes the sender's name.
    EXPECT_EQ(posted, 1);
    ASSERT_TRUE(host->tapViewWithAccessibilityLabel("Copy"));
    EXPECT_EQ(ui::Pasteboard::generalPasteboard().string(), "ann: tap me");
}

TEST_F(EnvelopeTest, ATapOpensOnlyTheTappedLinkOfASchemeUsersExpect) {
    auto chatView = std::make_shared<KLChatView>(ui::Rect(0, 0, 320, 416));
    chatView->setLastEnvelopeRect(ui::Rect(0, 0, 320, 0));
    showView(chatView);
    chatView->addInstantMessage(
        message("http://one.example/a and https://two.example/b zmsgr:callphone?n=1", false));
    host->update();
    KLInstantMessageView* view = chatView->lastMessageEnvelope()->messageViews().at(0);
    // The view's corner in the coordinates the host taps in; the offsets below are added to it.
    const ui::Point origin = view->convertPointToView({0, 0}, nullptr);
    host->tap({origin.x + 20, origin.y + 19});  // on the first link
    EXPECT_EQ(opened, (std::vector<std::string>{"http://one.example/a"}));
    opened.clear();
    // Near the lower right corner, where the text ends. Whatever is hit there, no address that
    // starts with the messenger's own scheme may be opened; rfind from position 0 tests for just
    // that prefix.
    host->tap({origin.x + view->bounds().width() - 15, origin.y + view->bounds().height() - 12});
    for (const auto& url : opened) {
        EXPECT_EQ(url.rfind("zmsgr:", 0), std::string::npos) << url;
    }
}

TEST_F(EnvelopeTest, StatusBubblesOpenOnlyLinksUsersExpect) {
    struct Case {
        const char* url;
        bool opens;
    };
    // The tap is accepted in all three cases and the pressed state goes away again, but only the
    // web address is opened. An empty address opens nothing.
    for (const Case& c : {Case{"https://blog.example/today", true},
                          Case{"zmsgr:callphone?n=190012345", false}, Case{"", false}}) {
        auto status = std::make_shared<KLStatusMessage>("Out and about", c.url);
        auto view = std::make_shared<KLInstantMessageStatusView>(ui::Rect(5, 5, 310, 0), status);
        EXPECT_GE(view->frame().height(), 36);
        showView(view);
        opened.clear();
        ASSERT_TRUE(host->tapView(*view));
        EXPECT_EQ(opened.size(), c.opens ? 1u : 0u) << c.url;
        EXPECT_FALSE(view->isPressed());
        // Takes the bubble off the screen, so the next case's tap can't land on it.
        windows.clear();
    }
    // Without a link the text has 14 points more room, so a long text needs no more height.
    const std::string text(160, 'x');
    KLInstantMessageStatusView plain(ui::Rect(0, 0, 310, 0),
                                     std::make_shared<KLStatusMessage>(text, ""));
    KLInstantMessageStatusView linked(
        ui::Rect(0, 0, 310, 0), std::make_shared<KLStatusMessage>(text, "https://a.example/"));
    EXPECT_LE(plain.frame().height(), linked.frame().height());
}

TEST_F(EnvelopeTest, AFailureEnvelopeOfOneShortMessage) {
    KLInstantMessageFailureEnvelopeView e(ui::Rect(5, 5, 310, 0));
    e.setIconCache(&cache);
    e.addInstantMessage(message("lost", true), false);
    // The message starts at 14 and ends at 49, which leaves 26 points below it for the buttons;
    // they end 6 points above the edge, at 69. With a second message the buttons move down along
    // with that edge.
    EXPECT_EQ(e.frame().height(), 75);
    EXPECT_EQ(e.messageViews().at(0)->frame(), ui::Rect(13, 14, 247, 35));
    EXPECT_EQ(e.resendMessagesButton().frame().maxY(), 75 - 6);
    EXPECT_EQ(e.deleteMessagesButton().frame().maxY(), 75 - 6);
    e.addInstantMessage(message("also lost", true), false);
    EXPECT_EQ(e.failedMessages().size(), 2u);
    EXPECT_EQ(e.resendMessagesButton().frame().maxY(), e.frame().height() - 6);
}

}  // namespace

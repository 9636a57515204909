// Drawing of the rich-text view: chunked drawing of a tall page while it
// scrolls, and touches on links and touchable blocks through the offscreen
// host.

#include <gtest/gtest.h>

#include "loomkit/LKRichTextChunkView.h"
#include "loomkit/LKRichTextView.h"
#include "loomkit/tessaform/LKRTActionLoad.h"
#include "platform/ui/Application.h"
#include "tests/platform/ui/UiFixture.h"

namespace {

using gfx::Color;
using gfx::Point;

struct CountingAction : LKRTAction {
    int runs = 0;
    void doAction() override { ++runs; }
};

class LKRichTextViewDrawingTest : public uitest::UiFixture {
  protected:
    // A page of `blocks` blocks, each 100 high with a line of text; the one
    // at `redAt` is red. The view shows 320 x 480 of it.
    std::shared_ptr<LKRichTextView> tallPage(int blocks, int redAt = -1, bool chunks = true) {
        auto v = std::make_shared<LKRichTextView>(gfx::Rect(0, 0, 320, 480));
        v->setUseChunksForSpeed(chunks);
        v->pushLayoutUsingTheme(true);
        v->startLayout();
        for (int i = 0; i < blocks; ++i) {
            if (i == redAt) {
                v->setBlockBackgroundColor(Color::redColor());
            }
            v->startBlock(-1, false);
            v->addText("message " + std::to_string(i));
            v->endBlockWithPadding(false, 100);
            v->setBlockBackgroundColor(Color::clearColor());
        }
        v->endLayout();
        v->popLayout();
        v->setFrame(gfx::Rect(0, 0, 320, 480));
        v->setContentSize(gfx::Size{320, double(v->rootDiv()->height())});
        return v;
    }
    std::vector<int> chunkOffsets(const LKRichTextView& v) const {
        std::vector<int> out;
        for (const auto& s : v.subviews()) {
            if (auto* chunk = dynamic_cast<LKRichTextChunkView*>(s.get())) {
                out.push_back(chunk->chunkOffset());
            }
        }
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(LKRichTextViewDrawingTest, TheFirstDrawingMakesTwoChunksAtTheAlignedOffset) {
    for (const auto& [offset, top] :
         {std::pair{700.0, 512}, std::pair{-40.0, 0}, std::pair{0.0, 0}}) {
        auto v = tallPage(40);
        v->setContentOffset(Point{0, offset});
        showView(v);
        host->renderScreen();
        ASSERT_TRUE(v->topChunkView()) << offset;
        EXPECT_EQ(v->topChunkView()->chunkOffset(), top);
        EXPECT_EQ(v->bottomChunkView()->chunkOffset(), top + 512);
        EXPECT_EQ(v->topChunkView()->tag(), top + 100000);
        EXPECT_FALSE(v->topChunkView()->drawPlaceHolderOnly());
        EXPECT_TRUE(v->bottomChunkView()->drawPlaceHolderOnly());
        EXPECT_EQ(v->findChunkViewForChunkYOffset(top + 512), v->bottomChunkView());
        windows.clear();
    }
}

TEST_F(LKRichTextViewDrawingTest, ScrollingShowsPlaceholdersUntilItStops) {
    auto v = tallPage(1000);  // 100,000 points, held at 65,535
    showView(v);
    host->renderScreen();
    const auto oldBottom = v->bottomChunkView();
    v->setContentOffset(Point{0, 600});  // while dragging
    EXPECT_EQ(v->topChunkView(), oldBottom);
    EXPECT_EQ(v->bottomChunkView()->chunkOffset(), 1024);
    EXPECT_TRUE(v->bottomChunkView()->drawPlaceHolderOnly());
    EXPECT_TRUE(v->topChunkView()->drawPlaceHolderOnly());
    v->scrollViewDidEndDragging(*v, false);
    EXPECT_FALSE(v->topChunkView()->drawPlaceHolderOnly());
    EXPECT_FALSE(v->bottomChunkView()->drawPlaceHolderOnly());
    // However long the page, only the chunks in sight (and those passed) exist.
    EXPECT_EQ(chunkOffsets(*v), (std::vector<int>{0, 512, 1024}));
    v->purgeOffscreenChunkViews();
    EXPECT_EQ(chunkOffsets(*v), (std::vector<int>{512, 1024}));

    // Scrolling back up finds the chunk again or makes it.
    v->setContentOffset(Point{0, 100});
    EXPECT_EQ(v->topChunkView()->chunkOffset(), 0);
    EXPECT_EQ(v->bottomChunkView()->chunkOffset(), 512);
    // A jump far down sets up the chunks there once scrolling stops.
    v->setContentOffset(Point{0, 5000});
    EXPECT_EQ(v->topChunkView()->chunkOffset(), 0);
    v->scrollViewDidEndDecelerating(*v);
    EXPECT_EQ(v->topChunkView()->chunkOffset(), 4608);
    EXPECT_EQ(v->bottomChunkView()->chunkOffset(), 5120);
    EXPECT_FALSE(v->topChunkView()->drawPlaceHolderOnly());
}

TEST_F(LKRichTextViewDrawingTest, AChunkDrawsItsBandOfThePage) {
    auto v = tallPage(20, 6);  // the red block spans 600 to 700
    v->setContentOffset(Point{0, 520});
    showView(v);
    host->renderScreen();
    auto chunk = v->topChunkView();
    ASSERT_EQ(chunk->chunkOffset(), 512);
    const auto full = host->renderView(*chunk);
    EXPECT_EQ(full->pixelAt(300, 600 - 512 + 50), (gfx::Pixel{255, 0, 0, 255}));
    EXPECT_NE(full->pixelAt(300, 700 - 512 + 10), (gfx::Pixel{255, 0, 0, 255}));
    // The screen shows it where the page is scrolled to.
    const auto screen = host->renderScreen();
    EXPECT_EQ(screen->pixelAt(300, 600 - 520 + 50), (gfx::Pixel{255, 0, 0, 255}));

    // Redrawing a rectangle marks only the chunks it meets.
    host->renderScreen();
    v->setNeedsDisplayInRect(gfx::Rect(0, 600, 10, 10));
    EXPECT_TRUE(v->topChunkView()->needsDisplay());
    EXPECT_FALSE(v->bottomChunkView()->needsDisplay());
}

TEST_F(LKRichTextViewDrawingTest, ScrollingWithinTheChunksRedrawsNeitherOfThem) {
    auto v = tallPage(20);
    showView(v);
    host->renderScreen();
    v->scrollViewDidEndDragging(*v, false);
    host->renderScreen();
    ASSERT_FALSE(v->topChunkView()->needsDisplay());
    ASSERT_FALSE(v->bottomChunkView()->needsDisplay());
    for (double y : {40.0, 200.0, 480.0}) {
        v->setContentOffset(Point{0, y});
        EXPECT_FALSE(v->topChunkView()->needsDisplay()) << y;
        EXPECT_FALSE(v->bottomChunkView()->needsDisplay()) << y;
        EXPECT_TRUE(v->needsDisplay()) << y;  // the page itself is composed again
    }
    // A change of content still redraws every chunk.
    v->setNeedsDisplay();
    EXPECT_TRUE(v->topChunkView()->needsDisplay());
    EXPECT_TRUE(v->bottomChunkView()->needsDisplay());
}

TEST_F(LKRichTextViewDrawingTest, FastFirstDrawCompletesTheTopChunkLater) {
    auto v = tallPage(20);
    v->setFastFirstDraw(true);
    showView(v);
    host->renderScreen();
    ASSERT_TRUE(v->topChunkView());
    EXPECT_TRUE(v->topChunkView()->drawPlaceHolderOnly());
    advance(std::chrono::milliseconds(249));
    EXPECT_TRUE(v->topChunkView()->drawPlaceHolderOnly());
    advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(v->topChunkView()->drawPlaceHolderOnly());
    EXPECT_TRUE(v->bottomChunkView()->drawPlaceHolderOnly());

    // A new layout drops the chunks; the next drawing makes fresh ones.
    const auto old = v->topChunkView();
    v->pushLayoutUsingTheme(true);
    v->startLayout();
    v->endLayout();
    v->popLayout();
    EXPECT_FALSE(v->topChunkView());
    EXPECT_TRUE(chunkOffsets(*v).empty());
    host->renderScreen();
    ASSERT_TRUE(v->topChunkView());
    EXPECT_NE(v->topChunkView(), old);
}

class LKRichTextViewTouchTest : public LKRichTextViewDrawingTest {
  protected:
    void SetUp() override {
        LKRichTextViewDrawingTest::SetUp();
        action = std::make_shared<CountingAction>();
        view = std::make_shared<LKRichTextView>(gfx::Rect(0, 0, 320, 480));
        LKRichTextView& v = *view;
        v.pushLayoutUsingTheme(true);
        v.startLayout();
        v.pushSubmenuDivWithActions({action});  // a touchable block, 0 to 60
        v.addVerticalSpace(60);
        v.popSubmenuDivWithMinimumHeight(0);
        v.startBlock(-1, false);  // a link below it
        v.addText("link", LKRTActionList{action});
        v.endBlockWithPadding(false, 0);
        v.startBubbleWithColor(Color::whiteColor(), 0);  // a link in a bubble
        v.addText("bubble", LKRTActionList{action});
        v.endBubble();
        v.endLayout();
        v.popLayout();
        showView(view);
        host->renderScreen();
        const auto& content = static_cast<LKRTVDivDrawable&>(*v.rootDiv()->drawables().at(0));
        const auto& block = static_cast<LKRTVDivDrawable&>(*content.drawables().at(1));
        const auto& link = *block.drawables().at(0);
        inLink = Point{link.x() + 3.0, block.y() + link.y() + 5.0};
        const auto& bubble = static_cast<LKRTVDivDrawable&>(*content.drawables().at(2));
        const auto& bubbleLink = *bubble.drawables().at(0);
        inBubbleLink = Point{bubble.x() + bubbleLink.x() + 3.0, bubble.y() + bubbleLink.y() + 5.0};
    }
    Point inLink;
    Point inBubbleLink;
    std::shared_ptr<CountingAction> action;
    std::shared_ptr<LKRichTextView> view;
};

TEST_F(LKRichTextViewTouchTest, ATouchHighlightsAfterADelayAndTriggersWhenLiftedOnTheDrawable) {
    const Point inBlock{100, 30};
    host->touchDown(inBlock);
    LKRTVDrawable* touched = view->touchedDrawable();
    ASSERT_TRUE(touched);
    EXPECT_EQ(touched->state(), 0);
    advance(std::chrono::milliseconds(300));
    EXPECT_EQ(touched->state(), 1);
    EXPECT_EQ(view->triggerInfo()->x, 100);
    EXPECT_EQ(view->triggerInfo()->y, 30);
    host->touchUp(inBlock);
    EXPECT_EQ(action->runs, 1);
    EXPECT_EQ(touched->state(), 0);
    EXPECT_FALSE(view->touchedDrawable());

    // A quick tap triggers without the highlight; the link does too.
    host->tap(inLink);
    EXPECT_EQ(action->runs, 2);
    advance(std::chrono::milliseconds(300));
    EXPECT_EQ(touched->state(), 0);
}

TEST_F(LKRichTextViewTouchTest, MovingOrLiftingElsewhereEndsTheTouchWithoutTriggering) {
    host->touchDown(Point{100, 30});
    ASSERT_TRUE(view->touchedDrawable());
    host->touchMove(Point{101, 30});
    EXPECT_FALSE(view->touchedDrawable());
    host->touchUp(Point{101, 30});
    EXPECT_EQ(action->runs, 0);

    // Lifting on another drawable does not trigger the first.
    host->touchDown(Point{100, 30});
    host->touchUp(inLink);
    EXPECT_EQ(action->runs, 0);
    std::optional<LKRTVTriggerInfo> info;
    EXPECT_TRUE(view->findTouchedDrawableFrom(view->rootDiv(), inLink, 0, 0, &info));
    EXPECT_EQ(info->y, 5);
}

TEST_F(LKRichTextViewTouchTest, LinksInsideABubbleAreNotFound) {
    EXPECT_FALSE(view->findTouchedDrawableFrom(view->rootDiv(), inBubbleLink, 0, 0, nullptr));
    host->tap(inBubbleLink);
    EXPECT_EQ(action->runs, 0);
}

TEST_F(LKRichTextViewTouchTest, ALinkOpensOnlyTheSchemesALinkMayOpen) {
    std::vector<std::string> opened;
    ui::Application::sharedApplication().setOpenURLHandler([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    for (const char* url : {"file:///etc/passwd", "zmsgr:sendim?u=x", "http://example.org/"}) {
        auto load = std::make_shared<LKRTActionLoad>();
        load->setResourceType(kLKRTResourceSystemURL);
        load->setResource(url);
        auto v = std::make_shared<LKRichTextView>(gfx::Rect(0, 0, 320, 480));
        v->pushLayoutUsingTheme(true);
        v->startLayout();
        v->startBlock(-1, false);
        v->addVerticalSpace(40);  // below the status bar
        v->addText("open", LKRTActionList{load});
        v->endBlockWithPadding(false, 40);
        v->endLayout();
        v->popLayout();
        windows.clear();
        showView(v);
        host->tap(Point{5, 50});
        pump();
    }
    ui::Application::sharedApplication().setOpenURLHandler(nullptr);
    EXPECT_EQ(opened, (std::vector<std::string>{"http://example.org/"}));
}

}  // namespace

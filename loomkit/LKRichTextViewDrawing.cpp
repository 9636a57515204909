// LKRichTextView: drawing, chunked drawing while scrolling, and touches.

#include <algorithm>

#include "loomkit/LKRichTextChunkView.h"
#include "loomkit/LKRichTextView.h"

namespace {

// A touch that moves or ends sooner than this shows no highlight, though a quick tap still runs
// its action.
constexpr auto kHighlightDelay = std::chrono::milliseconds(300);
// How long the first placeholders stay up before refreshFastDrawViews replaces one of them with
// real content.
constexpr auto kFastDrawDelay = std::chrono::milliseconds(250);
// Applied on every offset change while decelerating, so it compounds: a velocity of 100 becomes
// 93, then 86.49.
constexpr double kDecelerationDamping = 0.93;

// Integer division rounds down to the start of a chunk: for a chunk height h, a y of 2h + 5 gives
// 2h. Negative offsets, as when the page is pulled down past its top, count as 0.
int32_t alignedChunk(int32_t y) {
    return std::max(0, y) / LKRichTextView::kChunkHeight * LKRichTextView::kChunkHeight;
}

}  // namespace

// Drawing.

void LKRichTextView::drawRect(gfx::GraphicsContext& ctx, const gfx::Rect& rect) {
    if (inLayout_) {
        return;
    }
    if (useChunksForSpeed_) {
        if (!topChunkView_) {
            createChunkViews();
            if (fastFirstDraw_) {
                fastDrawTimer_ = os::RunLoop::main().makeTimerAfter(
                    kFastDrawDelay, os::Duration::zero(), [this] { refreshFastDrawViews(); });
            }
        }
        ui::ScrollView::drawRect(ctx, rect);
        return;
    }
    ui::ScrollView::drawRect(ctx, rect);
    if (const auto& background = theme_->pageColorBackground()) {
        ctx.setFillColor(*background);
        ctx.fillRect(rect);
    }
    rootDiv_->drawRect(rect, ctx, 0, 0, 0, 0);
}

void LKRichTextView::setNeedsDisplay() {
    for (const auto& subview : subviews()) {
        subview->setNeedsDisplay();
    }
    ui::ScrollView::setNeedsDisplay();
}

// The rect is in this view's coordinates and is shifted into each subview's. Chunk views sit at x
// 0, so only y needs shifting: for a chunk starting at 1000, a rect at y 1010 becomes y 10.
void LKRichTextView::setNeedsDisplayInRect(const gfx::Rect& rect) {
    for (const auto& subview : subviews()) {
        if (subview->frame().intersects(rect)) {
            subview->setNeedsDisplayInRect(rect.offsetBy(0, -subview->frame().y()));
        }
    }
}

// Chunks.

void LKRichTextView::createChunkViews() {
    const int32_t c0 = alignedChunk(static_cast<int32_t>(contentOffset().y));
    topChunkView_ = addChunkViewForYOffset(c0);
    setupChunkView(*topChunkView_, fastFirstDraw_);
    bottomChunkView_ = addChunkViewForYOffset(c0 + kChunkHeight);
    setupChunkView(*bottomChunkView_, true);
}

std::shared_ptr<LKRichTextChunkView> LKRichTextView::addChunkViewForYOffset(int32_t offset) {
    auto chunk =
        std::make_shared<LKRichTextChunkView>(gfx::Rect(0, offset, bounds().width(), kChunkHeight));
    // The tag encodes the chunk's offset and is what findChunkViewForChunkYOffset searches by, so
    // both must use the same base.
    chunk->setTag(offset + kChunkTagBase);
    addSubview(chunk);
    return chunk;
}

std::shared_ptr<LKRichTextChunkView> LKRichTextView::findChunkViewForChunkYOffset(
    int32_t offset) const {
    for (const auto& subview : subviews()) {
        if (subview->tag() == offset + kChunkTagBase) {
            // The cast guards against another kind of subview that happens to carry the same tag.
            if (auto chunk = std::dynamic_pointer_cast<LKRichTextChunkView>(subview)) {
                return chunk;
            }
        }
    }
    return nullptr;
}

// The background image is used only when the theme has no background colour. Sending the chunk to
// the back keeps it from covering the text fields, switches and buttons that are subviews of the
// same view.
void LKRichTextView::setupChunkView(LKRichTextChunkView& chunk, bool drawPlaceholder) {
    if (const auto& background = theme_->pageColorBackground()) {
        chunk.setBackgroundColor(*background);
    } else {
        chunk.setBackgroundImage(theme_->pageImageBackground());
    }
    sendSubviewToBack(&chunk);
    chunk.setDrawPlaceHolderOnly(drawPlaceholder);
}

// Turns a placeholder into a drawn chunk. A null chunk or one already drawn is left alone, so
// callers can call it freely without causing extra redraws.
void LKRichTextView::completeChunk(LKRichTextChunkView* chunk) {
    if (chunk && chunk->drawPlaceHolderOnly()) {
        chunk->setDrawPlaceHolderOnly(false);
        chunk->setNeedsDisplay();
    }
}

// Keeps topChunkView_ on the chunk that contains the current offset and bottomChunkView_ on the
// one after it. While scrolling, new chunks are only placeholders and existing ones are not
// completed, so the costly drawing waits for the call made when scrolling stops.
void LKRichTextView::shuffleChunkViews(bool scrolling) {
    if (!topChunkView_) {
        return;
    }
    const int32_t y = std::max(0, static_cast<int32_t>(contentOffset().y));
    const int32_t c = alignedChunk(y);
    const int32_t t = topChunkView_->chunkOffset();
    auto addChunk = [&](int32_t offset) {
        auto chunk = addChunkViewForYOffset(offset);
        setupChunkView(*chunk, scrolling);
        return chunk;
    };
    if (c > t) {
        // Moved down by one chunk: the old bottom becomes the top. For a chunk height h, going
        // from y = h - 1 to y = h + 20 changes c from 0 to h, and the chunk at 2h is then found or
        // added.
        if (bottomChunkView_ && bottomChunkView_->chunkOffset() == c) {
            topChunkView_ = bottomChunkView_;
            if (!scrolling) {
                completeChunk(topChunkView_.get());
            }
            if (auto next = findChunkViewForChunkYOffset(c + kChunkHeight)) {
                bottomChunkView_ = next;
                // The next chunk is drawn now only if the bottom edge of the visible area reaches
                // it; otherwise it can stay a placeholder.
                if (!scrolling && next->drawPlaceHolderOnly() &&
                    y + bounds().height() >= next->chunkOffset()) {
                    completeChunk(next.get());
                }
            } else {
                bottomChunkView_ = addChunk(c + kChunkHeight);
            }
            return;
        }
    } else if (c < t) {
        // The mirror case, moved up by one chunk: the old top becomes the bottom, and the chunk
        // above is reused if it is still a subview.
        if (t == c + kChunkHeight) {
            bottomChunkView_ = topChunkView_;
            if (auto found = findChunkViewForChunkYOffset(c)) {
                topChunkView_ = found;
                if (!scrolling) {
                    completeChunk(found.get());
                }
            } else {
                topChunkView_ = addChunk(c);
            }
            return;
        }
    }
    // A jump of more than one chunk leaves the current pair alone while scrolling. The pair is
    // rebuilt below once the scrolling has ended.
    if (scrolling) {
        return;
    }
    if (c != t) {
        setupVisibleChunkViewsForYOffset(c);
    }
    if (bottomChunkView_ && y + kChunkHeight >= bottomChunkView_->chunkOffset()) {
        completeChunk(bottomChunkView_.get());
    }
    completeChunk(topChunkView_.get());
}

// Rebuilds the pair after a jump, reusing chunks that are still subviews. The offset must be a
// chunk start, because lookup by tag needs an exact match.
void LKRichTextView::setupVisibleChunkViewsForYOffset(int32_t offset) {
    const int32_t y = static_cast<int32_t>(contentOffset().y);
    topChunkView_ = findChunkViewForChunkYOffset(offset);
    bottomChunkView_ = findChunkViewForChunkYOffset(offset + kChunkHeight);
    if (topChunkView_) {
        completeChunk(topChunkView_.get());
    } else {
        topChunkView_ = addChunkViewForYOffset(offset);
        // With the page pulled to y = -20 and an offset of 0, a new top chunk starts as a
        // placeholder; shuffleChunkViews completes it right after this method returns.
        setupChunkView(*topChunkView_, y < offset);
    }
    if (bottomChunkView_) {
        completeChunk(bottomChunkView_.get());
    } else {
        bottomChunkView_ = addChunkViewForYOffset(offset + kChunkHeight);
        setupChunkView(*bottomChunkView_, offset + kChunkHeight < y);
    }
}

// Completes at most one chunk per call, the top one first, so the two costly draws do not fall
// together.
void LKRichTextView::refreshFastDrawViews() {
    if (!useChunksForSpeed_) {
        return;
    }
    if (topChunkView_ && topChunkView_->drawPlaceHolderOnly()) {
        completeChunk(topChunkView_.get());
    } else if (bottomChunkView_ && bottomChunkView_->drawPlaceHolderOnly()) {
        completeChunk(bottomChunkView_.get());
    }
}

// Chunks that leave the current pair remain subviews, which lets scrolling back reuse them already
// drawn. This gives up that cache and keeps only the current pair.
void LKRichTextView::purgeOffscreenChunkViews() {
    if (!useChunksForSpeed_) {
        return;
    }
    // Copied so that removing a view cannot disturb the list being walked.
    const std::vector<std::shared_ptr<ui::View>> all = subviews();
    for (const auto& subview : all) {
        if (dynamic_cast<LKRichTextChunkView*>(subview.get()) && subview != topChunkView_ &&
            subview != bottomChunkView_) {
            subview->removeFromSuperview();
        }
    }
}

void LKRichTextView::removeChunkViews() {
    const std::vector<std::shared_ptr<ui::View>> all = subviews();
    for (const auto& subview : all) {
        if (dynamic_cast<LKRichTextChunkView*>(subview.get())) {
            subview->removeFromSuperview();
        }
    }
    // With topChunkView_ cleared, shuffleChunkViews does nothing until the next drawRect in chunk
    // mode creates a new pair.
    topChunkView_.reset();
    bottomChunkView_.reset();
}

// Scrolling.

void LKRichTextView::setContentOffset(gfx::Point offset) {
    ui::ScrollView::setContentOffset(offset);
    // Runs after the base class has taken the offset, as does the shuffle below, which reads the
    // new contentOffset.
    decelerateMore();
    if (useChunksForSpeed_) {
        shuffleChunkViews(true);
    }
}

void LKRichTextView::setContentOffset(gfx::Point offset, bool animated) {
    ui::ScrollView::setContentOffset(offset, animated);
    if (useChunksForSpeed_) {
        shuffleChunkViews(true);
    }
}

void LKRichTextView::scrollRectToVisible(const gfx::Rect& rect, bool animated) {
    ui::ScrollView::scrollRectToVisible(rect, animated);
    if (useChunksForSpeed_) {
        shuffleChunkViews(true);
    }
}

void LKRichTextView::scrollViewDidEndDecelerating(ui::ScrollView&) {
    if (useChunksForSpeed_) {
        shuffleChunkViews(false);
    }
}

void LKRichTextView::scrollViewDidScrollToTop(ui::ScrollView&) {
    if (useChunksForSpeed_) {
        shuffleChunkViews(false);
    }
}

// When the view will go on decelerating, completing the chunks is left to
// scrollViewDidEndDecelerating.
void LKRichTextView::scrollViewDidEndDragging(ui::ScrollView&, bool willDecelerate) {
    if (useChunksForSpeed_ && !willDecelerate) {
        shuffleChunkViews(false);
    }
}

// Acts only while this view is its own delegate; with another delegate the velocity is left
// unchanged.
void LKRichTextView::decelerateMore() {
    if (isDecelerating() && delegate() == this) {
        const gfx::Point v = decelerationVelocity();
        setDecelerationVelocity(gfx::Point{v.x * kDecelerationDamping, v.y * kDecelerationDamping});
    }
}

// Touches.

std::shared_ptr<LKRTVDrawable> LKRichTextView::findTouchedDrawableFrom(
    const std::shared_ptr<LKRTVDivDrawable>& div, gfx::Point point, int32_t xOffset,
    int32_t yOffset, std::optional<LKRTVTriggerInfo>* info) const {
    if (!div) {
        return nullptr;
    }
    const gfx::Rect frame(xOffset + div->x(), yOffset + div->y(), div->width(), div->height());
    if (!frame.contains(point)) {
        return nullptr;
    }
    const auto ox = static_cast<int32_t>(frame.x());
    const auto oy = static_cast<int32_t>(frame.y());
    auto hit = [&](const gfx::Rect& area) {
        if (info) {
            LKRTVTriggerInfo touch;
            // The position is relative to the drawable hit, but the rect is the enclosing div's
            // frame. With the div at (10, 20) and a child at (5, 30), a touch at (40, 60) inside
            // the child gives (25, 10).
            touch.x = LKRTVCoord(point.x - area.x());
            touch.y = LKRTVCoord(point.y - area.y());
            touch.rect = frame;
            *info = touch;
        }
    };
    for (const auto& child : div->drawables()) {
        const auto& drawable = *child;
        // The exact type is compared, so a class derived from the div is not searched and is
        // handled as an ordinary drawable below.
        if (typeid(drawable) == typeid(LKRTVDivDrawable)) {
            if (auto found = findTouchedDrawableFrom(
                    std::static_pointer_cast<LKRTVDivDrawable>(child), point, ox, oy, info)) {
                return found;
            }
        } else if (child->hasTrigger()) {
            const gfx::Rect area(ox + child->x(), oy + child->y(), child->width(),
                                 child->totalHeight());
            if (area.contains(point)) {
                hit(area);
                return child;
            }
        }
    }
    if (div->hasTrigger()) {
        hit(frame);
        return div;
    }
    return nullptr;
}

void LKRichTextView::touchesBegan(const ui::TouchSet& touches, const ui::Event& event) {
    ui::ScrollView::touchesBegan(touches, event);
    if (touches.empty()) {
        return;
    }
    std::optional<LKRTVTriggerInfo> info;
    touchedDrawable_ =
        findTouchedDrawableFrom(rootDiv_, touches.front()->locationInView(this), 0, 0, &info);
    if (touchedDrawable_) {
        triggerInfo_ = info;
        touchTimer_ = os::RunLoop::main().makeTimerAfter(kHighlightDelay, os::Duration::zero(),
                                                         [this] { reallyTouched(); });
    }
}

// The touch may have been released before the timer fired; touchedDrawable_ is then null and
// nothing is highlighted.
void LKRichTextView::reallyTouched() {
    if (touchedDrawable_) {
        touchedDrawable_->touched(triggerInfo_ ? &*triggerInfo_ : nullptr);
        if (triggerInfo_) {
            setNeedsDisplayInRect(triggerInfo_->rect);
        }
    }
}

// Takes back the highlight and forgets the drawable. touchedDrawable_ must not be null, which each
// caller checks first.
void LKRichTextView::releaseTouch() {
    touchedDrawable_->touched(nullptr);
    if (triggerInfo_) {
        setNeedsDisplayInRect(triggerInfo_->rect);
    }
    touchedDrawable_.reset();
}

void LKRichTextView::touchesMoved(const ui::TouchSet& touches, const ui::Event& event) {
    ui::ScrollView::touchesMoved(touches, event);
    // Any movement gives up the touch, so a drag that scrolls the page does not run an action when
    // the finger lifts.
    if (touchedDrawable_) {
        releaseTouch();
    }
}

void LKRichTextView::touchesCancelled(const ui::TouchSet& touches, const ui::Event& event) {
    ui::ScrollView::touchesCancelled(touches, event);
    if (touchedDrawable_) {
        releaseTouch();
    }
}

void LKRichTextView::touchesEnded(const ui::TouchSet& touches, const ui::Event& event) {
    ui::ScrollView::touchesEnded(touches, event);
    if (!touchedDrawable_ || touches.empty()) {
        return;
    }
    // A local pointer keeps the drawable alive while its action runs, since the action may change
    // the page or the current touch.
    const auto touched = touchedDrawable_;
    // The action runs only if the finger lifts over the same drawable it went down on.
    if (findTouchedDrawableFrom(rootDiv_, touches.front()->locationInView(this), 0, 0, nullptr) ==
            touched &&
        triggerInfo_) {
        touched->triggerAction(*triggerInfo_);
    }
    // Checked again because the action may have cleared or replaced touchedDrawable_, and
    // releaseTouch would then dereference null or release a different touch.
    if (touchedDrawable_ == touched) {
        releaseTouch();
    }
}

// Scrolling a 1,000-message rich-text page by one screen in chunked
// drawing: the offset moves in drag steps of 40 points over 480 points
// (the chunks that come into sight are shuffled in as placeholders), the
// drag ends (they are completed), and every chunk marked for redisplay is
// drawn, as a display pass would. Beside it: the same screenful of message
// texts drawn by bare Pango layouts onto a Cairo surface, the two taking
// turns at going first, and the view's time as a ratio of it.
//
// Goal: one screen within 8 ms.

#include <benchmark/benchmark.h>
#include <string>
#include <vector>

#include "bench/loomkit/PangoAlone.h"
#include "bench/platform/os/Alternate.h"
#include "loomkit/LKRichTextChunkView.h"
#include "loomkit/LKRichTextView.h"
#include "platform/gfx/ImageContext.h"

namespace {

constexpr double kWidth = 320;
constexpr double kScreen = 480;
constexpr double kStep = 40;

std::vector<std::string> messages() {
    static const char* const words[] = {
        "hey",   "are",   "you",  "coming", "tonight", "the",   "train",  "was",   "late",
        "again", "so",    "I",    "will",   "be",      "there", "around", "eight", "maybe",
        "later", "bring", "book", "please", "thanks",  "see",   "soon",   "call",  "me"};
    std::vector<std::string> out;
    unsigned seed = 11;
    for (int i = 0; i < 1000; ++i) {
        seed = seed * 1103515245u + 12345u;
        const int count = 3 + int((seed >> 8) % 18);
        std::string text;
        for (int w = 0; w < count; ++w) {
            seed = seed * 1103515245u + 12345u;
            text += words[(seed >> 8) % (sizeof(words) / sizeof(words[0]))];
            text += ' ';
        }
        out.push_back(std::move(text));
    }
    return out;
}

struct Page {
    std::shared_ptr<LKRichTextView> view;
    std::vector<std::pair<double, double>> spans;  // each message's top and bottom
};

Page buildPage(const std::vector<std::string>& texts) {
    Page page;
    page.view = std::make_shared<LKRichTextView>(gfx::Rect(0, 0, kWidth, kScreen));
    LKRichTextView& v = *page.view;
    v.setUseChunksForSpeed(true);
    v.theme().setFontSizeDefault(14);
    v.pushLayoutUsingTheme(true);
    v.startLayout();
    for (size_t i = 0; i < texts.size(); ++i) {
        const double top = v.currentDiv()->height();
        v.setBlockBackgroundColor(i % 2 ? gfx::Color::colorWithRed(0.8, 0.9, 1.0, 1)
                                        : gfx::Color::whiteColor());
        v.setRectStyle(0xF0);
        v.startBlock(-1, true);
        v.addText(texts[i]);
        v.endBlockWithPadding(true, 0);
        page.spans.emplace_back(top, v.currentDiv()->height());
    }
    v.endLayout();
    v.popLayout();
    v.setFrame(gfx::Rect(0, 0, kWidth, kScreen));
    v.setContentSize(gfx::Size{kWidth, double(v.rootDiv()->height())});
    return page;
}

// Draws every chunk view marked for redisplay.
void displayPass(LKRichTextView& view, gfx::ImageContext& surface) {
    for (const auto& subview : view.subviews()) {
        if (subview->needsDisplay()) {
            subview->renderInContext(surface.context());
        }
    }
}

// The texts of the messages in [top, top + screen) drawn by bare Pango.
struct BarePango {
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(kWidth), LKRichTextView::kChunkHeight);
    cairo_t* cr = cairo_create(surface);
    PangoAlone pango;
    BarePango() { pango_cairo_update_context(cr, pango.context); }
    ~BarePango() {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    void draw(const Page& page, const std::vector<std::string>& texts, double top) {
        for (size_t i = 0; i < texts.size(); ++i) {
            const auto [from, to] = page.spans[i];
            if (to <= top || from >= top + kScreen) {
                continue;
            }
            PangoLayout* layout = pango.layout(texts[i].data(), int(texts[i].size()), kWidth - 20);
            cairo_move_to(cr, 10, from - top);
            pango_cairo_show_layout(cr, layout);
            g_object_unref(layout);
        }
    }
};

void BM_ScrollOneScreen(benchmark::State& state) {
    static const std::vector<std::string> texts = messages();
    static const Page page = buildPage(texts);
    LKRichTextView& view = *page.view;
    gfx::ImageContext surface(gfx::Size{kWidth, double(LKRichTextView::kChunkHeight)});
    view.drawRect(surface.context(), gfx::Rect(0, 0, kWidth, kScreen));  // makes the chunks
    displayPass(view, surface);
    const double bottom = view.contentSize().height - kScreen;
    // Each round scrolls the next screen down, from the top again once the
    // page's end is near; the bare side draws the same screens in turn.
    auto nextTop = [&](double top) { return (top + kScreen > bottom ? 0 : top) + kScreen; };
    double y = 0;
    double bareY = 0;
    BarePango pango;
    double seconds = 0;
    double bare = 0;
    benchsupport::alternateSelfTimed(
        state,
        [&] {
            const double start = cpuSeconds();
            if (y + kScreen > bottom) {
                y = 0;
                view.setContentOffset(gfx::Point{0, 0});
                view.scrollViewDidEndDragging(view, false);
                view.purgeOffscreenChunkViews();
                displayPass(view, surface);
            }
            for (double d = kStep; d <= kScreen; d += kStep) {
                view.setContentOffset(gfx::Point{0, y + d});
                displayPass(view, surface);
            }
            y += kScreen;
            view.scrollViewDidEndDragging(view, false);
            displayPass(view, surface);
            return cpuSeconds() - start;
        },
        [&] {
            bareY = nextTop(bareY);
            const double start = cpuSeconds();
            pango.draw(page, texts, bareY);
            return cpuSeconds() - start;
        },
        seconds, bare);
    const double n = double(state.iterations());
    state.counters["page_height"] = view.contentSize().height;
    state.counters["view_cpu_ms"] = seconds / n * 1e3;
    state.counters["pango_alone_cpu_ms"] = bare / n * 1e3;
    state.counters["ratio_to_pango"] = seconds / bare;
}

}  // namespace

BENCHMARK(BM_ScrollOneScreen)->Unit(benchmark::kMillisecond);

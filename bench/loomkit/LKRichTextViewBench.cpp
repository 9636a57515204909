// Building and laying out chat-message documents in the rich-text view, as
// the chat screen measures its bubbles: 1,000 messages of one to three
// lines (some with an emoticon, some with a link), and the screenful of
// them that a 320 x 480 window shows. Beside each figure: the same texts
// laid out by a bare Pango layout wrapped at the same width (what the
// view's text measuring stands on), the two taking turns at going first,
// and the view's time as a ratio of it.
//
// Goals: all 1,000 within 100 ms, the screenful within 4 ms.

#include <benchmark/benchmark.h>
#include <string>
#include <vector>

#include "bench/loomkit/PangoAlone.h"
#include "bench/platform/os/Alternate.h"
#include "loomkit/LKRTVImageDrawable.h"
#include "loomkit/LKRichTextView.h"

namespace {

constexpr double kBubbleWidth = 230;  // the message's block; text 210 inside it
constexpr double kPadding = 10;
constexpr double kScreenHeight = 480;

struct Message {
    std::string text;
    bool emoticon = false;
    bool link = false;
};

std::vector<Message> messages() {
    static const char* const words[] = {
        "hey",    "are",   "you",     "coming", "tonight", "the",  "train",  "was",
        "late",   "again", "so",      "I",      "will",    "be",   "there",  "around",
        "eight",  "maybe", "later",   "bring",  "the",     "book", "please", "thanks",
        "sounds", "good",  "see",     "you",    "soon",    "call", "me",     "when",
        "you're", "home",  "weekend", "plans",  "dinner",  "at",   "ours?",  "great!"};
    std::vector<Message> out;
    unsigned seed = 7;
    for (int i = 0; i < 1000; ++i) {
        seed = seed * 1103515245u + 12345u;
        const int count = 3 + int((seed >> 8) % 22);  // one to three lines
        Message m;
        for (int w = 0; w < count; ++w) {
            seed = seed * 1103515245u + 12345u;
            m.text += words[(seed >> 8) % (sizeof(words) / sizeof(words[0]))];
            m.text += ' ';
        }
        m.emoticon = i % 4 == 1;
        m.link = i % 5 == 2;
        out.push_back(std::move(m));
    }
    return out;
}

// One message as the chat screen measures it; the height of its bubble.
double layOut(const Message& m, const gfx::ImagePtr& smile) {
    auto page = std::make_shared<LKRichTextView>(gfx::Rect(0, 0, kBubbleWidth, 0));
    LKRichTextView& view = *page;
    view.theme().setPageColorBackground(std::nullopt);
    view.theme().setFontSizeDefault(14);
    auto& l = view.pushLayoutUsingTheme(true);
    l.leftPadding = kPadding;
    l.rightPadding = kPadding;
    view.startBlock(-1, false);
    view.addVerticalSpace(10);
    view.addText(m.text);
    if (m.emoticon && view.lineBox()) {
        if (view.lineBox()->x + 18 > view.getAvailableWidth()) {
            view.flushLineBox();
        }
        auto image = std::make_shared<LKRTVImageDrawable>();
        image->setX(view.getCurrentLayout().leftPadding + view.lineBox()->x);
        image->setWidth(18);
        image->setHeight(18);
        image->setStoredImage(smile);
        view.lineBox()->append(std::move(image));
        view.lineBox()->x += 18;
        view.addText(" ok");
    }
    if (m.link) {
        view.addText(" http://example.com/photos/2026/holiday", LKRTActionList{});
    }
    view.addBreak();
    view.addVerticalSpace(10);
    view.endBlockWithPadding(false, 0);
    view.popLayout();
    return view.frame().height();
}

// The same text through a bare Pango layout at the same width.
int barePangoHeight(const PangoAlone& pango, const Message& m) {
    std::string text = m.text;
    if (m.link) {
        text += " http://example.com/photos/2026/holiday";
    }
    PangoLayout* layout = pango.layout(text.data(), int(text.size()), kBubbleWidth - 2 * kPadding);
    int w = 0;
    int h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    g_object_unref(layout);
    return h;
}

void run(benchmark::State& state, const std::vector<Message>& batch) {
    static const gfx::ImagePtr smile = gfx::Image::imageNamed("Emoticons/smile.png");
    static const PangoAlone pango;
    layOut(batch.front(), smile);  // fonts and images loaded before timing
    double seconds = 0;
    double bare = 0;
    benchsupport::alternateSelfTimed(
        state,
        [&] {
            const double start = cpuSeconds();
            for (const auto& m : batch) {
                benchmark::DoNotOptimize(layOut(m, smile));
            }
            return cpuSeconds() - start;
        },
        [&] {
            const double start = cpuSeconds();
            for (const auto& m : batch) {
                benchmark::DoNotOptimize(barePangoHeight(pango, m));
            }
            return cpuSeconds() - start;
        },
        seconds, bare);
    const double n = double(state.iterations());
    state.counters["messages"] = double(batch.size());
    state.counters["view_cpu_ms"] = seconds / n * 1e3;
    state.counters["pango_alone_cpu_ms"] = bare / n * 1e3;
    state.counters["ratio_to_pango"] = seconds / bare;
}

void BM_ThousandMessages(benchmark::State& state) {
    static const std::vector<Message> all = messages();
    run(state, all);
}

void BM_Screenful(benchmark::State& state) {
    static const std::vector<Message> screen = [] {
        const gfx::ImagePtr smile = gfx::Image::imageNamed("Emoticons/smile.png");
        std::vector<Message> out;
        double height = 0;
        for (const auto& m : messages()) {
            if (height >= kScreenHeight) {
                break;
            }
            height += layOut(m, smile);
            out.push_back(m);
        }
        return out;
    }();
    run(state, screen);
}

}  // namespace

BENCHMARK(BM_ThousandMessages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Screenful)->Unit(benchmark::kMillisecond);

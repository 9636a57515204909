// The conversation view: appending 200 messages (envelopes, markers and the
// rich-text measuring of each message) and drawing the screenful it then
// shows. Beside each figure: the bare drawing calls that the same screen
// needs at least (each visible bubble image stretched into its rectangle
// and its text drawn wrapped), the two taking turns at going first, and
// the view's time as a ratio of them. Then a conversation holding one
// 60 KB message from the other side, opened and scrolled through, beside
// the same conversation of short messages only, the two taking turns.

#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench/platform/os/Alternate.h"

#include "app/chat/KLChatView.h"
#include "app/chat/KLInstantMessageEnvelopeView.h"
#include "app/chat/KLInstantMessageView.h"
#include "app/model/KLIdentityZIM.h"
#include "app/model/KLInstantMessage.h"
#include "app/model/controllers/KLChatController.h"
#include "platform/gfx/ImageContext.h"
#include "platform/gfx/Text.h"

namespace {

constexpr int kMessages = 200;

// CPU time of this thread: the machine may be shared.
double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

std::vector<std::shared_ptr<KLInstantMessage>> messages(const std::string& longText = "") {
    static const char* const texts[] = {
        "are you coming tonight?",
        "the train was late again :) so I will be there around eight",
        "bring the book please",
        "see www.example.org/plan for the way",
        "sounds good, see you soon",
        "call me when you're home; dinner at ours on the weekend? it has been far too long"};
    auto ann = KLIdentityZIM::identityWithIdentifier("ann");
    auto bob = KLIdentityZIM::identityWithIdentifier("bob");
    std::vector<std::shared_ptr<KLInstantMessage>> out;
    for (int i = 0; i < kMessages; ++i) {
        const bool own = (i / 2) % 2 == 0;
        // The long text, when given, stands in the place of a short one
        // from the other side near the end.
        const bool isLong = !longText.empty() && i == kMessages - 6;
        auto m = std::make_shared<KLInstantMessage>(isLong ? longText : texts[i % 6],
                                                    own ? bob : ann, own ? ann : bob, own);
        m->setDate(os::Date::fromReferenceDate(800000000 + i * 60.0));
        KLChatController::interrogateInstantMessageForParsedContent(*m);
        out.push_back(std::move(m));
    }
    return out;
}

// A view holding the messages; its icon cache filled, so that no store is asked.
std::shared_ptr<KLChatView> filledView(const std::vector<std::shared_ptr<KLInstantMessage>>& all) {
    auto view = std::make_shared<KLChatView>(gfx::Rect(0, 0, 320, 416));
    view->setLastEnvelopeRect(gfx::Rect(0, 0, 320, 0));
    const auto placeholder = gfx::Image::imageNamed("default_display_image.png");
    view->iconCache()[all[0]->sender()] = placeholder;
    view->iconCache()[all[0]->recipient()] = placeholder;
    for (const auto& m : all) {
        view->addInstantMessage(m, false);
    }
    view->scrollToNewContent();
    return view;
}

// The bare calls of the screenful the view shows: bubble and text per message.
void bareScreenful(gfx::GraphicsContext& ctx, const KLChatView& view) {
    const double top = view.contentOffset().y;
    for (const auto& sub : view.subviews()) {
        auto* envelope = dynamic_cast<KLInstantMessageEnvelopeView*>(sub.get());
        if (!envelope || envelope->frame().maxY() < top) {
            continue;
        }
        const gfx::Rect f = envelope->frame().offsetBy(0, -top);
        KLInstantMessageEnvelopeView::bubbleImage(envelope->isSelf())->drawInRect(ctx, f);
        for (auto* m : envelope->messageViews()) {
            const gfx::Rect r = m->frame().offsetBy(f.x(), f.y());
            gfx::drawInRect(ctx, m->instantMessage()->text(), r.insetBy(10, 10),
                            gfx::Font::systemFontOfSize(14));
        }
    }
}

// Runs `work` and answers the CPU seconds it took.
template <class Work>
double cpuTimed(Work&& work) {
    const double start = cpuSeconds();
    work();
    return cpuSeconds() - start;
}

void BM_AppendMessages(benchmark::State& state) {
    static const auto all = messages();
    filledView(all);  // fonts and images loaded before timing
    double seconds = 0;
    double bare = 0;
    benchsupport::alternateSelfTimed(
        state, [&] { return cpuTimed([&] { benchmark::DoNotOptimize(filledView(all)); }); },
        [&] {
            // The bare calls: measuring each text once, wrapped at the bubble's width.
            return cpuTimed([&] {
                for (const auto& m : all) {
                    benchmark::DoNotOptimize(gfx::sizeWithFont(
                        m->text(), gfx::Font::systemFontOfSize(14), gfx::Size{227, 999}));
                }
            });
        },
        seconds, bare);
    const double n = double(state.iterations());
    state.counters["messages"] = kMessages;
    state.counters["view_cpu_ms"] = seconds / n * 1e3;
    state.counters["bare_measure_cpu_ms"] = bare / n * 1e3;
    state.counters["ratio_to_bare"] = seconds / bare;
}

void BM_DrawScreenful(benchmark::State& state) {
    static const auto all = messages();
    auto view = filledView(all);
    gfx::ImageContext ic({320, 416});
    view->renderInContext(ic.context());
    double seconds = 0;
    double bare = 0;
    benchsupport::alternateSelfTimed(
        state,
        [&] {
            return cpuTimed([&] {
                view->setNeedsDisplay();
                for (const auto& sub : view->subviews()) {
                    for (const auto& m : sub->subviews()) {
                        m->setNeedsDisplay();
                    }
                }
                view->renderInContext(ic.context());
            });
        },
        [&] { return cpuTimed([&] { bareScreenful(ic.context(), *view); }); }, seconds, bare);
    const double n = double(state.iterations());
    state.counters["view_cpu_ms"] = seconds / n * 1e3;
    state.counters["bare_draw_cpu_ms"] = bare / n * 1e3;
    state.counters["ratio_to_bare"] = seconds / bare;
}

// Opens the conversation (its messages added, the last screenful drawn),
// then scrolls up through the last 4,000 points a screenful at a time, the
// messages in view drawn afresh at each step as a tap or an update makes
// them. Returns the seconds taken.
double openAndScroll(const std::vector<std::shared_ptr<KLInstantMessage>>& all,
                     gfx::ImageContext& ic) {
    const auto start = std::chrono::steady_clock::now();
    auto view = filledView(all);
    view->renderInContext(ic.context());
    const double bottom = view->contentOffset().y;
    for (double y = bottom; y > bottom - 4000 && y > 0; y -= 400) {
        view->setContentOffset({0, y});
        for (const auto& sub : view->subviews()) {
            if (sub->frame().maxY() < y || sub->frame().minY() > y + 416) {
                continue;
            }
            sub->setNeedsDisplay();
            for (const auto& m : sub->subviews()) {
                m->setNeedsDisplay();
            }
        }
        view->renderInContext(ic.context());
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_OpenAndScrollLongMessage(benchmark::State& state) {
    std::string longText;
    while (longText.size() < 60000) {
        longText += "a long message of plain words that goes on and on, line after line. ";
    }
    static const auto shortOnes = messages();
    const auto withLong = messages(longText);
    gfx::ImageContext ic({320, 416});
    openAndScroll(withLong, ic);  // fonts and images loaded before timing
    openAndScroll(shortOnes, ic);
    double longSeconds = 0;
    double shortSeconds = 0;
    benchsupport::alternateSelfTimed(
        state, [&] { return openAndScroll(withLong, ic); },
        [&] { return openAndScroll(shortOnes, ic); }, longSeconds, shortSeconds);
    if (shortSeconds <= 0) {
        state.SkipWithError("the short conversation measured nothing");
        return;
    }
    const double n = double(state.iterations());
    state.counters["long_message_bytes"] = double(longText.size());
    state.counters["with_long_ms"] = longSeconds / n * 1e3;
    state.counters["short_only_ms"] = shortSeconds / n * 1e3;
    state.counters["ratio_to_short"] = longSeconds / shortSeconds;
}

}  // namespace

BENCHMARK(BM_OpenAndScrollLongMessage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppendMessages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawScreenful)->Unit(benchmark::kMillisecond);

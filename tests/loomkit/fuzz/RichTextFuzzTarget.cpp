#include "tests/loomkit/fuzz/RichTextFuzzTarget.h"

#include <algorithm>
#include <string_view>

#include "loomkit/LKRTVImageDrawable.h"
#include "loomkit/LKRichTextView.h"
#include "platform/gfx/ImageContext.h"

namespace richtextfuzz {

int fuzzLayout(const uint8_t* data, size_t size) {
    const uint8_t shape = size > 0 ? data[0] : 0;
    const uint8_t rating = size > 1 ? data[1] : 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + std::min<size_t>(size, 2),
                                size > 2 ? size - 2 : 0);
    auto page = std::make_shared<LKRichTextView>(gfx::Rect(0, 0, 8 + (shape & 0x3F) * 5, 10));
    LKRichTextView& view = *page;
    view.pushLayoutUsingTheme(true);
    view.startLayout();
    view.startBlock((shape >> 6) - 1, true);
    size_t start = 0;
    bool link = false;
    while (start <= text.size()) {
        const size_t end = std::min(text.find('\0', start), text.size());
        const std::string_view fragment = text.substr(start, end - start);
        if (link) {
            view.addText(fragment, LKRTActionList{});
        } else {
            view.addText(fragment);
        }
        link = !link;
        start = end + 1;
    }
    view.addRating(rating % 7, rating > 128 ? -1 : rating, rating & 1 ? "compact" : "minimal");
    view.endBlockWithPadding(true, 0);
    view.startBubbleWithColor(gfx::Color::whiteColor(), rating & 1);
    view.addText(text);
    view.endBubble();
    view.endLayout();
    view.popLayout();
    gfx::ImageContext image(
        gfx::Size{view.frame().width(), std::min(view.frame().height(), 400.0)});
    view.drawRect(image.context(), gfx::Rect(0, 0, view.frame().width(), 400));
    return 0;
}

int fuzzImage(const uint8_t* data, size_t size) {
    const os::Data bytes(data, data + size);
    const auto declared = LKRTVImageDrawable::declaredPixelSize(bytes);
    const auto image = LKRTVImageDrawable::decodeImage(bytes);
    if (image && (!declared || image->pixelWidth() != int(declared->width))) {
        __builtin_trap();  // a picture must be what its header declares
    }
    const uint8_t look = size > 0 ? data[0] : 0;
    auto page = std::make_shared<LKRichTextView>(gfx::Rect(0, 0, 120, 10));
    page->pushLayoutUsingTheme(true);
    page->startBlock(-1, false);
    page->addImage(image, std::string("caption"), std::nullopt, look % 4, (look >> 2) % 3);
    page->endBlockWithPadding(false, 0);
    page->popLayout();
    gfx::ImageContext out(gfx::Size{120, std::min(page->frame().height(), 200.0)});
    page->drawRect(out.context(), gfx::Rect(0, 0, 120, 200));
    return 0;
}

}  // namespace richtextfuzz

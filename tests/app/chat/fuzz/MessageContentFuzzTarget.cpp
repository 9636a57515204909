/*
 * Spends the first two input bytes on settings and the rest on text, which is first judged as
 * document text and then put into a plain or a document message. That message is parsed, its
 * parsed places are shifted, and it is measured before it is drawn because the view's frame takes
 * the measured height. The main run loop is emptied before returning, so work queued by one input
 * does not spill into the next.
 */
#include "tests/app/chat/fuzz/MessageContentFuzzTarget.h"

#include <memory>
#include <string>

#include "app/chat/KLChatDocViewController.h"
#include "app/chat/KLInstantMessageView.h"
#include "app/model/KLIdentityZIM.h"
#include "app/model/KLInstantMessageDocument.h"
#include "app/model/KLInstantMessageInterrogator.h"
#include "app/model/controllers/KLChatController.h"
#include "platform/gfx/ImageContext.h"
#include "platform/os/RunLoop.h"

namespace chatfuzz {

int fuzzMessageContent(const uint8_t* data, size_t size) {
    const uint8_t shape = size > 0 ? data[0] : 0;
    const auto shift = static_cast<int8_t>(size > 1 ? data[1] : 0);
    // With fewer than three bytes the offset is the size itself and the length 0, so the text is
    // empty and the pointer never passes the end of the input.
    const std::string text(reinterpret_cast<const char*>(data) + (size > 2 ? 2 : size),
                           size > 2 ? size - 2 : 0);
    (void)KLChatDocViewController::isShowableText(text);

    auto ann = KLIdentityZIM::identityWithIdentifier("ann");
    auto bob = KLIdentityZIM::identityWithIdentifier("bob");
    const bool own = shape & 0x80;
    std::shared_ptr<KLInstantMessage> message;
    if (shape & 0x40) {
        auto document = std::make_shared<KLInstantMessageDocument>(text, 10, ann, bob, own);
        // The status shares its three low bits with the width: a shape of 0x45 gives status 5 and
        // a width of 40 + 5 * 5 = 65.
        document->setStatus(shape % 8);
        message = document;
    } else {
        message = std::make_shared<KLInstantMessage>(text, own ? bob : ann, own ? ann : bob, own);
    }
    KLChatController::interrogateInstantMessageForParsedContent(*message);
    auto places = message->attributes();
    for (auto& place : places) {
        // Start and length move in opposite directions, so a place keeps its end. Location 10 and
        // length 4 become 13 and 1 with a shift of 3, and 15 and -1 with a shift of 5, so negative
        // lengths are tried too.
        place.set(kKLIMAttributeSourceLocation,
                  place.integerFor(kKLIMAttributeSourceLocation) + shift);
        place.set(kKLIMAttributeSourceLength, place.integerFor(kKLIMAttributeSourceLength) - shift);
    }
    message->setAttributes(std::move(places));

    const double width = 40 + (shape & 0x3F) * 5;
    const ui::Rect rect(0, 0, width, KLInstantMessageView::minimumHeight());
    const double height = KLInstantMessageView::drawingHeightForInstantMessage(*message, rect);
    auto view = std::make_shared<KLInstantMessageView>(message);
    view->setFrame(ui::Rect(0, 0, width, height > 0 && height < 4000 ? height : 35));
    gfx::ImageContext ic({width, 64});
    view->drawRect(ic.context(), view->bounds());
    os::RunLoop::main().runUntilIdle();  // the fresh parse of stale places
    return 0;
}

}  // namespace chatfuzz

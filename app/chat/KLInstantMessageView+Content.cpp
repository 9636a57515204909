// The content of a message view: the message cut into fragments by its parsed
// entries, the parts added to a rich-text view, and the height they need.

#include <algorithm>

#include "app/chat/KLInstantMessageLayout.h"
#include "app/chat/KLInstantMessageView.h"
#include "app/model/KLInstantMessageDocument.h"
#include "app/model/KLInstantMessageInterrogator.h"
#include "app/model/controllers/KLChatController.h"
#include "app/shell/UIColor+KLAdditions.h"
#include "loomkit/LKRichTextView.h"
#include "platform/gfx/Text.h"
#include "platform/os/Bundle.h"
#include "platform/os/Strings.h"
#include "platform/os/URLString.h"

namespace {

bool isDocument(const KLInstantMessage& message) {
    return dynamic_cast<const KLInstantMessageDocument*>(&message) != nullptr;
}

// The link style on (strong, blue, emphasised shadow) or back to the default.
void linkStyle(LKRichTextView& v, bool on, const gfx::Color& color) {
    const uint8_t strong = v.theme().fontStyleStrong();
    if (on) {
        v.setFontStyle(strong, true);
        v.setColor(color);
        v.setShadowType(2);
    } else {
        v.setShadowType(0);
        v.setColor(v.theme().defaultColorInModules());
        v.setFontStyle(strong, false);
    }
}

// A fresh parse of the message on the next turn of the main loop, for
// entries that no longer match its text.
void scheduleReparse(const KLInstantMessage& message) {
    std::weak_ptr<const KLInstantMessage> weak = message.weak_from_this();
    os::RunLoop::main().performSoon([weak] {
        if (auto m = weak.lock()) {
            KLChatController::interrogateInstantMessageForParsedContent(
                const_cast<KLInstantMessage&>(*m));
        }
    });
}

// The picture of an emoticon at `path` when the image layer cannot read
// the file itself: the emoticon index names GIF images, which it does not
// decode, and the bundle's PNG of the same emoticon ("<name>.png" beside
// "0<name>.gif" or "<name>.gif") stands in, scaled to `size`. Null for
// files the image layer reads.
gfx::ImagePtr substitutePicture(const std::string& path, gfx::Size size) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string name = path.substr(dir.size());
    if (name.size() < 5 || name.compare(name.size() - 4, 4, ".gif") != 0) {
        return nullptr;
    }
    name.resize(name.size() - 4);
    for (const std::string& candidate : {name, name.substr(name[0] == '0' ? 1 : 0)}) {
        if (auto png = gfx::Image::imageWithContentsOfFile(dir + candidate + ".png")) {
            return size.width > 0 && size.height > 0 ? png->scaledToSize(size) : png;
        }
    }
    return nullptr;
}

// The rich-text page of a message: padding `padding` on both sides.
void buildPage(const KLInstantMessage& message, LKRichTextView& v, double padding) {
    v.theme().setPageColorBackground(gfx::Color::clearColor());
    v.theme().setFontSizeDefault(14);
    v.pushLayoutUsingTheme(true);
    v.setLeftPadding(padding);
    v.setRightPadding(padding);
    v.startBlock(-1, false);
    v.addVerticalSpace(10);
    KLInstantMessageView::drawIM(message, true, v);
    v.addBreak();
    v.addVerticalSpace(10);
    v.endBlockWithPadding(false, 0);
    v.popLayout();
}

}  // namespace

std::string KLDrawableText(std::string_view text) {
    return os::isValidUTF8(text) ? std::string(text)
                                 : os::codePointsToUTF8(os::utf8ToCodePoints(text));
}

std::shared_ptr<LKRichTextView> KLInstantMessageViewLayout(const KLInstantMessage& message,
                                                           double width, double padding) {
    auto v = std::make_shared<LKRichTextView>(gfx::Rect(0, 0, width, 0));
    buildPage(message, *v, padding);
    return v;
}

std::vector<KLInstantMessageView::Fragment> KLInstantMessageView::splitIntoDrawableFragments(
    const KLInstantMessage& message) {
    const std::string text = message.text();
    const size_t length = os::utf16Length(text);
    std::vector<Fragment> parts;
    size_t position = 0;
    for (const os::Dictionary& entry : message.attributes()) {
        const auto location = static_cast<size_t>(
            std::max<int64_t>(0, entry.integerFor(kKLIMAttributeSourceLocation)));
        if (location > position) {
            parts.push_back({os::utf16Substring(text, {position, std::min(location, length) -
                                                                     std::min(position, length)}),
                             std::nullopt});
            position = location;
        }
        const bool drawable =
            entry.get(kKLIMAttributeImageURL) || entry.get(kKLIMAttributeURL) ||
            entry.boolFor(kKLIMAttributeHighlight) ||
            entry.stringFor(kKLIMAttributeTitle) == kZelvoMessengerJoltActionString;
        if (drawable) {
            parts.push_back({"", entry});
        }
        position +=
            static_cast<size_t>(std::max<int64_t>(0, entry.integerFor(kKLIMAttributeSourceLength)));
    }
    if (parts.empty()) {
        parts.push_back({text, std::nullopt});
    } else if (position < length) {
        parts.push_back({os::utf16Substring(text, {position, length - position}), std::nullopt});
    }
    return parts;
}

void KLInstantMessageView::drawIM(const KLInstantMessage& message, bool withAttributes,
                                  LKRichTextView& v) {
    if (!withAttributes) {
        v.addText(KLDrawableText(message.text()));
        return;
    }
    const gfx::Color blue = UIColorKLAdditions::attentionBlueTextColor();
    const std::string text = message.text();
    const size_t length = os::utf16Length(text);
    for (const Fragment& part : splitIntoDrawableFragments(message)) {
        if (!part.entry) {
            if (!part.text.empty()) {
                v.addText(KLDrawableText(part.text));
            }
            continue;
        }
        const os::Dictionary& entry = *part.entry;
        if (const os::Value* image = entry.get(kKLIMAttributeImageURL)) {
            gfx::Size size;
            if (const os::Value* s = entry.get(kKLIMAttributeImageSize)) {
                if (const os::Dictionary* d = s->getDictionary()) {
                    size = {d->doubleFor("width"), d->doubleFor("height")};
                }
            }
            const std::string url = image->toString();
            const std::string path = os::pathOfFileURL(url);
            const std::string title = KLDrawableText(entry.stringFor("replacementTitle"));
            const auto caption = title.empty() ? std::nullopt : std::optional(title);
            if (auto picture = substitutePicture(path, size)) {
                v.addImage(picture, caption, std::nullopt, 2, 0);
            } else {
                v.addImageFromString(path.empty() ? url : path, size, caption, std::nullopt, 2);
            }
        } else if (const os::Value* url = entry.get(kKLIMAttributeURL)) {
            const os::Range range{
                static_cast<size_t>(entry.integerFor(kKLIMAttributeSourceLocation)),
                static_cast<size_t>(entry.integerFor(kKLIMAttributeSourceLength))};
            linkStyle(v, true, blue);
            v.addText(KLDrawableText(url->toString()),
                      LKRTActionList{std::make_shared<KLChatLinkAction>(range)});
            linkStyle(v, false, blue);
        } else if (entry.boolFor(kKLIMAttributeHighlight)) {
            const auto location = static_cast<size_t>(
                std::max<int64_t>(0, entry.integerFor(kKLIMAttributeSourceLocation)));
            auto count = static_cast<size_t>(
                std::max<int64_t>(0, entry.integerFor(kKLIMAttributeSourceLength)));
            if (location + count > length) {
                // Entries of an earlier text (a document's status text
                // changes): cut at the end, and parse the message afresh.
                count = location < length ? length - location : 0;
                scheduleReparse(message);
            }
            if (count > 0) {
                linkStyle(v, true, blue);
                v.addText(KLDrawableText(os::utf16Substring(text, {location, count})));
                linkStyle(v, false, blue);
            }
        } else {
            v.setFontStyle(v.theme().fontStyleStrong(), true);
            v.setColor(gfx::Color::redColor());
            v.setShadowType(2);
            v.addText(os::localized("JOLT!!!"));
            linkStyle(v, false, blue);
        }
    }
}

double KLInstantMessageView::drawingHeightForInstantMessage(const KLInstantMessage& message,
                                                            const ui::Rect& rect) {
    if (!message.attributes().empty()) {
        const double width = rect.width() - (isDocument(message) ? 25 : 0);
        return KLInstantMessageViewLayout(message, width, 12)->frame().height();
    }
    const gfx::Size size =
        gfx::sizeWithFont(KLDrawableText(message.text()), gfx::Font::systemFontOfSize(14),
                          gfx::Size{rect.width() - 20, 999});
    return size.height + 20;
}

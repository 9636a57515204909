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
#include "loomkit/LKStringAdditions.h"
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

namespace {

// Explicit direction controls: embeddings and overrides (U+202A to U+202E),
// isolates (U+2066 to U+2069).
bool isBidiControl(char32_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Whether the text needs more than a copy to be drawn as it reads.
bool drawableNeedsRewriting(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b == 0) {
            return true;
        }
        if (b == 0xE2 && i + 2 < text.size()) {
            const auto b1 = static_cast<unsigned char>(text[i + 1]);
            const auto b2 = static_cast<unsigned char>(text[i + 2]);
            if ((b1 == 0x80 && b2 >= 0xAA && b2 <= 0xAE) ||
                (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9)) {
                return true;
            }
        }
    }
    return !os::isValidUTF8(text);
}

}  // namespace

std::string KLDrawableText(std::string_view text) {
    if (!drawableNeedsRewriting(text)) {
        return std::string(text);
    }
    constexpr char32_t kNullSymbol = 0x2400;
    constexpr char32_t kFirstStrongIsolate = 0x2068;
    constexpr char32_t kPopIsolate = 0x2069;
    std::string out;
    out.reserve(text.size() + 8);
    size_t isolates = 0;  // opened in the text and not yet closed
    bool directed = false;
    for (char32_t c : os::utf8ToCodePoints(text)) {
        if (c == 0) {
            c = kNullSymbol;
        } else if (c == 0x202D || c == 0x202E) {
            c -= 3;  // an override becomes the embedding of its direction
        } else if (c == kPopIsolate) {
            if (isolates == 0) {
                continue;  // it would close the isolate around the text
            }
            --isolates;
        } else if (c >= 0x2066 && c <= 0x2068) {
            ++isolates;
        }
        directed = directed || isBidiControl(c);
        os::appendUTF8(out, c);
    }
    if (!directed) {
        return out;
    }
    for (; isolates > 0; --isolates) {
        os::appendUTF8(out, kPopIsolate);
    }
    std::string isolated;
    os::appendUTF8(isolated, kFirstStrongIsolate);
    isolated += out;
    os::appendUTF8(isolated, kPopIsolate);
    return isolated;
}

std::shared_ptr<LKRichTextView> KLInstantMessageViewLayout(const KLInstantMessage& message,
                                                           double width) {
    // A document's accessory stands at the right: its page leaves the room.
    constexpr double kAccessoryRoom = 25;
    constexpr double kPadding = 10;
    auto v = std::make_shared<LKRichTextView>(
        gfx::Rect(0, 0, width - (isDocument(message) ? kAccessoryRoom : 0), 0));
    buildPage(message, *v, kPadding);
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
        v.addText(KLDrawableText(textWithoutTrailingSpaces(message.text())));
        return;
    }
    const gfx::Color blue = UIColorKLAdditions::attentionBlueTextColor();
    const std::string text = message.text();
    const size_t length = os::utf16Length(text);
    const std::vector<Fragment> parts = splitIntoDrawableFragments(message);
    for (const Fragment& part : parts) {
        if (!part.entry) {
            const std::string_view shown =
                &part == &parts.back() ? textWithoutTrailingSpaces(part.text) : part.text;
            if (!shown.empty()) {
                v.addText(KLDrawableText(shown));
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
        return KLInstantMessageViewLayout(message, rect.width())->frame().height();
    }
    const gfx::Size size =
        gfx::sizeWithFont(KLDrawableText(textWithoutTrailingSpaces(message.text())),
                          gfx::Font::systemFontOfSize(14), gfx::Size{rect.width() - 20, 999});
    return size.height + 20;
}

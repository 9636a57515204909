/*
 * Displays one file from disk, choosing the form when the view loads: it first tries to load the
 * file as an image, then to read it as a small text, and otherwise falls back to a description
 * with a button. Each outcome goes through one helper that records the content view and the form
 * used. On appearing, the controller also makes the navigation bar visible, and on leaving in
 * landscape it hides a bar that was hidden before.
 */
#include "app/chat/KLChatDocViewController.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "app/contacts/KLViewFrames.h"
#include "app/shell/UIColor+KLAdditions.h"
#include "platform/os/Bundle.h"
#include "platform/os/Files.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Pasteboard.h"
#include "platform/ui/TextView.h"

namespace {

constexpr unsigned kFlexibleSize =
    ui::ViewAutoresizingFlexibleWidth | ui::ViewAutoresizingFlexibleHeight;

}  // namespace

// Takes a character's length from its lead byte, then requires each following byte to start with
// the bits 10. C3 A9 passes as a pair, while a lone A9 matches no lead pattern and fails. Empty
// input passes, so an empty file counts as text.
bool KLChatDocViewController::isShowableText(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // The length test must come before the inner loop, which would otherwise read past the end
        // when the last character is cut off.
        if (c == 0 || n == 0 || i + n > bytes.size()) {
            return false;
        }
        for (size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(bytes[i + k]) >> 6) != 2) {
                return false;
            }
        }
        i += n;
    }
    return true;
}

namespace {

std::string fileName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

KLChatDocViewController::KLChatDocViewController(std::string title, std::string path)
    : path_(std::move(path)) {
    setTitle(std::move(title));
}

void KLChatDocViewController::loadView() {
    auto v = std::make_shared<ui::View>(KLNavBarViewFrame());
    v->setBackgroundColor(UIColorKLAdditions::windowBackgroundColor());
    v->setAutoresizingMask(kFlexibleSize);
    v->setOpaque(false);
    setView(v);
    // Without a path the view stays blank and shown() remains Nothing.
    if (path_.empty()) {
        return;
    }
    const ui::Rect bounds = v->bounds();
    if (auto image = ui::Image::imageWithContentsOfFile(path_)) {
        auto iv = std::make_shared<ui::ImageView>(bounds);
        iv->setImage(image);
        iv->setContentMode(ui::ContentMode::ScaleAspectFit);
        iv->setAutoresizingMask(kFlexibleSize);
        iv->setAccessibilityLabel(title());
        return placeContent(iv, Shown::Image);
    }
    std::error_code error;
    // The error_code overload reports a missing file without throwing. The size means nothing when
    // error is set, so both later uses test error first.
    const auto fileSize = std::filesystem::file_size(path_, error);
    std::optional<std::string> bytes;
    // The size is tested before reading, so a file above the limit is not loaded as text; bytes
    // then stays empty and the description follows.
    if (!error && fileSize <= kMaximumTextBytes) {
        bytes = os::readFile(path_);
    }
    if (bytes && isShowableText(*bytes)) {
        auto text = std::make_shared<ui::TextView>(bounds);
        text->setEditable(false);
        text->setFont(ui::Font::systemFontOfSize(14));
        text->setText(*bytes);
        text->setAutoresizingMask(kFlexibleSize);
        text->setBackgroundColor(ui::Color::whiteColor());
        return placeContent(text, Shown::Text);
    }
    {
        auto box = std::make_shared<ui::View>(bounds);
        box->setAutoresizingMask(kFlexibleSize);
        auto label = std::make_shared<ui::Label>(ui::Rect(20, 30, bounds.width() - 40, 90));
        label->setNumberOfLines(0);
        label->setBackgroundColor(ui::Color::clearColor());
        label->setTextAlignment(ui::TextAlignment::Center);
        label->setFont(ui::Font::systemFontOfSize(15));
        std::string size;
        if (!error) {
            char text[32];
            // A file of 1536 bytes reads "1.5 KB"; if the size could not be found, the brackets
            // are left out.
            std::snprintf(text, sizeof text, "%.1f KB", static_cast<double>(fileSize) / 1024);
            size = std::string(" (") + text + ")";
        }
        label->setText(fileName(path_) + size + "\n" +
                       os::localized("This document cannot be shown here."));
        box->addSubview(label);
        auto copy = ui::Button::buttonWithType(ui::ButtonType::RoundedRect);
        copy->setFrame(ui::Rect(40, 130, bounds.width() - 80, 37));
        copy->setTitle(os::localized("Copy File Location"), ui::ControlStateNormal);
        // The action holds its own copy of the path and so needs no pointer to the controller.
        const std::string path = path_;
        copy->addAction(
            [path](ui::Control&, const ui::Event*) {
                ui::Pasteboard::generalPasteboard().setString(path);
            },
            ui::ControlEventTouchUpInside);
        box->addSubview(copy);
        placeContent(box, Shown::Description);
    }
}

void KLChatDocViewController::placeContent(std::shared_ptr<ui::View> content, Shown shown) {
    content_ = std::move(content);
    shown_ = shown;
    view()->addSubview(content_);
}

void KLChatDocViewController::viewWillAppear(bool) {
    if (auto* nav = navigationController()) {
        navigationBarWasHidden_ = nav->isNavigationBarHidden();
        nav->setNavigationBarHidden(false, true);
    }
}

void KLChatDocViewController::viewWillDisappear(bool) {
    auto* nav = navigationController();
    // The bar is hidden again only if it was hidden on arrival and the interface is in landscape;
    // after a turn to portrait it stays visible.
    if (nav && navigationBarWasHidden_ && ui::isLandscape(interfaceOrientation())) {
        nav->setNavigationBarHidden(true, true);
    }
}

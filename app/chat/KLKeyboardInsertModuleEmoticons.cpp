/*
 * Loads the large emoticon images when the page is made, hands them to the grid when the page
 * appears, and turns a tapped grid position back into text for the keyboard. Two parallel vectors
 * link the grid's positions to the parser's numbering.
 */
#include "app/chat/KLKeyboardInsertModuleEmoticons.h"

#include "app/chat/KLKeyboardInsertion.h"
#include "app/model/KLEmoticonsParser.h"
#include "platform/os/Bundle.h"

std::string KLKeyboardInsertModuleEmoticons::classTitle() {
    return os::localized("Emoticons");
}

KLKeyboardInsertModuleEmoticons::KLKeyboardInsertModuleEmoticons(const ui::Rect& frame)
    : view_(std::make_shared<ui::TableView>(frame, ui::TableViewStyle::Plain)) {
    grid_.setTableView(view_);
    grid_.setDelegate(this);
    grid_.setImagesPerRow(frame.width() > 300 ? 6 : 5);
    grid_.setPreferredImageSize({44, 44});
    const auto paths = KLEmoticonsParser::sharedParser().largeEmoticonImagePaths();
    for (size_t i = 0; i < paths.size(); ++i) {
        // An image that fails to load is skipped, so positions and parser indexes can drift apart.
        // If the second of three fails, indexes_ holds 0 and 2, and a tap at position 1 asks for
        // emoticon 2.
        if (auto image = ui::Image::imageWithContentsOfFile(paths[i])) {
            emoticons_.push_back(image);
            indexes_.push_back(i);
        }
    }
}

void KLKeyboardInsertModuleEmoticons::viewDidAppear() {
    grid_.setImages(emoticons_);
}

void KLKeyboardInsertModuleEmoticons::imageGridViewSelectedImage(ui::TableView&,
                                                                 const ui::ImagePtr&, size_t,
                                                                 size_t, size_t position) {
    if (position >= indexes_.size()) {
        return;
    }
    const auto shortcuts =
        KLEmoticonsParser::sharedParser().shortcutsForLargeEmoticonAtIndex(indexes_[position]);
    if (!shortcuts.empty() && keyboard()) {
        keyboard()->insertText(shortcuts.front());
    }
}

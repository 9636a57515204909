#pragma once
// KLKeyboardInsertion: the keyboard the input bar shows in place of the
// system keyboard: a segmented control along the top (portrait) or the left
// edge (landscape) chooses one of three pages shown in the content well:
// emoticons (a tap inserts the emoticon's shortcut), recently used links (a
// tap inserts the address) and media (take or choose a photo or movie, sent
// by the conversation screen). The page last chosen is remembered per user.
//
// Inserting puts the text at the entry's saved insertion point with a blank
// on either side where there is none; when the text-message limit refuses
// the result, the trailing blank is dropped, and when it still refuses,
// the text stays as it was. The system keyboard comes back either way.
//
// Main thread only. The keyboard owns its pages; the input bar owns the
// keyboard while it shows it.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "app/chat/KLChatInputBar.h"
#include "app/chat/KLKeyboardInsertModule.h"
#include "app/chat/KLKeyboardInsertSegmentedControl.h"
#include "platform/os/RunLoop.h"

class KLKeyboardInsertion : public KLChatInsertKeyboard {
  public:
    // No saved insertion point: insertions go at the end.
    static constexpr size_t kNotFound = static_cast<size_t>(-1);

    // Makes the input bars show this keyboard.
    static void install();

    explicit KLKeyboardInsertion(const ui::Rect& frame);
    ~KLKeyboardInsertion() override;

    KLKeyboardInsertSegmentedControl& segmentedControl() { return *segmentedControl_; }
    ui::View& contentWell() { return *contentWell_; }
    KLChatInputBar* textInput() const { return textInput_; }
    KLKeyboardInsertModule* currentKeyboardModule() const { return current_; }
    size_t savedInsertLocation() const { return savedInsertLocation_; }
    const std::vector<std::unique_ptr<KLKeyboardInsertModule>>& insertModules() const {
        return modules_;
    }

    // KLChatInsertKeyboard
    void setTextInput(KLChatInputBar* bar) override { textInput_ = bar; }
    void setSavedInsertLocation(size_t location) override { savedInsertLocation_ = location; }
    void selectPage(int index) override { segmentedControl_->setSelectedSegmentIndex(index); }

    void insertText(const std::string& text);
    // The segmented control's value-changed action.
    void loadViewForSegmentedControl();

    void drawRect(ui::GraphicsContext& ctx, const ui::Rect& rect) override;

  private:
    void setCurrentKeyboardModule(KLKeyboardInsertModule* module);
    bool isLandscape() const { return bounds().width() > 320; }

    std::shared_ptr<KLKeyboardInsertSegmentedControl> segmentedControl_;
    std::shared_ptr<ui::View> contentWell_;
    std::vector<std::unique_ptr<KLKeyboardInsertModule>> modules_;
    KLKeyboardInsertModule* current_ = nullptr;
    KLChatInputBar* textInput_ = nullptr;
    size_t savedInsertLocation_ = kNotFound;
    std::vector<os::TimerHandle> appearTimers_;
};

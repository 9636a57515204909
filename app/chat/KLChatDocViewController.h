#pragma once
// KLChatDocViewController: the viewer of a received document other than a
// photo or movie. A received file is never run or rendered as a page: a
// picture (PNG or JPEG) is shown as a picture, a text (UTF-8 without NUL,
// up to kMaximumTextBytes) as plain text, HTML included; anything else is
// described (name, size) with a button that copies the file's location,
// so the user can take the file elsewhere. Main thread only.

#include <memory>
#include <string>
#include <string_view>

#include "platform/ui/ViewController.h"

class KLChatDocViewController : public ui::ViewController {
  public:
    // The most of a file shown as text.
    static constexpr size_t kMaximumTextBytes = 1 << 20;

    enum class Shown { Nothing, Image, Text, Description };

    // Valid UTF-8 without NUL: bytes shown as text.
    static bool isShowableText(std::string_view bytes);

    // initWithTitle:filePath:
    KLChatDocViewController(std::string title, std::string path);

    const std::string& path() const { return path_; }
    // How the document is shown (after the view was loaded).
    Shown shown() const { return shown_; }
    // The view that shows it: an image view, a text view or the label.
    ui::View* contentView() const { return content_.get(); }

    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

  private:
    void placeContent(std::shared_ptr<ui::View> content, Shown shown);

    std::string path_;
    Shown shown_ = Shown::Nothing;
    std::shared_ptr<ui::View> content_;
    bool navigationBarWasHidden_ = false;
};

#include "loomkit/LKTextAreaViewController.h"

#include "loomkit/LKBackButton.h"
#include "loomkit/LKRTVTextAreaDrawable.h"
#include "loomkit/LKRichTextView.h"
#include "loomkit/LKTextAreaView.h"
#include "platform/os/Bundle.h"
#include "platform/ui/Application.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/NavigationItem.h"

LKTextAreaViewController::LKTextAreaViewController(std::shared_ptr<LKRTModel> model,
                                                   std::string ref, const std::string& label,
                                                   LKRichTextView* view)
    : model_(std::move(model)),
      modelRef_(std::move(ref)),
      richTextView_(view ? view->weak_from_this() : std::weak_ptr<ui::View>()) {
    setTitle(label);
}

LKRichTextView* LKTextAreaViewController::richTextView() const {
    return static_cast<LKRichTextView*>(richTextView_.lock().get());
}

void LKTextAreaViewController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    navigationItem().setLeftBarButtonItem(
        LKBackButton::barItemWithTitle(os::localized("Done"), [this] { doneEditing(); }));
    navigationItem().setRightBarButtonItem(
        std::make_shared<ui::BarButtonItem>(os::localized("Clear"), ui::BarButtonItemStyle::Plain,
                                            [this](ui::BarButtonItem&) { clearAllText(); }));
    textArea_ = std::make_shared<LKTextAreaView>(gfx::Rect(10, 10, 300, 170));
    textArea_->setTextColor(gfx::Color::blackColor());
    textArea_->setBackgroundColor(gfx::Color::clearColor());
    textArea_->setFont(LKRTVTextAreaDrawable::typewriterFont(18));
    textArea_->setText(model_ ? model_->stringForRef(modelRef_) : std::string());
    view()->addSubview(textArea_);
    view()->setBackgroundColor(gfx::Color::colorWithRed(0.816, 0.875, 0.953, 1.0));
}

void LKTextAreaViewController::viewDidAppear(bool animated) {
    ui::ViewController::viewDidAppear(animated);
    if (textArea_) {
        textArea_->becomeFirstResponder();
    }
}

void LKTextAreaViewController::clearAllText() {
    if (textArea_) {
        textArea_->setText("");
    }
}

void LKTextAreaViewController::doneEditing() {
    if (!textArea_) {
        return;
    }
    if (model_) {
        model_->updateRef(modelRef_, textArea_->text());
    }
    LKRichTextView* page = richTextView();
    if (page) {
        page->setNeedsDisplay();
    }
    textArea_->resignFirstResponder();
    // The application's page stack; a host whose application delegate is
    // none takes the view's, so that the editor can always be left.
    auto* stack =
        dynamic_cast<TessaformAppDelegate*>(ui::Application::sharedApplication().delegate());
    if (!stack && page) {
        stack = page->appDelegate();
    }
    if (stack) {
        stack->popPage();
    }
}

#pragma once
// LKTextAreaViewController: the full-screen editor of a form's text area.
// It shows the model's text of the control's reference in a text view that
// takes the keyboard when the screen appears; "Clear" empties the editor,
// "Done" stores its text in the model, marks the rich-text view for
// redisplay and goes back one page on the application's page stack (the
// application delegate when it is one, else the view's). Leaving it any
// other way drops the edits. It never rotates.
//
// Threads: main thread. Ownership: the page stack keeps the screen; the
// screen keeps its model, not the view.

#include <memory>
#include <string>

#include "loomkit/LKRTModel.h"
#include "loomkit/TessaformAppDelegate.h"
#include "platform/ui/ViewController.h"

class LKRichTextView;
class LKTextAreaView;

class LKTextAreaViewController : public ui::ViewController, public TessaformController {
  public:
    LKTextAreaViewController(std::shared_ptr<LKRTModel> model, std::string ref,
                             const std::string& label, LKRichTextView* view);

    const std::shared_ptr<LKRTModel>& model() const { return model_; }
    const std::string& modelRef() const { return modelRef_; }
    const std::shared_ptr<LKTextAreaView>& textArea() const { return textArea_; }
    LKRichTextView* richTextView() const;
    bool isTransient() const override { return true; }

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    bool shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation) const override {
        return false;
    }

    void clearAllText();
    void doneEditing();

  private:
    std::shared_ptr<LKRTModel> model_;
    std::string modelRef_;
    std::shared_ptr<LKTextAreaView> textArea_;
    std::weak_ptr<ui::View> richTextView_;
};

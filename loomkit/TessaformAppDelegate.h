#pragma once
// The page stack of a host of server-driven pages, as the rich-text view's
// form controls need it: the view registers the editor screen of a control
// under a private page name while it lays out the form, and the control
// later shows that page and goes back from it. TessaformController is what
// every such screen answers.
//
// Threads: main thread. Ownership: the host keeps the registered screens.

#include <memory>
#include <string>

namespace ui {
class ViewController;
}

class TessaformAppDelegate {
  public:
    virtual ~TessaformAppDelegate() = default;

    // Keeps `controller` as the page named `pageName`.
    virtual void addNewPageController(std::shared_ptr<ui::ViewController> controller,
                                      const std::string& pageName) = 0;
    // Shows the page named `page`.
    virtual void pushPage(const std::string& page) = 0;
    // Goes back one page.
    virtual void popPage() = 0;
};

class TessaformController {
  public:
    virtual ~TessaformController() = default;
    // Whether the page is dropped once it is left.
    virtual bool isTransient() const = 0;
};

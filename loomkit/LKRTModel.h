#pragma once
// LKRTModel: the form model of a server-driven page, as its host provides
// it. It holds the form's values by reference (a text naming one value)
// and submits them. The rich-text view keeps the page's models by id; its
// form controls store every edit here. Every member but modelId has an
// empty default: a host answers what its forms use.
//
// Threads: main thread. Ownership: shared by the view and its controls.

#include <memory>
#include <string>
#include <vector>

class LKNameValuePair;
class LKRTModel;
class LKRTVSelectItem;

// What sends a model's values to its server.
class LKRTModelSubmission {
  public:
    virtual ~LKRTModelSubmission() = default;
    virtual void submitDataForModel(const std::shared_ptr<LKRTModel>& model) = 0;
};

class LKRTModel : public std::enable_shared_from_this<LKRTModel> {
  public:
    virtual ~LKRTModel() = default;
    // The model's id; empty when it has none.
    virtual std::string modelId() const = 0;

    // The current text of a reference (empty when it has none).
    virtual std::string stringForRef(const std::string& ref) const { return {}; }
    // Stores a text under a reference.
    virtual void updateRef(const std::string& ref, const std::string& text) {}
    // Stores the on flags of all items of a multiple choice.
    virtual void updateSelect(const std::string& ref,
                              const std::vector<std::shared_ptr<LKRTVSelectItem>>& items) {}
    // Stores the chosen item of a single choice.
    virtual void updateSelectOne(const std::string& ref,
                                 const std::shared_ptr<LKNameValuePair>& item) {}
    // What submits the model (none: the form cannot be sent).
    virtual std::shared_ptr<LKRTModelSubmission> submission() { return nullptr; }
};

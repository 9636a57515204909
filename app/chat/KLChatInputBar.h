#pragma once
// KLChatInputBar: the strip at the bottom of the conversation screen: the
// text entry (several lines in portrait, growing from 64 to 200 points;
// one line in landscape), the network selector at the left that switches
// between the contact's instant-messaging network and text messages, the
// insert button at the right that puts the insert keyboard in place of the
// system keyboard, and, while text messages are selected, the counter of
// the bytes left in the text message (140 of the text's UTF-8 form).
//
// The bar sends nothing itself: Return asks the delegate to send (the
// delegate reads text() and selectedNetwork()). Only a typed Return sends:
// pasted text is inserted as it is, line feeds and all. While text messages
// are selected a change that would make the text longer than the limit is
// refused (shortening always works), and a text over the limit (typed
// while instant messaging was selected) is not sent until it is short
// enough; a change whose result cannot be worked out is refused.
//
// Network values: 1 the messenger network, 2 text message, 4 AIM, 8 MSN,
// 16 Jabber, 32 ICQ, 64 Lotus, 128 LCS (bits in activeNetworks).
//
// Main thread only. The bar owns its views and the insert keyboard while it
// is shown; the delegate is not owned.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/chat/KLChatInputBarSMSCounter.h"
#include "platform/os/NotificationCenter.h"
#include "platform/ui/Button.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextView.h"

class KLChatInputBar;

class KLChatInputBarDelegate {
  public:
    virtual ~KLChatInputBarDelegate() = default;
    // The user asked to send; the delegate sends text() by selectedNetwork().
    virtual void performSend(KLChatInputBar& bar) = 0;
    // Whether the entry (null: the one-line field) may stop editing while
    // the insert keyboard is up.
    virtual bool textInputShouldEndEditing(ui::TextView* textInput) { return true; }
    // The selector was pressed where instant messaging is the only network.
    virtual void addSmsNumber() {}
    // The text changed (typed in the multi-line entry, set, or sent).
    virtual void inputBarTextDidChange(KLChatInputBar& bar) {}
};

// The keyboard of emoticons, links and photos that the bar shows in place
// of the system keyboard; made by the factory the application installs.
class KLChatInsertKeyboard : public ui::View {
  public:
    using ui::View::View;
    virtual void setTextInput(KLChatInputBar* bar) = 0;
    // Where insertions go in the multi-line entry (UTF-16 units).
    virtual void setSavedInsertLocation(size_t location) = 0;
    // Selects the page (2: photos).
    virtual void selectPage(int index) = 0;
};

class KLChatInputBar : public ui::View, public ui::TextViewDelegate, public ui::TextFieldDelegate {
  public:
    enum Network : unsigned {
        kNetworkZelvo = 1,
        kNetworkSMS = 2,
        kNetworkAIM = 4,
        kNetworkMSN = 8,
        kNetworkJabber = 16,
        kNetworkICQ = 32,
        kNetworkLotus = 64,
        kNetworkLCS = 128,
    };
    // The bytes of a text message's UTF-8 form.
    static constexpr size_t kMaximumSMSLength = 140;
    static constexpr double kPortraitHeight = 64;
    static constexpr double kMaximumHeight = 200;
    static constexpr double kLandscapeHeight = 39;
    // The per-user preference of the insert keyboard's page.
    static constexpr const char* kInsertionSelectionPreference =
        "KLKeyboardInsertionSelectionIndex";

    using InsertKeyboardFactory =
        std::function<std::shared_ptr<KLChatInsertKeyboard>(const ui::Rect& frame)>;
    // How insert keyboards are made; without one the insert button does nothing.
    static void setInsertKeyboardFactory(InsertKeyboardFactory factory);

    // 39 in landscape, else 64.
    static double defaultHeight();

    explicit KLChatInputBar(const ui::Rect& frame);
    ~KLChatInputBar() override;

    ui::TextView& textInput() { return *textInput_; }
    ui::TextField& horizontalTextInput() { return *horizontalTextInput_; }
    KLChatInputBarSMSCounter& smsTextCounter() { return *smsTextCounter_; }
    ui::Button& networkButton() { return *networkButton_; }
    ui::Button& insertButton() { return *insertButton_; }
    KLChatInsertKeyboard* insertKeyboard() const { return insertKeyboard_.get(); }
    KLChatInputBarDelegate* delegate() const { return delegate_; }
    void setDelegate(KLChatInputBarDelegate* d) { delegate_ = d; }
    ui::Rect keyboardRect() const { return keyboardRect_; }
    void setKeyboardRect(const ui::Rect& r) { keyboardRect_ = r; }
    bool isInserting() const { return isInserting_; }

    unsigned selectedNetwork() const { return selectedNetwork_; }
    void setSelectedNetwork(unsigned network);
    unsigned remoteNetwork() const { return remoteNetwork_; }
    void setRemoteNetwork(unsigned network) { remoteNetwork_ = network; }
    unsigned activeNetworks() const { return activeNetworks_; }
    void setActiveNetworks(unsigned networks) { activeNetworks_ = networks; }
    bool alwaysShowSMSNetwork() const { return alwaysShowSMSNetwork_; }
    void setAlwaysShowSMSNetwork(bool on) { alwaysShowSMSNetwork_ = on; }
    int numberOfActiveNetworks() const;
    void setupForActiveNetworks();
    // The selector's action.
    void changeSelectedNetwork();

    // The visible entry's text.
    std::string text() const;
    void setText(const std::string& text);
    // Whether the text may become `proposed` (the text-message limit).
    bool canSetTextToString(const std::string& proposed) const;
    // Whether the text may be sent by the selected network now.
    bool canSendText() const;

    bool becomeFirstResponder() override;
    void openTextInput() { becomeFirstResponder(); }
    void closeTextInput();

    void toggleInsertionKeyboard(bool animated);
    void showInsertionKeyboardWithAnimation(bool animated);
    void hideInsertionKeyboardWithAnimation(bool animated);
    void showSendPhoto();

    // Swaps the entries for the width (320 portrait); the change of the
    // bar's height.
    double didRotateToWidth(double width);
    // Grows or shrinks the bar with the multi-line entry's text.
    void computeHeight();

    void drawRect(ui::GraphicsContext& ctx, const ui::Rect& rect) override;
    void didMoveToSuperview() override;

    // ui::TextViewDelegate
    bool textViewShouldChangeTextInRange(ui::TextView& view, os::Range range,
                                         const std::string& text) override;
    void textViewDidChange(ui::TextView& view) override;
    void textViewDidBeginEditing(ui::TextView& view) override;
    bool textViewShouldEndEditing(ui::TextView& view) override;
    // ui::TextFieldDelegate
    bool textFieldShouldChangeCharactersInRange(ui::TextField& field, os::Range range,
                                                const std::string& replacement) override;
    bool textFieldShouldReturn(ui::TextField& field) override;
    void textFieldDidBeginEditing(ui::TextField& field) override;

  private:
    bool isLandscapeLayout() const { return !horizontalTextInput_->isHidden(); }
    void updateSMSCount();
    // The count, and the delegate told.
    void textChanged();
    // Asks the delegate to send, when the text may go by the selected network.
    bool send();
    void keyboardWillShow(const os::Notification& n);
    void keyboardDidShow();

    std::shared_ptr<ui::TextView> textInput_;
    std::shared_ptr<ui::TextField> horizontalTextInput_;
    std::shared_ptr<KLChatInputBarSMSCounter> smsTextCounter_;
    std::shared_ptr<ui::Button> networkButton_;
    std::shared_ptr<ui::Button> insertButton_;
    std::shared_ptr<KLChatInsertKeyboard> insertKeyboard_;
    KLChatInputBarDelegate* delegate_ = nullptr;
    ui::Rect keyboardRect_;
    bool isInserting_ = false;
    unsigned selectedNetwork_ = kNetworkZelvo;
    unsigned remoteNetwork_ = kNetworkZelvo;
    unsigned activeNetworks_ = kNetworkZelvo;
    bool alwaysShowSMSNetwork_ = false;
    std::vector<os::ObserverToken> observers_;
};

#pragma once
// The laid-out text of a message view, and the action its links carry:
// the range of the message text that the link stands for. The message
// view finds the link under the finger and has the link parser open that
// range, which opens only the schemes a user expects a link to open.

#include <memory>
#include <string>
#include <string_view>

#include "loomkit/tessaform/LKRTAction.h"
#include "platform/os/Utf16.h"

class KLChatLinkAction : public LKRTAction {
  public:
    explicit KLChatLinkAction(os::Range range) : range_(range) {}
    os::Range range() const { return range_; }

  private:
    os::Range range_;
};

class KLInstantMessage;
class LKRichTextView;

// The rich-text view holding the message's page, as a message view of
// `width` draws it and as its height is measured: its frame's height is the
// page's height.
std::shared_ptr<LKRichTextView> KLInstantMessageViewLayout(const KLInstantMessage& message,
                                                           double width);

// The text as the drawing library takes it (a message can carry any
// bytes): valid UTF-8, with each byte of an invalid sequence shown as
// U+FFFD and a NUL, which would end the text there, as U+2400. Direction
// controls stay within the text: an override (U+202D, U+202E) becomes the
// embedding of its direction, so it reverses no characters; a text holding
// any is drawn as one isolate (U+2068 ... U+2069), closing what it opens,
// and a stray pop of an isolate is dropped.
std::string KLDrawableText(std::string_view text);

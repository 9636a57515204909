#pragma once
// Notifications of the conversation's views.

// Posted (object: the view touched) when the user taps the conversation;
// the conversation screen and the input bar put the keyboard away.
inline constexpr const char* KLChatViewShouldDisplayFullyNotification =
    "ChatViewShouldDisplayFully";

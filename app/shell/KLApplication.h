#pragma once
// The application's own flag beside the platform's application object:
// whether the chat screen lets the interface turn to landscape. The chat
// screen sets it while a conversation is shown; it counts only while the
// user's landscape-keyboard preference is on. Main thread only.

class KLApplication {
  public:
    // The flag and the preference together.
    static bool allowChatLandscape();
    static void setAllowChatLandscape(bool allow);
};

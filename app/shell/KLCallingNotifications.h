#pragma once
// The names of the calling front end's notifications, for the screens below
// it (the settings' availability editor, the conversation screen) as well as
// the call coordinator that posts them and the call screens that follow them.

// Posted by the call coordinator right after it shows a call (no object
// used): the editors close their keyboards, the footers' buttons may be
// pressed from then on.
inline constexpr const char* kKLMediaControllerDelegateDidStartCalling =
    "KLMediaControllerDelegateDidStartCalling";
// Posted by the call coordinator when its last call has ended.
inline constexpr const char* kKLMediaControllerDelegateDidStopCalling =
    "KLMediaControllerDelegateDidStopCalling";

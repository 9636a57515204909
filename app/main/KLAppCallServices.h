#pragma once
// The calling front end joined to the program, one link at a time: the
// in-call screen (KLMediaCallViewController) that the call coordinator
// drives, the call screens' services (the coordinator's active call and
// camera flip, the application delegate's main view), the address book's
// telephone calls through the coordinator, and the incoming-call notice
// the user opens. The contact and chat screens' voice and video calls go
// to the coordinator through their own services (KLAppContactsServices,
// KLAppChatServices). Main thread only.

class KLAppDelegate;

class KLAppCallServices {
  public:
    // The coordinator's in-call screen and the call screens' services.
    static void install();
    static void uninstall();
    // Links the address book connectors loaded now to the coordinator's
    // telephone calls and the network's features.
    static void linkAddressBookCalls();
    // An opened local notification goes to the delegate (an incoming call's
    // continues it); none after unlinkLocalNotifications.
    static void linkLocalNotifications(KLAppDelegate& delegate);
    static void unlinkLocalNotifications();
};

#pragma once
// What the messenger backend announces when its session ends, for the
// model's lists that it resets and for the application that answers it.

// Posted by the messenger backend when the session ends (object none).
inline constexpr const char* kKLConnectorIMZelvoDisconnectedNotification =
    "connectorIMZelvoDisconnected";
// The user-info key of that notification: YES when the backend only renews
// its cookies and signs in again by itself; absent when the application
// should show the sign-in screen.
inline constexpr const char* kKLSilentlyRefreshCookiesKey = "silentlyRefreshCookies";

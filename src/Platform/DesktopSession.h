#pragma once

#include <QByteArray>
#include <QString>

// The desktop session this process runs in: the variables that choose the back-end and name its
// display servers. Read once from the environment at start-up (fromEnvironment) and handed to the
// back-end, which hands each of its connections the display it is to use; nothing below reads
// the environment itself, so one process never mixes two sessions' displays.
struct DesktopSession {
    QByteArray waylandDisplay;  // WAYLAND_DISPLAY; empty: the compositor's default socket
    QByteArray sessionType;     // XDG_SESSION_TYPE, trimmed and in lower case
    QByteArray xDisplay;        // DISPLAY (XWayland on a Wayland session); empty: none
    QString currentDesktop;     // XDG_CURRENT_DESKTOP, as the desktop spells it

    // The one reader of the session's variables.
    static DesktopSession fromEnvironment();
};

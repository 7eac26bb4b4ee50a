#include "Platform/DesktopSession.h"

#include <QtGlobal>

DesktopSession DesktopSession::fromEnvironment() {
    DesktopSession session;
    session.waylandDisplay = qgetenv("WAYLAND_DISPLAY");
    session.sessionType = qgetenv("XDG_SESSION_TYPE").trimmed().toLower();
    session.xDisplay = qgetenv("DISPLAY");
    session.currentDesktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
    return session;
}

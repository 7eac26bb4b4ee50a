#include "Platform/DesktopBackend.h"

DesktopBackend::Kind DesktopBackend::kindFor(const QByteArray& waylandDisplay, const QByteArray& sessionType,
                                             const QByteArray& display) {
    // A Wayland session sets DISPLAY too (XWayland); the compositor's own interfaces come first.
    if (!waylandDisplay.isEmpty() || sessionType == "wayland") return Kind::wayland;
    if (!display.isEmpty()) return Kind::x11;
    return Kind::none;
}

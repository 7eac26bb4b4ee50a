#include "Assembly/DesktopBackends.h"

#include "Platform/Null/NullBackend.h"
#include "Platform/Wayland/WaylandBackend.h"
#include "Platform/X11/X11Backend.h"

#include <QByteArray>

std::unique_ptr<DesktopBackend> makeDesktopBackend() {
    return makeDesktopBackend(DesktopBackend::kindFor(
        qgetenv("WAYLAND_DISPLAY"), qgetenv("XDG_SESSION_TYPE").trimmed().toLower(), qgetenv("DISPLAY")));
}

std::unique_ptr<DesktopBackend> makeDesktopBackend(DesktopBackend::Kind kind) {
    switch (kind) {
    case DesktopBackend::Kind::wayland: return std::make_unique<WaylandBackend>();
    case DesktopBackend::Kind::x11: return std::make_unique<X11Backend>();
    case DesktopBackend::Kind::none: break;
    }
    return std::make_unique<NullBackend>();
}

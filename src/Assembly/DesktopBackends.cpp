#include "Assembly/DesktopBackends.h"

#include "Platform/Null/NullBackend.h"
#include "Platform/Wayland/WaylandBackend.h"
#include "Platform/X11/X11Backend.h"

#include <QByteArray>

std::unique_ptr<DesktopBackend> makeDesktopBackend() {
    return makeDesktopBackend(
        {qgetenv("WAYLAND_DISPLAY"), qgetenv("XDG_SESSION_TYPE").trimmed().toLower(), qgetenv("DISPLAY")});
}

std::unique_ptr<DesktopBackend> makeDesktopBackend(const DesktopBackend::SessionVariables& session) {
    switch (DesktopBackend::kindFor(session)) {
    case DesktopBackend::Kind::wayland: return std::make_unique<WaylandBackend>(session);
    case DesktopBackend::Kind::x11: return std::make_unique<X11Backend>();
    case DesktopBackend::Kind::none: break;
    }
    return std::make_unique<NullBackend>();
}

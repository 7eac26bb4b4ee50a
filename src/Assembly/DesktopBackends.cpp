#include "Assembly/DesktopBackends.h"

#include "Platform/Null/NullBackend.h"
#include "Platform/Wayland/WaylandBackend.h"
#include "Platform/X11/X11Backend.h"

std::unique_ptr<DesktopBackend> makeDesktopBackend() { return makeDesktopBackend(DesktopSession::fromEnvironment()); }

std::unique_ptr<DesktopBackend> makeDesktopBackend(const DesktopSession& session) {
    switch (DesktopBackend::kindFor(session)) {
    case DesktopBackend::Kind::wayland: return std::make_unique<WaylandBackend>(session);
    case DesktopBackend::Kind::x11: return std::make_unique<X11Backend>(session.xDisplay);
    case DesktopBackend::Kind::none: break;
    }
    return std::make_unique<NullBackend>();
}

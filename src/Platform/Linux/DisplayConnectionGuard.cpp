#include "Platform/Linux/DisplayConnectionGuard.h"

#include "Foundation/Logger.h"
#include "Platform/LogCategories.h"

DisplayConnectionGuard& DisplayConnectionGuard::process() {
    static DisplayConnectionGuard guard;
    return guard;
}

void DisplayConnectionGuard::setConnectionLostHook(std::function<void()> hook) {
    DisplayConnectionGuard& guard = process();
    std::lock_guard lock(guard.m_mutex);
    guard.m_hook = std::move(hook);
    guard.m_reported = false;
}

void DisplayConnectionGuard::reportConnectionLost(Server server, const char* where) {
    DisplayConnectionGuard& guard = process();
    std::function<void()> hook;
    {
        std::lock_guard lock(guard.m_mutex);
        if (guard.m_reported) return;
        guard.m_reported = true;
        hook = guard.m_hook;
    }
    if (server == Server::X11)
        VLOG_WARNING(lcX11) << "Connection to the X server lost (" << where << ")";
    else
        VLOG_WARNING(lcWayland) << "Connection to the compositor lost (" << where << ")";
    if (hook) hook();
}

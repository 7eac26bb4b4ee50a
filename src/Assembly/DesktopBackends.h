#pragma once

#include "Platform/DesktopBackend.h"

#include <memory>

// The desktop back-end of this session, chosen from the session's variables (read here, once:
// DesktopBackend::kindFor). The process builds one and hands it to whatever needs the desktop; a
// variable that names no reachable server still gets its back-end, whose services fail to connect
// and say so, and the entry point reports it through unavailableReason().
std::unique_ptr<DesktopBackend> makeDesktopBackend();
// The back-end of one kind.
std::unique_ptr<DesktopBackend> makeDesktopBackend(DesktopBackend::Kind kind);

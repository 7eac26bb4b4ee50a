#pragma once

#include "Platform/DesktopBackend.h"

#include <memory>

// The desktop back-end of this session, chosen from the session's variables (read once, by
// DesktopSession::fromEnvironment, and handed to the back-end: DesktopBackend::kindFor). The process builds one and
// hands it to whatever needs the desktop; a variable that names no reachable server still gets its back-end, whose
// services fail to connect and say so, and the entry point reports it through unavailableReason().
std::unique_ptr<DesktopBackend> makeDesktopBackend();
// The back-end of a session with these variables.
std::unique_ptr<DesktopBackend> makeDesktopBackend(const DesktopSession& session);

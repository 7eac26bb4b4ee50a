#pragma once
// The deadlines the tests give a portal client: roomy where the portal is expected to answer (a
// busy machine may take a while to), short only where a test waits for a portal that never does.
#include "Platform/Wayland/PortalSession.h"

#include "support/TestEnvironment.h"

#include <chrono>

inline PortalSession::Deadlines roomyPortalDeadlines() {
    using namespace std::chrono_literals;
    return {testDeadline(5s), testDeadline(5s), testDeadline(5s)};
}

inline PortalSession::Deadlines silentPortalDeadlines() {
    using namespace std::chrono_literals;
    return {300ms, 300ms, 300ms};
}

#pragma once

#include "Platform/DesktopSession.h"

#include <QByteArray>

// The desktop session the test runs in, read from the test's environment at the call (a test
// may start its own display and point the environment at it first).
inline DesktopSession testSession() { return DesktopSession::fromEnvironment(); }
// The test's X display, as DISPLAY names it.
inline QByteArray testXDisplay() { return testSession().xDisplay; }

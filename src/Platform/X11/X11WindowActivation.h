#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

class QWindow;

// Brings one of the program's own windows to the front with the keyboard focus when a launch
// asks for it (a second start of the program): un-minimised, raised and active, through the
// window manager (_NET_ACTIVE_WINDOW), which refuses a request whose time is older than the
// user's last action elsewhere. The launch's startup id carries the time of the click that
// started it ("..._TIME<server time>"); without one the server's current time stands in, since
// the launch itself was the user's latest action. The startup id is also set on the window
// (_NET_STARTUP_ID, which lets a compositor match an activation token) and the launch's
// feedback is ended ("remove" message), as the launched process never shows a window of its own.
namespace X11WindowActivation {

// The time a startup id carries after its last "_TIME", when that is a decimal number.
std::optional<uint32_t> timestampOf(const QString& startupId);

// The startup-notification message that ends the launch `startupId`, as the protocol spells it
// (the value quoted, with `"` and `\` escaped).
QByteArray removeMessage(const QString& startupId);

// On the toolkit's own connection, after the window's creation; the server's time, when the
// launch carries none, from a connection of its own to `display` (as DISPLAY names it). False
// without an X11 toolkit.
bool activate(QWindow* window, const QString& startupId, const QByteArray& display);

}  // namespace X11WindowActivation

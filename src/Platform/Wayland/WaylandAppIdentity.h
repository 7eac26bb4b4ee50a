#pragma once

#include "Platform/Wayland/WaylandFrontApp.h"

#include <QString>
#include <QtGlobal>

// How the application in front is named on a Wayland session, where no window carries a process
// id, WM_CLASS or GTK application id: from the process alone (AT-SPI gives the pid), or from the
// app id the compositor's list of windows gives. Every source's identifier goes through
// identifier(), so one application has one identifier whichever source saw it.
namespace WaylandAppIdentity {

// The one spelling of an application identifier, as on every session (AppIdentity::identifier):
// "Zenity" (the class XWayland windows carry, and the app id some compositors list them under)
// and "zenity" (the executable the accessibility bus leads to) are one application.
QString identifier(const QString& id);

// The Flatpak id, else the desktop file a launcher recorded for this very process, else the
// script it runs when `accessibleName` (what the application calls itself on the accessibility
// bus) names one, else the executable's name (through identifier()); the name from the desktop
// entry, else AppIdentity::nameForIdentifier() of the identifier, as X11 names it too.
WaylandFrontApp forProcess(qint64 pid, const QString& accessibleName);

// A Wayland app id is the desktop-file id or the Flatpak id by convention, else the program's
// own choice: the identifier is identifier() of it; the name comes from its desktop entry, else
// from the identifier.
WaylandFrontApp forAppId(const QString& appId);

// The executable's file name of process `pid` (its command name when the executable cannot be
// read); empty when the process is gone.
QString executableName(qint64 pid);

}  // namespace WaylandAppIdentity

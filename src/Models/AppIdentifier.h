#pragma once

#include <QString>

// Whether two application identifiers name one application. Identifiers that differ in case only
// do: a window's class ("Zenity") and its executable or Wayland app id ("zenity") name the same
// program, and what an earlier version stored under one spelling (styles, history, suppressed
// reminders) stays the application's under the other.
inline bool isSameApplication(const QString& a, const QString& b) {
    return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0;
}

#pragma once

#include "Platform/Paster.h"

#include <QString>

#include <memory>

// What the paste of a Wayland session goes through: on opening it connects to the compositor at
// `socket` (empty: WAYLAND_DISPLAY) and takes the clipboard through data-control where the
// compositor offers it, else through XWayland's bridge, and the chord through the virtual keyboard
// where offered. `preferredChord`, when given, sends the chord whenever it is available (the
// desktop portal's remote desktop); the virtual keyboard stands in otherwise. `frontApp` names the
// application in front; it may be empty. Opening blocks: call it from the paste worker.
Paster::Parts openWaylandPasteParts(const QString& socket, Paster::FrontApp frontApp,
                                    std::unique_ptr<PasteChord> preferredChord);

// The paste of a Wayland session over those parts, opened at its first paste. Where no chord can
// be sent, the text stays on the clipboard for the user to paste by hand, and the log says why.
std::unique_ptr<Paster> makeWaylandPaster(QString socket = {}, Paster::FrontApp frontApp = {},
                                          std::unique_ptr<PasteChord> preferredChord = {});

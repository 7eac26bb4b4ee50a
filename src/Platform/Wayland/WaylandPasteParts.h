#pragma once

#include "Platform/Paster.h"

#include <QByteArray>
#include <QString>

#include <memory>

class HeldKeys;

// What the paste of a Wayland session goes through: on opening it connects to the compositor at
// `socket` (empty: the default socket) and takes the clipboard through data-control where the
// compositor offers it, else through the bridge of XWayland at `xDisplay`, and the chord through the virtual keyboard
// where offered. `preferredChord`, when given, sends the chord whenever it is available (the
// desktop portal's remote desktop); the virtual keyboard stands in otherwise, waiting for the keys
// in `heldKeys` (when given) to be up. `frontApp` names the application in front; it may be empty.
// Opening blocks: call it from the paste worker.
Paster::Parts openWaylandPasteParts(const QString& socket, const QByteArray& xDisplay, Paster::FrontApp frontApp,
                                    std::unique_ptr<PasteChord> preferredChord, std::shared_ptr<HeldKeys> heldKeys);

// The paste of a Wayland session over those parts, opened at its first paste.
std::unique_ptr<Paster> makeWaylandPaster(QString socket, QByteArray xDisplay, Paster::FrontApp frontApp = {},
                                          std::unique_ptr<PasteChord> preferredChord = {},
                                          std::shared_ptr<HeldKeys> heldKeys = {});

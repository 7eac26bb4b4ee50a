#pragma once

#include "Models/PasteConsent.h"

#include <QString>

#include <functional>

// Sends the paste chord into the focused window. Blocking (it holds the keys for a few
// milliseconds): call it from the paste worker, never from the main thread.
class PasteChord {
public:
    virtual ~PasteChord() = default;
    // Whether keys can be sent at all (the compositor offers the way and allowed us to use it).
    virtual bool isAvailable() = 0;
    // Ctrl+V, or Ctrl+Shift+V when the focused window is a terminal. False when nothing was sent.
    virtual bool sendPaste(bool terminal) = 0;
    // Why keys cannot be sent, with what the user can do about it; empty when nothing is known.
    virtual QString unavailableReason() { return {}; }

    // Told when a paste starts waiting for the user to allow the keys (a desktop's consent dialog)
    // and their answer (allowed: as the keys go out), on the paste worker's thread, so the user is
    // not told the text went in while it waits. Chords that never ask ignore it.
    using ConsentWait = std::function<void(PasteConsent)>;
    virtual void setConsentWait(ConsentWait onWait) { (void)onWait; }
};

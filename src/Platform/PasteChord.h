#pragma once

#include <QString>

#include <cstdint>

// Sends the paste chord into the focused window. Blocking (it holds the keys for a few
// milliseconds): call it from the paste worker, never from the main thread.
class PasteChord {
public:
    // The user's answer to a desktop's dialog that asks whether the program may press keys.
    enum class ConsentAnswer : std::uint8_t { allowed, declined, unanswered };

    virtual ~PasteChord() = default;
    // Whether keys can be sent at all (the compositor offers the way and allowed us to use it, or
    // is asking the user now).
    virtual bool isAvailable() = 0;
    // Ctrl+V, or Ctrl+Shift+V when the focused window is a terminal. False when nothing was sent.
    // Waits for the user's consent first where awaitsConsent() says so.
    virtual bool sendPaste(bool terminal) = 0;
    // Why keys cannot be sent, with what the user can do about it; empty when nothing is known.
    virtual QString unavailableReason() { return {}; }

    // Whether the keys must wait for the user to answer a desktop's dialog first: one is open (the
    // consent asked at start-up), or the next paste asks again after a refusal.
    virtual bool awaitsConsent() { return false; }
    // Waits for that answer, asking again where due; allowed at once when nothing waits. Once
    // allowed, the dialog has had time to give the focus back.
    virtual ConsentAnswer awaitConsent() { return ConsentAnswer::allowed; }
};

#pragma once

#include "Core/Input/KeySourceEvent.h"
#include "Platform/InjectedKeys.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

// The keys the user holds, as the session's hotkey source heard them (every source's events pass
// through it; the portal's shortcuts count as their keys, down from Activated to Deactivated). The
// paste waits until they are up: a chord sent while the user still holds the Ctrl+Super of a
// paste-last shortcut reaches the field as Ctrl+Super+V, which pastes nothing. The Wayland
// back-end makes one and hands it to its key source and its paste chords. Thread-safe.
class HeldKeys {
public:
    HeldKeys() = default;
    // `injected` hears of each chord right before it goes (the back-end's own).
    explicit HeldKeys(std::shared_ptr<InjectedKeys> injected) : m_injected(std::move(injected)) {}

    void heard(const KeySourceEvent& event);
    // The source stopped or its session ended: nothing is known to be held.
    void releaseAll();
    bool anyHeld() const;
    // Returns when no key is held, or after `longest` (a source that never reports a release must
    // not cost more than a short wait); true when every key is up.
    bool waitUntilReleased(std::chrono::milliseconds longest);

    // How long a paste chord waits for the user's keys (a chord sender's thread, never the main one).
    static constexpr std::chrono::milliseconds chordWait{1000};
    // The wait of a paste chord: keys the user still holds (the Ctrl+Super of a paste-last
    // shortcut, a chord that ended the dictation) would join the chord, so it goes once they are
    // up or reported up, or after chordWait (logged). Then the chord's keys (Ctrl, Shift, V) are
    // announced as the program's own.
    void waitBeforeChord();

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    std::set<uint16_t> m_down;
    std::shared_ptr<InjectedKeys> m_injected;
};

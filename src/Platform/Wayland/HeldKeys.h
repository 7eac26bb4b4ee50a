#pragma once

#include "Core/Input/KeySourceEvent.h"
#include "Platform/InjectedKeys.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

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
    // How long a chord sender whose desktop may not let it go of the user's keys waits for them
    // beyond chordWait (mutter ignores a release its remote keyboard did not press, and its seat
    // adds the keys held on any keyboard to every other's).
    static constexpr std::chrono::milliseconds heldOnWait{5000};

    // How the chord's sender deals with keys the user still holds.
    enum class Clearing {
        ownState,    // its keys carry a modifier state of their own: the user's do not join them
        letGoFirst,  // it lets go of them for its keys and presses the modifiers again after
    };
    // The keys a chord lets go of before its own keys and presses again after them.
    struct Released {
        std::vector<uint16_t> release;     // every key still held, the letters before the modifiers
        std::vector<uint16_t> pressAgain;  // the modifiers among them (a letter pressed again would type)
    };
    // The wait of a paste chord: keys the user still holds (the Ctrl+Super of a paste-last
    // shortcut, a chord that ended the dictation) would join the chord, so it goes once they are
    // up or reported up, or after chordWait (logged). A sender that has to let go of them waits up
    // to heldOnWait more first, then lets go of the keys still held for its keys and presses the
    // modifiers again after, as a tool that clears the modifiers does. What it will send, the
    // chord's `modifiers` and `key` (the settings' numbering) included, is announced as the
    // program's own.
    Released waitBeforeChord(const std::vector<uint16_t>& modifiers, uint16_t key, Clearing clearing);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    std::set<uint16_t> m_down;
    std::shared_ptr<InjectedKeys> m_injected;
};

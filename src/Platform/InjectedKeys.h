#pragma once

#include "Core/Input/KeySourceEvent.h"
#include "Foundation/Clock.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

// The keys of the paste chord the program is sending itself. The listener never consumes a key,
// so it hears that chord like any other; a chord that goes out while the user still holds a
// hotkey's modifiers (Super of Ctrl+Super+V) would be heard as that hotkey and fire it again, and
// the user's keys that a chord lets go of and presses again after would be heard as new presses.
// A chord sender announces its key events right before it sends them; the keyboard monitor then
// takes those events as the program's own and matches no hotkey with them, until each announced
// event was heard, or `window` after the announcement for a source that never hears them.
// One per back-end; thread-safe (senders on the paste worker, the monitor on its source's thread).
class InjectedKeys {
public:
    static constexpr std::chrono::milliseconds window{1000};

    // One key event a chord sends: the key (in the settings' numbering) going down or up.
    struct Transition {
        uint16_t key = 0;
        bool down = true;
        bool operator==(const Transition&) const = default;
    };

    // The events in the order they go out.
    void announce(std::vector<Transition> events);
    // `keys` each pressed and released.
    void announce(const std::vector<uint16_t>& keys);
    // Whether `event` is one of the announced ones (each is taken once); call it once per event.
    bool isOwn(const KeySourceEvent& event);

private:
    std::mutex m_mutex;
    std::vector<Transition> m_expected;  // the announced events not heard yet
    std::optional<Clock::TimePoint> m_until;
};

#pragma once

#include "Core/Input/KeySourceEvent.h"
#include "Foundation/Clock.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

// The keys of the paste chord the program is sending itself. The listener never consumes a key,
// so it hears that chord like any other; a chord that goes out while the user still holds a
// hotkey's modifiers (Super of Ctrl+Super+V) would be heard as that hotkey and fire it again.
// A chord sender announces its keys right before it sends them; the keyboard monitor then takes
// their events as the program's own and matches no hotkey with them, until each key it heard
// pressed is up again, or `window` after the announcement for a source that never hears them.
// One per back-end; thread-safe (senders on the paste worker, the monitor on its source's thread).
class InjectedKeys {
public:
    static constexpr std::chrono::milliseconds window{1000};

    // `keys` in the settings' numbering.
    void announce(const std::vector<uint16_t>& keys);
    // Whether `event` is one of the announced chord's; the rest of the chord's events are still
    // expected after it, so call it once per event.
    bool isOwn(const KeySourceEvent& event);

private:
    std::mutex m_mutex;
    std::set<uint16_t> m_keys;     // the chord's keys while its window is open
    std::set<uint16_t> m_pressed;  // those heard down and not yet up
    std::optional<Clock::TimePoint> m_until;
};

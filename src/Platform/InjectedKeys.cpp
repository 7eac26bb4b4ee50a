#include "Platform/InjectedKeys.h"

#include "Models/Hotkey.h"

#include <algorithm>

void InjectedKeys::announce(std::vector<Transition> events) {
    std::lock_guard lock(m_mutex);
    m_expected = std::move(events);
    m_until = Clock::current().monotonicNow() + window;
}

void InjectedKeys::announce(const std::vector<uint16_t>& keys) {
    std::vector<Transition> events;
    for (const uint16_t key : keys) {
        events.push_back({key, true});
        events.push_back({key, false});
    }
    announce(std::move(events));
}

bool InjectedKeys::isOwn(const KeySourceEvent& event) {
    std::lock_guard lock(m_mutex);
    if (!m_until) return false;
    if (Clock::current().monotonicNow() >= *m_until) {
        m_until.reset();
        m_expected.clear();
        return false;
    }
    bool down = event.type == KeySourceEvent::Type::KeyDown;
    if (event.type == KeySourceEvent::Type::FlagsChanged)
        down = (event.flags & Hotkey::modifierFlag(event.keyCode)) != 0;
    // A key held down repeats: its repeats are the chord's as long as its release is still due.
    if (event.isRepeat && down)
        return std::find(m_expected.begin(), m_expected.end(), Transition{event.keyCode, false}) != m_expected.end();
    const auto it = std::find(m_expected.begin(), m_expected.end(), Transition{event.keyCode, down});
    if (it == m_expected.end()) return false;
    m_expected.erase(it);
    // The chord is over once each of its events was heard; the user's next press of one of its
    // keys is theirs.
    if (m_expected.empty()) m_until.reset();
    return true;
}

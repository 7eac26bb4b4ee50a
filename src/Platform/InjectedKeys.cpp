#include "Platform/InjectedKeys.h"

#include "Models/Hotkey.h"

void InjectedKeys::announce(const std::vector<uint16_t>& keys) {
    std::lock_guard lock(m_mutex);
    m_keys = std::set<uint16_t>(keys.begin(), keys.end());
    m_pressed.clear();
    m_until = Clock::current().monotonicNow() + window;
}

bool InjectedKeys::isOwn(const KeySourceEvent& event) {
    std::lock_guard lock(m_mutex);
    if (!m_until) return false;
    if (Clock::current().monotonicNow() >= *m_until) {
        m_until.reset();
        return false;
    }
    if (!m_keys.contains(event.keyCode)) return false;
    bool down = event.type == KeySourceEvent::Type::KeyDown;
    if (event.type == KeySourceEvent::Type::FlagsChanged)
        down = (event.flags & Hotkey::modifierFlag(event.keyCode)) != 0;
    if (down)
        m_pressed.insert(event.keyCode);
    else
        m_pressed.erase(event.keyCode);
    // The chord is over once every key of it heard down is up again; the user's next press of
    // one of them is theirs.
    if (m_pressed.empty()) m_until.reset();
    return true;
}

#include "Platform/Wayland/HeldKeys.h"

#include "Foundation/Logger.h"
#include "Models/Hotkey.h"
#include "Models/KeyCodeTable.h"
#include "Platform/LogCategories.h"

void HeldKeys::heard(const KeySourceEvent& event) {
    std::lock_guard lock(m_mutex);
    bool down = event.type == KeySourceEvent::Type::KeyDown;
    if (event.type == KeySourceEvent::Type::FlagsChanged) {
        const uint64_t flag = Hotkey::modifierFlag(event.keyCode);
        if (flag == Hotkey::capsLockFlag) return;  // a lock state, not a key held
        down = flag != 0 && (event.flags & flag) != 0;
    }
    if (down)
        m_down.insert(event.keyCode);
    else
        m_down.erase(event.keyCode);
    if (m_down.empty()) m_released.notify_all();
}

void HeldKeys::releaseAll() {
    std::lock_guard lock(m_mutex);
    m_down.clear();
    m_released.notify_all();
}

bool HeldKeys::anyHeld() const {
    std::lock_guard lock(m_mutex);
    return !m_down.empty();
}

bool HeldKeys::waitUntilReleased(std::chrono::milliseconds longest) {
    std::unique_lock lock(m_mutex);
    return m_released.wait_for(lock, longest, [this] { return m_down.empty(); });
}

HeldKeys::Released HeldKeys::waitBeforeChord(const std::vector<uint16_t>& modifiers, uint16_t key, Clearing clearing) {
    Released released;
    const bool letGo = clearing == Clearing::letGoFirst;
    if (!waitUntilReleased(chordWait) && !(letGo && waitUntilReleased(heldOnWait))) {
        VLOG_INFO(lcTextInserter) << "Keys still held after " << (letGo ? chordWait + heldOnWait : chordWait).count()
                                  << " ms; sending the paste keys anyway";
        if (letGo) {
            std::lock_guard lock(m_mutex);
            // The letters go up first: a letter still down once its modifiers are up repeats
            // into the user's field as itself.
            for (const uint16_t held : m_down)
                if (Hotkey::modifierFlag(held) == 0) released.release.push_back(held);
            for (const uint16_t held : m_down)
                if (Hotkey::modifierFlag(held) != 0) {
                    released.release.push_back(held);
                    released.pressAgain.push_back(held);
                }
        }
        if (!released.release.empty())
            VLOG_INFO(lcTextInserter) << "The keys held are let go for the paste keys, and the modifiers among them "
                                         "pressed again after";
    }
    if (m_injected) {
        std::vector<InjectedKeys::Transition> events;
        for (const uint16_t held : released.release) events.push_back({held, false});
        for (const uint16_t modifier : modifiers) events.push_back({modifier, true});
        events.push_back({key, true});
        events.push_back({key, false});
        // Reversed by hand: clang 14 cannot compile std::views::reverse over libstdc++ 12.
        for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it)  // NOLINT(modernize-loop-convert)
            events.push_back({*it, false});
        for (const uint16_t held : released.pressAgain) events.push_back({held, true});
        m_injected->announce(std::move(events));
    }
    return released;
}

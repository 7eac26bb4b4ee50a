#include "Platform/Wayland/HeldKeys.h"

#include "Foundation/Logger.h"
#include "Models/Hotkey.h"
#include "Models/KeyCodeTable.h"
#include "Platform/LogCategories.h"

namespace {

constexpr uint16_t kVKeyCode = KeyCodeTable::codeOf("V");

}  // namespace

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

void HeldKeys::waitBeforeChord() {
    if (!waitUntilReleased(chordWait))
        VLOG_INFO(lcTextInserter) << "Keys still held after " << chordWait.count()
                                  << " ms; sending the paste keys anyway";
    // V by its place on a US keyboard: the key the chord senders press on most layouts.
    if (m_injected) m_injected->announce({Hotkey::leftControlKeyCode, Hotkey::leftShiftKeyCode, kVKeyCode});
}

// The keys the user holds, followed from the hotkey source's events, and the paste's wait for them.
#include "Platform/Wayland/HeldKeys.h"

#include "Models/Hotkey.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;

namespace {

KeySourceEvent event(KeySourceEvent::Type type, uint16_t key, uint64_t flags = 0) {
    KeySourceEvent e;
    e.type = type;
    e.keyCode = key;
    e.flags = flags;
    return e;
}

constexpr uint16_t kLeftControl = 59, kLeftCommand = 55, kV = 9, kCapsLock = 57;

}  // namespace

TEST(HeldKeysTest, FollowsKeysAndModifiersUntilTheyAreUp) {
    HeldKeys keys;
    using T = KeySourceEvent::Type;
    keys.heard(event(T::FlagsChanged, kLeftControl, Hotkey::controlFlag));
    keys.heard(event(T::FlagsChanged, kLeftCommand, Hotkey::controlFlag | Hotkey::commandFlag));
    keys.heard(event(T::KeyDown, kV, Hotkey::controlFlag | Hotkey::commandFlag));
    keys.heard(event(T::KeyUp, kV, Hotkey::controlFlag | Hotkey::commandFlag));
    EXPECT_TRUE(keys.anyHeld());  // Ctrl+Super are still down: a chord now would carry them
    keys.heard(event(T::FlagsChanged, kLeftCommand, Hotkey::controlFlag));
    keys.heard(event(T::FlagsChanged, kLeftControl, 0));
    EXPECT_FALSE(keys.anyHeld());
    // Caps Lock is a lock state: locking it holds nothing.
    keys.heard(event(T::FlagsChanged, kCapsLock, Hotkey::capsLockFlag));
    EXPECT_FALSE(keys.anyHeld());
}

TEST(HeldKeysTest, ThePasteWaitsForTheReleaseOnAnotherThreadAndNoLongerThanItsLimit) {
    HeldKeys keys;
    using T = KeySourceEvent::Type;
    keys.heard(event(T::FlagsChanged, kLeftControl, Hotkey::controlFlag));
    std::thread user([&] {
        std::this_thread::sleep_for(50ms);
        keys.heard(event(T::FlagsChanged, kLeftControl, 0));
    });
    EXPECT_TRUE(keys.waitUntilReleased(testDeadline(10s)));
    user.join();

    keys.heard(event(T::KeyDown, kV));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(keys.waitUntilReleased(100ms));  // never released: the paste goes on after the limit
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
    keys.releaseAll();
    EXPECT_TRUE(keys.waitUntilReleased(0ms));
}

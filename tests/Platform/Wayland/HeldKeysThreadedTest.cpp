// The keys the user holds, followed from the hotkey source's events, and the paste's wait for them.
#include "Platform/Wayland/HeldKeys.h"

#include "Models/Hotkey.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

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

// Keys the user holds on past the paste's wait: a chord with a modifier state of its own goes
// after the wait without touching them; one whose desktop adds them to its keys waits longer for
// them, and only then lets go of them for its keys, pressing the modifiers (not the letter) again.
TEST(HeldKeysTest, KeysHeldOnPastTheWaitAreLetGoOfOnlyByAChordThatSharesThem) {
    using T = KeySourceEvent::Type;
    using Clearing = HeldKeys::Clearing;
    struct Case {
        const char* name;
        Clearing clearing;
        std::optional<std::chrono::milliseconds> releasedAfter;  // none: held on
        std::vector<uint16_t> release, pressAgain;
    };
    const Case cases[] = {
        {"own modifier state", Clearing::ownState, std::nullopt, {}, {}},
        {"let go of a moment after the wait", Clearing::letGoFirst, HeldKeys::chordWait + 500ms, {}, {}},
        {"held on", Clearing::letGoFirst, std::nullopt, {kV, kLeftCommand, kLeftControl}, {kLeftCommand, kLeftControl}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto injected = std::make_shared<InjectedKeys>();
        HeldKeys keys(injected);
        keys.heard(event(T::FlagsChanged, kLeftControl, Hotkey::controlFlag));
        keys.heard(event(T::FlagsChanged, kLeftCommand, Hotkey::controlFlag | Hotkey::commandFlag));
        keys.heard(event(T::KeyDown, kV, Hotkey::controlFlag | Hotkey::commandFlag));
        std::thread user;
        if (c.releasedAfter)
            user = std::thread([&] {
                std::this_thread::sleep_for(*c.releasedAfter);
                keys.releaseAll();
            });
        HeldKeys::Released released = keys.waitBeforeChord({kLeftControl}, kV, c.clearing);
        if (user.joinable()) user.join();
        // The letter goes up before the modifiers: alone, it would repeat into the field.
        const auto isModifier = [](uint16_t key) { return Hotkey::modifierFlag(key) != 0; };
        EXPECT_TRUE(std::is_partitioned(released.release.begin(), released.release.end(),
                                        [&](uint16_t key) { return !isModifier(key); }));
        std::sort(released.release.begin(), released.release.end());
        std::sort(released.pressAgain.begin(), released.pressAgain.end());
        EXPECT_EQ(released.release, c.release);
        EXPECT_EQ(released.pressAgain, c.pressAgain);
        // The chord's own events are the program's, its pressing the modifiers again included.
        for (const uint16_t key : c.pressAgain)
            EXPECT_TRUE(injected->isOwn(event(T::FlagsChanged, key, Hotkey::modifierFlag(key))));
    }
}

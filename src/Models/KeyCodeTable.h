#pragma once

#include <cstdint>
#include <string_view>

// Every key the program knows, one row each: the key code settings store, the X keycode at the
// key's position, the label a PC keyboard gives it, and the flag it produces when it is a
// modifier. Key codes and modifier bits are the macOS virtual key codes and event flags on every
// platform (settings sync across machines); the X keycodes are the evdev layout's, which Xorg
// (evdev/libinput), Xwayland and Xvfb use. Every lookup of a key's number, label or flag reads
// this table; no other file writes a key's number. Plain data with no X library behind it, so
// the views' hotkey recorder shares it with the key sources.
namespace KeyCodeTable {

// The event flags a modifier key produces, as settings store them.
inline constexpr uint64_t capsLockFlag = 0x10000;
inline constexpr uint64_t shiftFlag = 0x20000;
inline constexpr uint64_t controlFlag = 0x40000;
inline constexpr uint64_t optionFlag = 0x80000;
inline constexpr uint64_t commandFlag = 0x100000;
inline constexpr uint64_t functionFlag = 0x800000;

// X keycodes are the kernel's evdev key codes plus this.
inline constexpr uint32_t evdevToXOffset = 8;

// A key with no counterpart in the settings' numbering (Print, Pause, ...).
inline constexpr uint16_t kUnmapped = 0xFFFF;

// Which of a pair of modifier keys a row is. The left key stands for its flag when a binding
// names the flag but not the key.
enum class Side : uint8_t { none, left, right };

struct Key {
    uint16_t code;
    uint8_t xKeycode;       // 0: the key never reaches X (Fn)
    const char* label;      // nullptr: shown as "Key <code>"
    uint64_t modifier = 0;  // the flag the key produces; 0 for every key but a modifier
    Side side = Side::none;
};

// Command is the Super key and Option the Alt key of a PC keyboard (right Alt is often AltGr).
inline constexpr Key keys[] = {
    // letters: by physical position, not the alphabet
    {0, 38, "A"},
    {1, 39, "S"},
    {2, 40, "D"},
    {3, 41, "F"},
    {4, 43, "H"},
    {5, 42, "G"},
    {6, 52, "Z"},
    {7, 53, "X"},
    {8, 54, "C"},
    {9, 55, "V"},
    {11, 56, "B"},
    {12, 24, "Q"},
    {13, 25, "W"},
    {14, 26, "E"},
    {15, 27, "R"},
    {16, 29, "Y"},
    {17, 28, "T"},
    {31, 32, "O"},
    {32, 30, "U"},
    {34, 31, "I"},
    {35, 33, "P"},
    {37, 46, "L"},
    {38, 44, "J"},
    {40, 45, "K"},
    {45, 57, "N"},
    {46, 58, "M"},
    // digits row
    {18, 10, "1"},
    {19, 11, "2"},
    {20, 12, "3"},
    {21, 13, "4"},
    {23, 14, "5"},
    {22, 15, "6"},
    {26, 16, "7"},
    {28, 17, "8"},
    {25, 18, "9"},
    {29, 19, "0"},
    {27, 20, "-"},
    {24, 21, "="},
    // punctuation
    {33, 34, "["},
    {30, 35, "]"},
    {41, 47, ";"},
    {39, 48, "'"},
    {50, 49, "`"},
    {42, 51, "\\"},
    {43, 59, ","},
    {47, 60, "."},
    {44, 61, "/"},
    {10, 94, nullptr},  // the ISO key beside left shift
    // editing and whitespace
    {36, 36, "Enter"},
    {48, 23, "Tab"},
    {49, 65, "Space"},
    {51, 22, "Backspace"},
    {53, 9, "Esc"},
    {117, 119, "Delete"},
    {114, 118, "Insert"},  // where the Help key sits
    // navigation
    {115, 110, "Home"},
    {116, 112, "Page Up"},
    {119, 115, "End"},
    {121, 117, "Page Down"},
    {123, 113, "Left"},
    {124, 114, "Right"},
    {125, 116, "Down"},
    {126, 111, "Up"},
    // modifiers
    {54, 134, "Right Super", commandFlag, Side::right},
    {55, 133, "Left Super", commandFlag, Side::left},
    {56, 50, "Left Shift", shiftFlag, Side::left},
    {57, 66, "Caps Lock", capsLockFlag},
    {58, 64, "Left Alt", optionFlag, Side::left},
    {59, 37, "Left Ctrl", controlFlag, Side::left},
    {60, 62, "Right Shift", shiftFlag, Side::right},
    {61, 108, "Right Alt", optionFlag, Side::right},
    {62, 105, "Right Ctrl", controlFlag, Side::right},
    {63, 0, "Fn", functionFlag},
    // function keys
    {122, 67, "F1"},
    {120, 68, "F2"},
    {99, 69, "F3"},
    {118, 70, "F4"},
    {96, 71, "F5"},
    {97, 72, "F6"},
    {98, 73, "F7"},
    {100, 74, "F8"},
    {101, 75, "F9"},
    {109, 76, "F10"},
    {103, 95, "F11"},
    {111, 96, "F12"},
    {105, 191, "F13"},
    {107, 192, "F14"},
    {113, 193, "F15"},
    {106, 194, nullptr},  // F16 to F20
    {64, 195, nullptr},
    {79, 196, nullptr},
    {80, 197, nullptr},
    {90, 198, nullptr},
    // keypad: . * + Clear / Enter - = and the digits 0 to 9
    {65, 91, nullptr},
    {67, 63, nullptr},
    {69, 86, nullptr},
    {71, 77, nullptr},
    {75, 106, nullptr},
    {76, 104, "Keypad Enter"},
    {78, 82, nullptr},
    {81, 125, nullptr},
    {82, 90, nullptr},
    {83, 87, nullptr},
    {84, 88, nullptr},
    {85, 89, nullptr},
    {86, 83, nullptr},
    {87, 84, nullptr},
    {88, 85, nullptr},
    {89, 79, nullptr},
    {91, 80, nullptr},
    {92, 81, nullptr},
    // volume up, down and mute, the menu key, and the Japanese keyboard's keys
    {72, 123, nullptr},
    {73, 122, nullptr},
    {74, 121, nullptr},
    {110, 135, nullptr},
    {93, 132, nullptr},
    {94, 97, nullptr},
    {95, 103, nullptr},
    {102, 131, nullptr},
    {104, 130, nullptr},
};

// The key code of the key labelled `label`; a label no row has does not compile.
consteval uint16_t codeOf(std::string_view label) {
    for (const Key& key : keys)
        if (key.label && label == key.label) return key.code;
    throw "no key has this label";
}

// The key that stands for a modifier flag (the left one of a pair); 0 for a flag no key produces.
constexpr uint16_t keyCodeFor(uint64_t flag) {
    for (const Key& key : keys)
        if (key.modifier != 0 && key.modifier == flag && key.side != Side::right) return key.code;
    return 0;
}

// The row of a key code; nullptr for a code no key has.
const Key* find(uint16_t keyCode);
// The X keycode at the key's position, 0 when the key has none (Fn never reaches X).
uint8_t xKeycodeFor(uint16_t keyCode);
// The settings key code of an X keycode; kUnmapped when it has none.
uint16_t keyCodeForX(uint8_t xKeycode);
// The flag a modifier key produces; 0 for every other key.
uint64_t modifierFlag(uint16_t keyCode);
// The key's label; nullptr when it has none.
const char* label(uint16_t keyCode);

}  // namespace KeyCodeTable

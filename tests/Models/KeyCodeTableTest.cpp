#include "Models/KeyCodeTable.h"
#include "Models/Hotkey.h"

#include <linux/input.h>

#include <gtest/gtest.h>

// The kernel's key numbers are the independent record of where each key sits: an X keycode is
// the evdev code plus eight on every server the program runs under.
TEST(KeyCodeTableTest, KeysSitAtTheirEvdevPositions) {
    struct Case {
        uint16_t keyCode;
        int evdev;
    };
    const Case cases[] = {
        {0, KEY_A},          {9, KEY_V},          {12, KEY_Q},       {46, KEY_M},         {18, KEY_1},
        {29, KEY_0},         {27, KEY_MINUS},     {24, KEY_EQUAL},   {33, KEY_LEFTBRACE}, {42, KEY_BACKSLASH},
        {50, KEY_GRAVE},     {10, KEY_102ND},     {36, KEY_ENTER},   {48, KEY_TAB},       {49, KEY_SPACE},
        {51, KEY_BACKSPACE}, {53, KEY_ESC},       {114, KEY_INSERT}, {117, KEY_DELETE},   {115, KEY_HOME},
        {121, KEY_PAGEDOWN}, {123, KEY_LEFT},     {126, KEY_UP},     {54, KEY_RIGHTMETA}, {55, KEY_LEFTMETA},
        {56, KEY_LEFTSHIFT}, {57, KEY_CAPSLOCK},  {58, KEY_LEFTALT}, {59, KEY_LEFTCTRL},  {60, KEY_RIGHTSHIFT},
        {61, KEY_RIGHTALT},  {62, KEY_RIGHTCTRL}, {122, KEY_F1},     {111, KEY_F12},      {105, KEY_F13},
        {90, KEY_F20},       {76, KEY_KPENTER},   {82, KEY_KP0},     {92, KEY_KP9},       {72, KEY_VOLUMEUP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Hotkey::keyName(c.keyCode).toStdString());
        const int x = c.evdev + int(KeyCodeTable::evdevToXOffset);
        EXPECT_EQ(KeyCodeTable::xKeycodeFor(c.keyCode), x);
        EXPECT_EQ(KeyCodeTable::keyCodeForX(uint8_t(x)), c.keyCode);
    }
}

TEST(KeyCodeTableTest, KeysOutsideTheNumberingMapToNothing) {
    // Fn never reaches X; codes past the table have no position.
    for (const uint16_t keyCode : {uint16_t(63), uint16_t(127), uint16_t(128), uint16_t(300), uint16_t(0xFFFF)}) {
        EXPECT_EQ(KeyCodeTable::xKeycodeFor(keyCode), 0) << keyCode;
        EXPECT_EQ(KeyCodeTable::find(keyCode) == nullptr, keyCode != 63) << keyCode;
    }
    // Below the offset there are no X keys; Print and Pause have no settings key code.
    for (const int x : {0, 1, 7, KEY_SYSRQ + 8, KEY_PAUSE + 8, 255})
        EXPECT_EQ(KeyCodeTable::keyCodeForX(uint8_t(x)), KeyCodeTable::kUnmapped) << x;
}

TEST(KeyCodeTableTest, EveryRowIsFoundFromBothEnds) {
    for (const KeyCodeTable::Key& key : KeyCodeTable::keys) {
        SCOPED_TRACE(key.code);
        ASSERT_EQ(KeyCodeTable::find(key.code), &key);
        if (key.xKeycode != 0) {
            EXPECT_EQ(KeyCodeTable::keyCodeForX(key.xKeycode), key.code);
        }
        EXPECT_EQ(Hotkey::modifierFlag(key.code), key.modifier);
    }
}

TEST(KeyCodeTableTest, TheLeftKeyStandsForItsFlag) {
    struct Case {
        quint64 flag;
        quint16 keyCode;
    };
    const Case cases[] = {
        {Hotkey::controlFlag, Hotkey::leftControlKeyCode},
        {Hotkey::optionFlag, Hotkey::leftOptionKeyCode},
        {Hotkey::shiftFlag, Hotkey::leftShiftKeyCode},
        {Hotkey::commandFlag, Hotkey::leftCommandKeyCode},
        {Hotkey::functionFlag, Hotkey::functionKeyCode},
        {Hotkey::capsLockFlag, Hotkey::capsLockKeyCode},
        {0x1, 0},
        {Hotkey::controlFlag | Hotkey::shiftFlag, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(Hotkey::keyCodeFor(c.flag), c.keyCode) << c.flag;
}

// The trigger each hotkey proposes to the shortcuts portal, in the freedesktop shortcuts format.
#include "Platform/Wayland/ShortcutTrigger.h"
#include "support/ModifierFlags.h"

#include <gtest/gtest.h>

namespace {

struct TriggerCase {
    const char* name;
    Hotkey hotkey;
    std::optional<QString> expected;
};

void PrintTo(const TriggerCase& c, std::ostream* os) { *os << c.name; }

class ShortcutTriggerTest : public ::testing::TestWithParam<TriggerCase> {};

TEST_P(ShortcutTriggerTest, WritesTheTriggerOrNone) {
    const TriggerCase& c = GetParam();
    EXPECT_EQ(ShortcutTrigger::preferredTrigger(c.hotkey), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, ShortcutTriggerTest,
    ::testing::Values(
        TriggerCase{"LoneRightAlt", {61, 0}, QStringLiteral("Alt_R")},
        TriggerCase{"OptionSpace", {49, kOpt}, QStringLiteral("ALT+space")},
        TriggerCase{"ControlCommandV", {9, kCtrl | kCmd}, QStringLiteral("CTRL+LOGO+v")},
        TriggerCase{
            "ModifiersInTheFormatsOrder", {96, kCmd | kShift | kOpt | kCtrl}, QStringLiteral("CTRL+ALT+SHIFT+LOGO+F5")},
        // The key's own modifier bit is the key itself, not a second modifier.
        TriggerCase{"ModifierKeyWithItsOwnBit", {56, kCtrl | kShift}, QStringLiteral("CTRL+Shift_L")},
        TriggerCase{"FunctionKeyAlone", {96, 0}, QStringLiteral("F5")},
        // Taken alone these keys belong to every other program: the desktop would grab them.
        TriggerCase{"EscapeAlone", {53, 0}, std::nullopt}, TriggerCase{"LetterAlone", {0, 0}, std::nullopt},
        TriggerCase{"SpaceAlone", {49, 0}, std::nullopt}, TriggerCase{"ArrowAlone", {123, 0}, std::nullopt},
        TriggerCase{"EscapeWithAModifier", {53, kShift}, QStringLiteral("SHIFT+Escape")},
        // Fn never reaches the desktop, as a key or as a modifier.
        TriggerCase{"FnKey", {63, 0}, std::nullopt}, TriggerCase{"FnModifier", {96, kFn}, std::nullopt},
        TriggerCase{"KeyWithoutAnXKeycode", {0xFFF0, kCtrl}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

TEST(ShortcutTriggerWordsTest, ModifierOnlyHotkeysAndHowTriggersRead) {
    EXPECT_TRUE(ShortcutTrigger::isModifierOnly({61, 0}));
    EXPECT_TRUE(ShortcutTrigger::isModifierOnly({56, Hotkey::controlFlag}));
    EXPECT_FALSE(ShortcutTrigger::isModifierOnly({49, Hotkey::optionFlag}));

    EXPECT_TRUE(ShortcutTrigger::refusesModifierAlone("KDE"));
    EXPECT_TRUE(ShortcutTrigger::refusesModifierAlone("ubuntu:KDE"));
    EXPECT_FALSE(ShortcutTrigger::refusesModifierAlone("GNOME"));
    EXPECT_FALSE(ShortcutTrigger::refusesModifierAlone(""));

    EXPECT_EQ(ShortcutTrigger::readableTrigger("CTRL+ALT+space"), "Ctrl+Alt+Space");
    EXPECT_EQ(ShortcutTrigger::readableTrigger("CTRL+LOGO+v"), "Ctrl+Super+V");
    EXPECT_EQ(ShortcutTrigger::readableTrigger("Alt_R"), "Alt_R");

    EXPECT_EQ(ShortcutTrigger::readableDescription(" Meta+Ctrl+V "), QStringLiteral("Meta+Ctrl+V"));
    EXPECT_EQ(ShortcutTrigger::readableDescription(""), std::nullopt);
    // What KDE answers for a trigger kglobalaccel could not register: no text.
    EXPECT_EQ(ShortcutTrigger::readableDescription(QString(QChar(0x17C0)) + QChar(0xDC23)), std::nullopt);
    EXPECT_EQ(ShortcutTrigger::readableDescription(QString(QChar(0x17C0)) + "?"), std::nullopt);
    EXPECT_EQ(ShortcutTrigger::readableDescription(QString(QChar(0x17C0)) + QChar::ReplacementCharacter), std::nullopt);
    EXPECT_EQ(ShortcutTrigger::readableDescription("Strg+Alt+Leertaste"), QStringLiteral("Strg+Alt+Leertaste"));
}

// A trigger in the shortcuts format and the desktop's description of the same keys are the same
// trigger (a key the user moved in the desktop's settings is not).
TEST(ShortcutTriggerSameTest, TheShortcutsFormatAndADesktopsDescriptionNameTheSameKeys) {
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"CTRL+ALT+Return", "Ctrl+Alt+Return", true}, {"CTRL+LOGO+v", "Meta+Ctrl+V", true},
        {"CTRL+ALT+Insert", "Ctrl+Alt+Ins", true},    {"CTRL+ALT+Return", "Ctrl+Alt+Ins", false},
        {"CTRL+ALT+space", "Ctrl+Space", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ShortcutTrigger::sameTrigger(c.a, c.b), c.same) << c.a << " / " << c.b;
}

// Push-to-talk's stand-in never collides with another action's trigger: the desktop would give
// the key to one of them only.
TEST(ShortcutTriggerSubstituteTest, TakesTheFirstStandInNoOtherActionProposes) {
    const struct {
        const char* name;
        QStringList taken;
        std::optional<QString> expected;
    } cases[] = {
        {"nothing taken", {}, QStringLiteral("CTRL+ALT+space")},
        {"hands-free's default taken", {"CTRL+ALT+space", "CTRL+LOGO+v"}, QStringLiteral("CTRL+ALT+Return")},
        {"written in another order and case", {"alt+ctrl+SPACE"}, QStringLiteral("CTRL+ALT+Return")},
        {"every stand-in taken",
         {"CTRL+ALT+space", "CTRL+ALT+Return", "CTRL+ALT+Insert", "CTRL+ALT+Home"},
         std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ShortcutTrigger::substituteTrigger(c.taken), c.expected) << c.name;
}

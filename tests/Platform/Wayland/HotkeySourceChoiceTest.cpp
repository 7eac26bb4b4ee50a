// What the hub, the onboarding and the pill are told push-to-talk is bound to where the desktop's
// shortcuts decide it.
#include "Platform/Wayland/HotkeySourceChooser.h"

#include <gtest/gtest.h>

#include <optional>

TEST(HotkeySourceChoiceTest, NamesTheKeyPushToTalkIsBoundToWhereTheDesktopDecides) {
    const UnboundShortcut unboundPushToTalk{HotkeyAction::activate, QStringLiteral("Right Alt"), true};
    const struct {
        const char* name;
        HotkeySource source;
        QString substitute;
        QString rebound;
        QList<UnboundShortcut> unbound;
        std::optional<QString> pushToTalk;
        QString noticeMentions;  // empty: no notice
    } cases[] = {
        {"the hotkey as set", HotkeySource::portal, {}, {}, {}, std::nullopt, {}},
        {"a stand-in for a modifier alone",
         HotkeySource::portal,
         "Ctrl+Alt+Return",
         {},
         {},
         QString("Ctrl+Alt+Return"),
         "push-to-talk is bound to Ctrl+Alt+Return"},
        {"moved in the desktop's settings",
         HotkeySource::portal,
         {},
         "Ctrl+Alt+Ins",
         {},
         QString("Ctrl+Alt+Ins"),
         "Push-to-talk is bound to Ctrl+Alt+Ins in the desktop's shortcut settings"},
        {"taken away in the desktop's settings",
         HotkeySource::portal,
         {},
         {},
         {unboundPushToTalk},
         QString(""),
         "Push-to-talk (Right Alt) is not bound"},
        {"heard from the keyboard devices", HotkeySource::evdev, {}, {}, {}, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HotkeySourceChoice choice;
        choice.source = c.source;
        choice.substituteTrigger = c.substitute;
        choice.reboundTrigger = c.rebound;
        choice.unbound = c.unbound;
        EXPECT_EQ(choice.pushToTalkTrigger(), c.pushToTalk);
        if (c.noticeMentions.isEmpty())
            EXPECT_TRUE(choice.notice().isEmpty()) << choice.notice().toStdString();
        else
            EXPECT_TRUE(choice.notice().contains(c.noticeMentions)) << choice.notice().toStdString();
        // The onboarding's one line names a key the desktop chose, and is empty otherwise.
        if (c.pushToTalk && !c.pushToTalk->isEmpty())
            EXPECT_TRUE(choice.brief().contains(*c.pushToTalk)) << choice.brief().toStdString();
        else
            EXPECT_TRUE(choice.brief().isEmpty()) << choice.brief().toStdString();
    }
}

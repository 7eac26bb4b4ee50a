#include "Platform/Wayland/ShortcutTrigger.h"

#include "Models/KeyCodeTable.h"
#include "Platform/Linux/DefaultKeymap.h"

#include <QStringList>

#include <algorithm>

namespace {

constexpr std::pair<quint64, const char*> kModifierTokens[] = {
    {Hotkey::controlFlag, "CTRL"},
    {Hotkey::optionFlag, "ALT"},
    {Hotkey::shiftFlag, "SHIFT"},
    {Hotkey::commandFlag, "LOGO"},
};

// Keys that type or move the caret: taken alone, they belong to the programs.
bool isTypingKey(uint32_t keysym) {
    constexpr uint32_t kHome = 0xff50, kInsert = 0xff63;
    return DefaultKeymap::keysymCharacter(keysym) != 0 || (keysym >= kHome && keysym <= kInsert);
}

}  // namespace

namespace ShortcutTrigger {

std::optional<QString> preferredTrigger(const Hotkey& hotkey) {
    if (hotkey.modifiers & Hotkey::functionFlag) return std::nullopt;  // Fn never reaches the desktop
    const uint8_t xKeycode = KeyCodeTable::xKeycodeFor(hotkey.keyCode);
    const uint32_t keysym = xKeycode ? DefaultKeymap::keysym(xKeycode) : 0;
    const QString name = DefaultKeymap::keysymName(keysym);
    if (name.isEmpty()) return std::nullopt;

    const quint64 modifiers = hotkey.modifiers & ~hotkey.primaryModifierFlag();
    QStringList parts;
    for (const auto& [flag, token] : kModifierTokens)
        if (modifiers & flag) parts << QLatin1String(token);
    if (parts.isEmpty() && hotkey.primaryModifierFlag() == 0 && isTypingKey(keysym)) return std::nullopt;
    parts << name;
    return parts.join(u'+');
}

bool isModifierOnly(const Hotkey& hotkey) { return Hotkey::modifierKeyCodes().contains(hotkey.keyCode); }

bool refusesModifierAlone(const QString& currentDesktop) {
    const QStringList desktops = currentDesktop.split(u':', Qt::SkipEmptyParts);
    return std::any_of(desktops.cbegin(), desktops.cend(),
                       [](const QString& d) { return d.compare(QLatin1String("KDE"), Qt::CaseInsensitive) == 0; });
}

std::optional<QString> readableDescription(const QString& description) {
    const QString trimmed = description.trimmed();
    if (trimmed.isEmpty() || !QStringView(trimmed).isValidUtf16()) return std::nullopt;
    bool namesAKey = false;  // every desktop names keys or modifiers with Latin letters or digits
    for (const QChar c : trimmed) {
        if (!c.isPrint() || c == QChar::ReplacementCharacter || c.category() == QChar::Other_NotAssigned ||
            c.category() == QChar::Other_PrivateUse)
            return std::nullopt;
        if (c.unicode() < 0x80 && c.isLetterOrNumber()) namesAKey = true;
    }
    if (!namesAKey) return std::nullopt;
    return trimmed;
}

bool sameTrigger(const QString& a, const QString& b) {
    // The shortcuts format and the desktops' own descriptions name some keys differently.
    static const std::pair<const char*, const char*> kAliases[] = {
        {"logo", "meta"},  {"super", "meta"}, {"control", "ctrl"}, {"ins", "insert"},
        {"del", "delete"}, {"esc", "escape"}, {"enter", "return"}};
    auto keys = [](const QString& trigger) {
        QStringList parts = trigger.toLower().split(u'+');
        for (QString& part : parts)
            for (const auto& [alias, name] : kAliases)
                if (part == QLatin1String(alias)) part = QLatin1String(name);
        parts.sort();
        return parts;
    };
    return keys(a) == keys(b);
}

std::optional<QString> substituteTrigger(const QStringList& taken) {
    for (const char* candidate : substituteTriggers) {
        const QString trigger = QLatin1String(candidate);
        if (std::none_of(taken.cbegin(), taken.cend(), [&](const QString& t) { return sameTrigger(t, trigger); }))
            return trigger;
    }
    return std::nullopt;
}

QString readableTrigger(const QString& trigger) {
    static const std::pair<const char*, const char*> kWords[] = {
        {"CTRL", "Ctrl"}, {"ALT", "Alt"}, {"SHIFT", "Shift"}, {"LOGO", "Super"}, {"space", "Space"}};
    QStringList parts = trigger.split(u'+');
    for (QString& part : parts) {
        bool known = false;
        for (const auto& [token, word] : kWords)
            if (part == QLatin1String(token)) {
                part = QLatin1String(word);
                known = true;
            }
        if (!known && part.size() == 1) part = part.toUpper();
    }
    return parts.join(u'+');
}

}  // namespace ShortcutTrigger

#include "Models/Hotkey.h"

#include <QStringList>

namespace {

// Modifier flags that are named in a combination, in the order they are shown. The stored bits
// keep the macOS meaning (settings sync across platforms); the names are the PC keyboard's.
struct ModifierName {
    quint64 flag;
    const char* text;
};
constexpr ModifierName kModifierNames[] = {
    {Hotkey::controlFlag, "Ctrl"},
    {Hotkey::optionFlag, "Alt"},
    {Hotkey::shiftFlag, "Shift"},
    {Hotkey::commandFlag, "Super"},
};

constexpr quint64 kNamedFlagsMask = Hotkey::shiftFlag | Hotkey::controlFlag | Hotkey::optionFlag | Hotkey::commandFlag;

}  // namespace

const QSet<quint16>& Hotkey::modifierKeyCodes() {
    static const QSet<quint16> codes = [] {
        QSet<quint16> all;
        for (const KeyCodeTable::Key& key : KeyCodeTable::keys)
            if (key.modifier != 0) all.insert(key.code);
        return all;
    }();
    return codes;
}

quint64 Hotkey::modifierFlag(quint16 keyCode) { return KeyCodeTable::modifierFlag(keyCode); }

QString Hotkey::keyName(quint16 keyCode) {
    const char* label = KeyCodeTable::label(keyCode);
    return label ? QString::fromUtf8(label) : QStringLiteral("Key %1").arg(keyCode);
}

QString Hotkey::displayName() const {
    QStringList parts;
    for (const ModifierName& modifier : kModifierNames) {
        if (modifiers & modifier.flag) parts.append(QString::fromUtf8(modifier.text));
    }
    // A modifier key whose own flag is among the named ones is already shown by that name.
    const bool keyIsShownByModifier = modifiers != 0 && modifierKeyCodes().contains(keyCode) &&
                                      (modifiers & primaryModifierFlag() & kNamedFlagsMask) != 0;
    if (!keyIsShownByModifier) parts.append(keyName(keyCode));
    return parts.join(QLatin1Char('+'));
}

QJsonObject Hotkey::toJson() const {
    return QJsonObject{
        {QStringLiteral("keyCode"), int(keyCode)},
        {QStringLiteral("modifiers"), JsonCoding::fromUInt64(modifiers)},
    };
}

JsonResult<Hotkey> Hotkey::fromJson(const QJsonValue& json, const QString& path) {
    JsonDecoder d(json, path);
    Hotkey hotkey;
    hotkey.keyCode = d.integer<quint16>(QStringLiteral("keyCode"));
    hotkey.modifiers = d.integer<quint64>(QStringLiteral("modifiers"));
    return d.finish(hotkey);
}

QString HotkeyBinding::id() const {
    return QStringLiteral("%1_%2_%3").arg(rawValue(action)).arg(hotkey.keyCode).arg(hotkey.modifiers);
}

QJsonObject HotkeyBinding::toJson() const {
    return QJsonObject{
        {QStringLiteral("action"), rawValue(action)},
        {QStringLiteral("hotkey"), hotkey.toJson()},
    };
}

JsonResult<HotkeyBinding> HotkeyBinding::fromJson(const QJsonValue& json, const QString& path) {
    JsonDecoder d(json, path);
    HotkeyBinding binding;
    binding.action = d.enumeration<HotkeyAction>(QStringLiteral("action"), fromRawValue<HotkeyAction>);
    binding.hotkey = d.object<Hotkey>(QStringLiteral("hotkey"));
    return d.finish(binding);
}

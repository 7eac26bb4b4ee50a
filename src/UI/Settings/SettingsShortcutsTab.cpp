// The settings pane's Shortcuts tab: the four hotkeys with their recorders and the push-to-talk
// presets.
#include "Core/Pipeline/DictationPipeline.h"
#include "UI/Common/SettingsGroup.h"
#include "UI/Settings/HotkeyRecorderButton.h"
#include "UI/Settings/SettingsRules.h"
#include "UI/Settings/SettingsView.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

HotkeyValueBinding SettingsView::hotkeyBinding(HotkeyAction action) {
    return HotkeyValueBinding{
        [this, action] { return SettingsRules::shownHotkey(m_pipeline.settings(), action); },
        [this, action](const Hotkey& hotkey) { applyHotkey(hotkey, action); },
    };
}

void SettingsView::applyHotkey(const Hotkey& hotkey, HotkeyAction action) {
    // A hotkey that already starts another action would make one key do two things.
    if (const auto other = SettingsRules::conflictingAction(m_pipeline.settings(), hotkey, action)) {
        m_hotkeyMessage->setText(SettingsRules::conflictMessage(hotkey, *other));
        m_showsDesktopAnswer = false;
        m_hotkeyMessage->show();
        for (QWidget* button : m_recorders) button->update();
        return;
    }
    const bool changes = SettingsRules::shownHotkey(m_pipeline.settings(), action) != hotkey;
    const auto notice = SettingsRules::unseenKeyNotice(hotkey);
    m_hotkeyMessage->setText(notice.value_or(QString()));
    m_hotkeyMessage->setVisible(notice.has_value());
    m_showsDesktopAnswer = false;
    m_pipeline.updateHotkey(hotkey, action);
    // Where the desktop binds the keys a new one is only offered to it: the key listener's next
    // report says whether it took it. A key already set binds nothing again, so the desktop's
    // present answer stands (the recorder and a preset both apply each change: the second call
    // finds it set).
    if (!m_pipeline.desktopShortcuts().desktopBinds()) return;
    if (changes) {
        m_offeredToDesktop = action;
        m_awaitingDesktop = true;
    } else if (!m_awaitingDesktop || m_offeredToDesktop != action) {
        showDesktopAnswer(action);
    }
}

void SettingsView::showDesktopAnswer(HotkeyAction action) {
    const std::optional<QString> kept = SettingsRules::desktopKeptMessage(m_pipeline.desktopShortcuts(), action);
    m_offeredToDesktop = kept ? std::optional(action) : std::nullopt;
    m_awaitingDesktop = false;
    if (kept) {
        m_hotkeyMessage->setText(*kept);
        m_hotkeyMessage->show();
    } else if (m_showsDesktopAnswer) {
        m_hotkeyMessage->hide();  // the key recorded is the one in effect now
    }
    m_showsDesktopAnswer = kept.has_value();
}

void SettingsView::showDesktopShortcuts(bool answered) {
    const DesktopShortcuts& desktop = m_pipeline.desktopShortcuts();
    const QList<SettingsRules::ActionRow>& rows = SettingsRules::actionRows();
    for (qsizetype i = 0; i < m_recorders.size() && i < rows.size(); ++i)
        m_recorders[i]->setShownKey(SettingsRules::desktopKeyText(desktop, rows[i].action));
    for (QWidget* button : std::as_const(m_presets)) button->update();
    const QString note = SettingsRules::desktopKeysNote(desktop);
    m_desktopKeysNote->setText(note);
    m_desktopKeysNote->setVisible(!note.isEmpty());
    if (answered && m_offeredToDesktop) showDesktopAnswer(*m_offeredToDesktop);
}

QWidget* SettingsView::buildShortcutsTab() {
    QVBoxLayout* column = nullptr;
    QScrollArea* scroll = SettingsStyle::scrollingPage(this, column, 20, 20);

    auto* group = new SettingsGroup(QStringLiteral("Keybindings"));
    for (const SettingsRules::ActionRow& row : SettingsRules::actionRows()) {
        const HotkeyAction action = row.action;
        auto* trailing = new QWidget;
        auto* layout = new QHBoxLayout(trailing);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* recorder = new HotkeyRecorderButton(
            hotkeyBinding(action), [this, action](const Hotkey& hotkey) { applyHotkey(hotkey, action); }, trailing);
        recorder->setObjectName(QStringLiteral("recorder_") + rawValue(action));
        recorder->setAccessibleTitle(row.title);
        m_recorders.append(recorder);
        layout->addWidget(recorder);
        auto* caption = SettingsStyle::label(row.caption, 10, trailing, SettingsStyle::secondary(this));
        layout->addWidget(caption);
        group->addRow(new SettingsRow(row.title, trailing));
    }

    // The key names are longer than the symbols of other systems: three presets a line keep the
    // row inside the smallest settings window.
    constexpr int kPresetsPerLine = 3;
    auto* presets = new QWidget;
    auto* presetLayout = new QGridLayout(presets);
    presetLayout->setContentsMargins(0, 0, 0, 0);
    presetLayout->setSpacing(4);
    for (const SettingsRules::Preset& preset : SettingsRules::pushToTalkPresets()) {
        auto* button = new ActionPresetButton(
            preset.label, preset.hotkey, hotkeyBinding(HotkeyAction::activate),
            [this](const Hotkey& hotkey) { applyHotkey(hotkey, HotkeyAction::activate); }, presets);
        // Where the desktop binds the keys, the stored push-to-talk key is shown chosen only while
        // it is the one the desktop bound.
        button->setInEffect([this] {
            const auto shortcut = m_pipeline.desktopShortcuts().find(HotkeyAction::activate);
            return !m_pipeline.desktopShortcuts().desktopBinds() || (shortcut && shortcut->asSet);
        });
        const int index = int(m_presets.size());
        m_presets.append(button);
        presetLayout->addWidget(button, index / kPresetsPerLine, index % kPresetsPerLine, Qt::AlignVCenter);
    }
    group->addRow(new SettingsRow(QStringLiteral("PTT presets"), presets));
    column->addWidget(group);

    m_desktopKeysNote = SettingsStyle::label(QString(), 10, scroll->widget(), SettingsStyle::secondary(this));
    m_desktopKeysNote->setObjectName(QStringLiteral("desktopKeysNote"));
    m_desktopKeysNote->setWordWrap(true);
    column->addWidget(m_desktopKeysNote);

    m_hotkeyMessage = SettingsStyle::refusalLabel(scroll->widget(), QStringLiteral("hotkeyMessage"));
    column->addWidget(m_hotkeyMessage);
    column->addStretch(1);
    showDesktopShortcuts(false);
    connect(&m_pipeline, &DictationPipeline::desktopShortcutsChanged, this, [this] { showDesktopShortcuts(true); });
    return scroll;
}

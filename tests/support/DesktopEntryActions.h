#pragma once
// The actions of a desktop entry as a launcher runs them: for each `[Desktop Action NAME]`, the
// arguments its `Exec=` line gives the program. Empty when the entry cannot be read.
#include <QFile>
#include <QMap>
#include <QString>
#include <QStringList>

inline QMap<QString, QStringList> desktopEntryActionArguments(const QString& entryPath) {
    QFile file(entryPath);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QMap<QString, QStringList> actions;
    QString action;
    for (const QString& line : QString::fromUtf8(file.readAll()).split('\n')) {
        if (line.startsWith("[Desktop Action "))
            action = line.mid(16).chopped(1);
        else if (line.startsWith('['))
            action.clear();
        else if (!action.isEmpty() && line.startsWith("Exec="))
            actions[action] = line.mid(5).split(' ').mid(1);
    }
    return actions;
}

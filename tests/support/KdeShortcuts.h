#pragma once

#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// KDE's portal back-end and the global shortcuts service (kglobalaccel) on the test desktop's X
// display, with a configuration folder of their own; keys pressed there with xdotool reach a
// registered shortcut. Read and driven over kglobalaccel's own D-Bus interface, as the desktop's
// shortcut settings do. Stopped when the object goes away.
class KdeShortcuts {
public:
    static constexpr auto backendPath = "/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde";
    static constexpr auto accelPath = "/usr/bin/kglobalaccel5";
    static constexpr auto backendName = "org.freedesktop.impl.portal.desktop.kde";
    static bool installed();

    KdeShortcuts();
    ~KdeShortcuts();
    KdeShortcuts(const KdeShortcuts&) = delete;
    KdeShortcuts& operator=(const KdeShortcuts&) = delete;

    // Starts kglobalaccel, then the back-end; true once both own their names.
    bool start();
    // kglobalaccel killed as a crash would, and started again.
    void killAccel();
    bool startAccel();
    QString output();

    // The components kglobalaccel knows (their unique names).
    QStringList components() const;
    // Each shortcut of `component` with the keys active now, as kglobalaccel writes them
    // ("Ctrl+Alt+Return"; several joined by "\t"); empty keys: bound to nothing.
    QMap<QString, QString> activeKeys(const QString& component) const;
    // The desktop's settings give `action` of `component` the keys `keys` (a Qt key sequence such
    // as "Ctrl+Alt+Insert"; empty: none), as the shortcut settings do.
    bool setForeignShortcut(const QString& component, const QString& action, const QString& keys) const;
    // The component `component` (another program's, or one left from an earlier session) holds
    // `keys` for its action `action`, as a running program's shortcut does.
    bool holdKey(const QString& component, const QString& action, const QString& keys) const;
    // The shortcut configuration file kglobalaccel writes.
    QString config() const;

private:
    QProcessEnvironment environment() const;

    QTemporaryDir m_config;
    QProcess m_accel, m_backend;
    QString m_output;
};

// "Ctrl+Alt+Space" as xdotool names the keys: "ctrl+alt+space".
QString xdotoolKeys(const QString& trigger);

#pragma once

#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// The real portal front-end (/usr/libexec/xdg-desktop-portal) on the test's session bus, with the
// back-ends the test chooses: each is named in a *.portal file of the test's own portal folder
// (XDG_DESKTOP_PORTAL_DIR) for a desktop of the test's own (XDG_CURRENT_DESKTOP), so nothing
// installed on the machine is picked instead. Stopped when the object goes away.
class RealPortal {
public:
    struct Backend {
        QString name;  // the *.portal file's name, without the suffix
        QString dbusName;
        QStringList interfaces;  // "GlobalShortcuts", "RemoteDesktop", ... (the impl prefix is added)
    };

    static constexpr auto frontEndPath = "/usr/libexec/xdg-desktop-portal";
    // Whether the front-end is installed (the tests that need it skip otherwise).
    static bool installed();

    explicit RealPortal(QList<Backend> backends, QString desktop = QStringLiteral("VantroseTest"));
    ~RealPortal();
    RealPortal(const RealPortal&) = delete;
    RealPortal& operator=(const RealPortal&) = delete;

    // Starts the front-end (replacing any other on the bus) and waits until it owns the portal's name.
    bool start();
    // Kills the front-end as a crash would and waits until its name is free.
    void kill();
    // The front-end's own log (started verbose).
    QString log() const;

private:
    QList<Backend> m_backends;
    QString m_desktop;
    QTemporaryDir m_folder;
    std::unique_ptr<QProcess> m_process;
    QString m_logPath;
    int m_starts = 0;
    // The names of the services the front-end would have the bus start, held by the test.
    QStringList m_heldServices;
};

// tests/apps/fake_portal_backend: a scripted back-end behind the real front-end. See the
// program's own header for what each mode and action does.
class FakePortalBackend {
public:
    static constexpr auto busName = "org.freedesktop.impl.portal.desktop.vantrosetest";

    FakePortalBackend() = default;
    ~FakePortalBackend();  // stops the program
    FakePortalBackend(const FakePortalBackend&) = delete;
    FakePortalBackend& operator=(const FakePortalBackend&) = delete;

    // `withShortcutService`: it stands in for KDE's kglobalaccel too.
    bool start(bool withShortcutService = false);
    // The *.portal entry that routes `interfaces` to this back-end.
    static RealPortal::Backend entry(const QStringList& interfaces);

    void setMode(const QString& method, const QString& mode);
    void activate(const QString& shortcutId);
    void deactivate(const QString& shortcutId);
    // Closed on every session of `interface` ("GlobalShortcuts", "RemoteDesktop"; empty: all).
    void closeSessions(const QString& interface = {});
    QStringList log();
    // As FakePortal's: the keys the desktop took, and the keys down now.
    QStringList takenKeys();
    QStringList heldKeys();

private:
    QStringList control(const QString& method, const QVariantList& arguments = {});
    std::unique_ptr<QProcess> m_process;
};

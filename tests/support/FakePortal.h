#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

// What the desktop takes for a paste through a remote desktop session, as the stand-in portal's
// and the scripted back-end's takenKeys() list it: the Shift press and release that primes a new
// session (the first key is lost on mutter's XWayland), then Ctrl+V.
inline const QStringList kPrimerKeys{"keysym 65505 1", "keysym 65505 0"};
inline const QStringList kPasteChordKeys{"keysym 65507 1", "keysym 118 1", "keysym 118 0", "keysym 65507 0"};

// Runs tests/apps/fake_portal, the stand-in desktop portal, on the test's session bus (the one
// scripts/with-desktop.sh provides, or the bus at `busAddress`) and scripts it; stopped when the
// object goes away. See the program's own header for what each mode and action does.
class FakePortal {
public:
    explicit FakePortal(const QStringList& arguments = {}, const QString& busAddress = {});
    ~FakePortal();  // stops the program and waits until the portal's name is free

    // Starts the program and waits until it owns the portal's name.
    bool start();

    void setMode(const QString& method, const QString& mode);
    void activate(const QString& shortcutId);
    void deactivate(const QString& shortcutId);
    void sendGarbageSignals();
    void closeSessions();
    // Answers the requests asked in mode "ask" as `mode` would have ("accept", "refuse").
    void answer(const QString& mode);
    // Leaves the portal's name (its sessions go with it), then takes it back: a portal restart.
    void drop();
    void take();

    QStringList log();  // every portal call so far, with its options
    // The keys the desktop took ("keysym <n> <state>" / "keycode <n> <state>"), counted as
    // mutter does: a press of a key that is down and a release of one that is up are ignored.
    QStringList takenKeys();
    QStringList heldKeys();  // the keys down now ("keysym <n>" / "keycode <n>")
    QStringList sessions();  // the object paths of the sessions the portal still holds

    // Whether something owns the portal's name now.
    bool portalOnBus() const;
    // Whether a call to the session bus's portal name would find one: owned now, or startable by
    // the bus (a bus with the default configuration starts an installed xdg-desktop-portal on
    // demand). A test of "no portal" checks this first: scripts/with-desktop.sh's bus starts none.
    static bool portalReachable();

private:
    QDBusConnection bus() const;
    QStringList control(const QString& method, const QVariantList& arguments = {});

    QStringList m_arguments;
    QString m_busAddress;
    std::unique_ptr<QProcess> m_process;
};

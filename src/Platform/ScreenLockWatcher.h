#pragma once

#include <QObject>

// Whether the desktop's screen is locked, as its screen saver says on the session bus
// (org.freedesktop.ScreenSaver, which KDE and most desktops offer, and org.gnome.ScreenSaver):
// what a window cannot tell from its own state on X11, where a locked screen leaves it mapped and
// exposed. Without a session bus or a screen saver on it, the screen is never taken for locked.
class ScreenLockWatcher : public QObject {
    Q_OBJECT
public:
    explicit ScreenLockWatcher(QObject* parent = nullptr);

    bool isLocked() const { return m_locked; }

Q_SIGNALS:
    void lockedChanged(bool locked);

private Q_SLOTS:
    void activeChanged(bool active);

private:
    bool m_locked = false;
    bool m_heard = false;  // a change was announced: a late answer to the first question is older
};

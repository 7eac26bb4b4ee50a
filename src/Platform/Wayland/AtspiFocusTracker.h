#pragma once

#include "Platform/Wayland/WaylandFrontApp.h"

#include <QObject>

#include <functional>
#include <mutex>
#include <optional>

// Follows the application in front through the accessibility bus's focus events, which reach us
// on Wayland as on X11: the application whose element took the focus last is the one in front.
// The record has the process, so the identity comes from the process (Flatpak id, desktop file,
// executable) and the title from the window that holds the focused element. Applications that
// do not speak AT-SPI are not seen. When the window that took the focus last goes away (a dialog
// of another process closed over a field), the focus is back where it was before, though that
// window's element never said so (it kept the focus within its window): the application before
// it is reported again, said to be a guess: the focus may as well have gone to a window this bus
// does not see. The handler runs on the main thread.
class AtspiFocusTracker : public QObject {
    Q_OBJECT
public:
    // How the tracker came to report an application: its element took the focus, or the window
    // reported last went away and the one before it is taken to be in front again.
    enum class Reason { focused, backAfterClose };
    // Called on the main thread when another application, or another window of it, takes the focus.
    using Handler = std::function<void(const WaylandFrontApp&, Reason)>;

    explicit AtspiFocusTracker(QObject* parent = nullptr);
    ~AtspiFocusTracker() override;

    // False when the accessibility bus cannot be used. Blocking (it asks the bus).
    bool start(Handler onChange);
    void stop();
    bool isRunning() const { return m_followerId != 0; }

    // The application that took the focus last; never waits. Any thread.
    std::optional<WaylandFrontApp> latest() const;

private:
    void focusChanged(qint64 pid, const QString& applicationName, const QString& windowTitle);  // AT-SPI's thread
    void windowClosed(qint64 pid);                                                              // AT-SPI's thread
    void report(const WaylandFrontApp& front, Reason reason);

    Handler m_handler;
    int m_followerId = 0;
    mutable std::mutex m_mutex;
    std::optional<WaylandFrontApp> m_latest;
    std::optional<WaylandFrontApp> m_before;  // what had the focus before m_latest took it
};

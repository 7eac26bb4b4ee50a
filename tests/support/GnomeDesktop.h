#pragma once

#include "support/RealPortal.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <optional>

// GNOME's real pieces: mutter headless, or gnome-shell on it as a user's session runs it (its
// remote desktop service on the test's bus either way), and GNOME's portal back-end, unpacked into
// a folder of its own by scripts/install-deps.sh, with the settings schemas it reads compiled into a
// private folder. Its consent dialog is answered through the accessibility bus, as a user would
// click it. Stopped when the object goes away.
class GnomeRemoteDesktop {
public:
    enum class Compositor { Mutter, Shell };

    static constexpr auto unpacked = "/opt/vantrose-test/xdg-desktop-portal-gnome";
    static QString backendPath();
    // Whether mutter and the unpacked back-end are there (the tests that need them skip otherwise).
    static bool installed();
    // Whether gnome-shell is there too.
    static bool shellInstalled();
    static const char* name(Compositor compositor) { return compositor == Compositor::Shell ? "Shell" : "Mutter"; }
    // The portal file's entry, with the interfaces the back-end itself declares.
    static RealPortal::Backend entry();

    GnomeRemoteDesktop() = default;
    ~GnomeRemoteDesktop();
    GnomeRemoteDesktop(const GnomeRemoteDesktop&) = delete;
    GnomeRemoteDesktop& operator=(const GnomeRemoteDesktop&) = delete;

    // With `xwayland`, mutter runs its XWayland too (xDisplay() and xAuthority() name it).
    // gnome-shell gets a system bus of its own (it asks logind for the seat) and leaves the
    // overview it starts in, which holds the keyboard.
    bool start(bool xwayland = false, Compositor compositor = Compositor::Mutter);
    // Answers the "Remote desktop" dialog once it shows: allows (ticks "Allow remote interaction",
    // then Share) or declines (Cancel).
    bool answer(bool allow);
    // Waits until the dialog shows, leaving it unanswered.
    bool waitForDialog();
    // gnome-shell only: opens or closes its overview, which takes the keyboard from every window
    // while it shows (as the switcher and the shell's own dialogs do).
    bool setOverview(bool shown);
    // What the back-end and mutter printed so far.
    QString output();

    QString waylandDisplay() const { return m_waylandDisplay; }
    QString xDisplay() const { return m_xDisplay; }
    QString xAuthority() const { return m_xAuthority; }
    // The environment of an X11 client of mutter's XWayland (GTK on its X11 back-end).
    QProcessEnvironment xClientEnvironment() const;

private:
    QTemporaryDir m_folder;
    bool startSystemBus();
    QProcess m_compositor, m_backend, m_systemBus;
    QString m_backendOutput, m_compositorOutput, m_waylandDisplay, m_xDisplay, m_xAuthority;
};

// A keyboard of mutter's own seat, as the user's is: a remote desktop session the test makes on
// mutter's own interface (no portal, no dialog). Its keys go through the seat, which adds the keys
// it holds to any other keyboard's, to the focused window (an XWayland one, through XWayland).
class MutterKeyboard {
public:
    MutterKeyboard() = default;
    ~MutterKeyboard();  // stops the session
    MutterKeyboard(const MutterKeyboard&) = delete;
    MutterKeyboard& operator=(const MutterKeyboard&) = delete;

    bool start();
    bool send(uint32_t keysym, bool down);

private:
    QString m_session;
};

// A GTK text field (zenity --entry) on mutter's XWayland, read over the accessibility bus; or
// another zenity window (`zenityArguments`: a read-only text view, a message box).
class XWaylandGtkField {
public:
    explicit XWaylandGtkField(const GnomeRemoteDesktop& gnome,
                              const QStringList& zenityArguments = {"--entry", "--text=Field"});
    ~XWaylandGtkField();
    XWaylandGtkField(const XWaylandGtkField&) = delete;
    XWaylandGtkField& operator=(const XWaylandGtkField&) = delete;

    // Waits until the field is on the accessibility bus.
    bool waitUntilShown(std::chrono::milliseconds timeout);
    // Waits until the window manager reports the field's window as the active one.
    bool waitUntilActive(std::chrono::milliseconds timeout);
    // Brings the window to the front as a click on it does, and waits until it is the active one.
    bool bringToFront(std::chrono::milliseconds timeout);
    // What the field holds; nothing when it cannot be read (a window with no text element).
    std::optional<QString> text() const;
    // Whether the window is on the accessibility bus with its elements.
    bool isShown() const;
    qint64 pid() const { return m_process.processId(); }

private:
    QProcessEnvironment m_environment;
    QProcess m_process;
};

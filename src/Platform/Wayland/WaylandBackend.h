#pragma once

#include "Platform/DesktopBackend.h"
#include "Platform/Wayland/HeldKeys.h"
#include "Platform/Wayland/LatestValue.h"
#include "Platform/Wayland/WaylandFrontApp.h"
#include "Platform/X11/X11Backend.h"

class ShortcutSessionName;
class WaylandConnection;
class WaylandKeySource;
struct HotkeySourceChoice;
struct WaylandKeySourceOptions;

// The desktop services of a Wayland session, each through the standard interfaces the desktop
// offers, best first, with XWayland as the last resort:
//   keys: the portal's global shortcuts, the keyboard devices (evdev), the X11 listener;
//   paste: the clipboard through data-control or XWayland's bridge, the chord through the
//          portal's remote desktop or the compositor's virtual keyboard;
//   front application: the accessibility bus's focus events, the compositor's list of windows,
//          the X11 window manager.
// The selection is read from XWayland windows only, and screen text not at all: Wayland lets no
// program read another's pixels or selection without the user picking them each time.
class WaylandBackend final : public DesktopBackend {
public:
    // What granting means on a Wayland session: the brief of inputNeeds().
    static constexpr auto inputNeedsBrief = "Allow Vantrose's shortcuts when asked, or join the input group";

    explicit WaylandBackend(DesktopSession session);
    ~WaylandBackend() override;

    Kind kind() const override { return Kind::wayland; }
    std::optional<QString> unavailableReason() const override;
    std::unique_ptr<AbstractWindowTracker> makeWindowTracker() override;
    std::unique_ptr<AbstractKeySource> makeKeySource() override;
    std::unique_ptr<AbstractPasteWorker> makePasteWorker() override;
    bool keyInputAvailable() override;
    InputNeeds inputNeeds() override;
    void simulateKeyPress(uint16_t keyCode, uint64_t flags) override;
    bool canCaptureScreen() override;
    std::optional<QImage> grabMonitorUnderPointer(QString* error) override;
    std::optional<QString> readSelection(qint64 ownerPid, std::chrono::milliseconds timeout) override;
    bool setWindowInputRegion(QWindow* window, const QRegion& region) override;
    bool activateWindow(QWindow* window, const QString& startupId) override;
    void installConnectionHandlers(std::function<void()> toolkitConnectionLost) override;
    void setConnectionLostHook(std::function<void()> hook) override;

    // The session's key source with these devices, deadlines and fallbacks (those unset are the
    // back-end's), sharing the back-end's held keys, portal session name and reported choice.
    std::unique_ptr<WaylandKeySource> makeWaylandKeySource(WaylandKeySourceOptions options);

private:
    DesktopSession m_session;
    // The session's XWayland: the program's own windows, the last resort; its key source and
    // window tracker are handed to ours.
    std::shared_ptr<X11Backend> m_xwayland;
    // The keys the user holds, as the key source hears them: the paste chords wait for them.
    std::shared_ptr<HeldKeys> m_heldKeys = std::make_shared<HeldKeys>(injectedKeys());
    // The key source's latest choice (the hub's notice and the onboarding read it).
    std::shared_ptr<LatestValue<HotkeySourceChoice>> m_hotkeyChoice;
    // The application in front as the window trackers last saw it; the paste asks it.
    std::shared_ptr<LatestValue<WaylandFrontApp>> m_front = std::make_shared<LatestValue<WaylandFrontApp>>();
    std::shared_ptr<ShortcutSessionName> m_shortcutSessionName;  // the portal shortcuts' kept name
    // A connection of its own that notices the compositor going away (setConnectionLostHook).
    std::unique_ptr<WaylandConnection> m_watch;
};

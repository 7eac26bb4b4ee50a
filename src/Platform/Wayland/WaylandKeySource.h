#pragma once

#include "Platform/DesktopBackend.h"
#include "Platform/Linux/EvdevKeyReader.h"
#include "Platform/Wayland/HeldKeys.h"
#include "Platform/Wayland/HotkeySourceChooser.h"
#include "Platform/Wayland/LatestValue.h"
#include "Platform/Wayland/PortalGlobalShortcuts.h"
#include "Platform/Wayland/PortalShortcutKeys.h"

#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QDBusServiceWatcher;
class QTimer;

// What a Wayland key source listens with and reports to.
struct WaylandKeySourceOptions {
    EvdevKeyReaderOptions evdev;
    PortalGlobalShortcuts::Deadlines portalDeadlines;
    // Whether an X11 display (XWayland) can be used; by default none can (the back-end asks
    // whether the session's display connects: xDisplayConnects).
    std::function<bool()> xDisplayAvailable;
    // Makes the XWayland fallback (the back-end hands its XWayland's key source); by default
    // there is none.
    std::function<std::unique_ptr<AbstractKeySource>()> makeX11Source;
    // The session's desktop (XDG_CURRENT_DESKTOP), for the portal's shortcuts.
    QString currentDesktop;
    // The portal session's kept name, shared by the back-end's clients; none: the source's own.
    std::shared_ptr<ShortcutSessionName> sessionName;
    // Where the choice is reported, for the back-end (the hub's notice reads it); none: nowhere.
    std::shared_ptr<LatestValue<HotkeySourceChoice>> choiceReport;
    // Told of every key the sources hear, so a paste can wait until the user has let go of
    // them (the back-end's, shared with its paste chords); none: not followed.
    std::shared_ptr<HeldKeys> heldKeys;
};

// The key source of a Wayland session. Starting it answers at once and chooses in the background
// (the portal may ask the user first): the desktop portal's global shortcuts, else the keyboard
// devices, else the X11 listener through XWayland. Whichever it is, the events reach the handler
// as the X11 listener's would, so the hotkey matching above is the same for every source. A
// portal that restarts gets its session made again; a shortcut held when the session ends is
// let go, unless the session was lost while wanted: then it stays held (a dictation goes on)
// until its release is heard, or the portal is back and no key repeat says it is still down, or the
// portal stays away too long (the user is told). A shortcut held when the desktop's shortcut
// service (kglobalaccel) goes away is let go at once with a notice: its release can no longer come.
// A portal whose session could not be made again hands over to the next source and takes the
// hotkey back once it binds the shortcuts again and they are confirmed by the desktop or heard.
// Start, stop and the bindings come from the main thread.
class WaylandKeySource final : public QObject, public AbstractKeySource {
public:
    using Options = WaylandKeySourceOptions;

    explicit WaylandKeySource(Options options);
    ~WaylandKeySource() override;

    bool start(Handler handler, Method method, std::function<void()> onConnectionLost) override;
    void stop() override;
    QString lastError() const override;
    void setBindings(const QList<HotkeyBinding>& bindings) override;
    QString methodName(Method method) const override;
    void setNoticeHandler(std::function<void(const QString&)> handler) override { m_notice = std::move(handler); }
    void setTriggerHandler(std::function<void(const std::optional<QString>&)> handler) override {
        m_trigger = std::move(handler);
    }
    void setShortcutsHandler(std::function<void(const DesktopShortcuts&)> handler) override {
        m_shortcuts = std::move(handler);
    }

    // The source chosen, once the choice is made.
    std::optional<HotkeySourceChoice> choice() const;

    // How long a shortcut held when the portal's session is lost stays held while the portal is
    // away, and how long after the portal is back a key still held must repeat.
    struct HoldTimes {
        std::chrono::milliseconds whilePortalAway = std::chrono::seconds(15);
        std::chrono::milliseconds repeatAfterReturn = std::chrono::milliseconds(1200);
    };
    void setHoldTimes(HoldTimes times) { m_holdTimes = times; }
    // Whether the X11 display `display` (as DISPLAY names it; empty: none) takes a connection.
    static bool xDisplayConnects(const QByteArray& display);

private:
    QCoro::Task<> choose(uint64_t generation);
    void useChoice(const HotkeySourceChoice& choice);
    // The portal's session went away and could not be made again: the next source takes over.
    void portalLost();
    // The portal bound the shortcuts again after giving up: it takes the hotkey back.
    void portalBack();
    bool portalChosen() const;
    // Makes the portal the source again (its shortcuts bound, `back` the choice).
    void takeBackPortal(const HotkeySourceChoice& back);
    void portalActivated(HotkeyAction action);
    void portalDeactivated(HotkeyAction action);
    // The portal's session was lost while wanted: a shortcut held stays held.
    void portalSessionEnded(bool lost);
    // The held shortcuts are let go (`notice`: what the user is told, if anything).
    void endHoldThroughLoss(const QString& notice);
    // The desktop changed what the portal's shortcuts are bound to.
    void followPortalBindings();
    // Tells the handlers what the choice binds now.
    void reportBindings(const HotkeySourceChoice& choice);
    void accelServiceChanged(const QString& newOwner);
    void stopFallbacks();
    void stopSources();

    Options m_options;
    Handler m_handler;
    std::function<void(const QString&)> m_notice;
    std::function<void(const std::optional<QString>&)> m_trigger;
    std::function<void(const DesktopShortcuts&)> m_shortcuts;
    std::function<void()> m_onConnectionLost;
    QList<HotkeyBinding> m_bindings;
    bool m_running = false;
    uint64_t m_generation = 0;
    PortalGlobalShortcuts* m_portal = nullptr;  // a child
    PortalShortcutKeys m_portalKeys;
    std::unique_ptr<EvdevKeyReader> m_evdev;
    std::unique_ptr<AbstractKeySource> m_x11;

    HoldTimes m_holdTimes;
    bool m_holdingThroughLoss = false;    // a shortcut stays held while the portal's session is remade
    QTimer* m_portalAwayLimit = nullptr;  // ends the hold when the portal stays away
    QTimer* m_repeatWindow = nullptr;     // ends the hold when a key still held does not repeat
    bool m_portalUnheard = false;         // bound again after giving up, neither confirmed nor heard yet
    QDBusServiceWatcher* m_accelWatch = nullptr;

    mutable std::mutex m_mutex;  // the choice and the error, read from any thread
    std::optional<HotkeySourceChoice> m_choice;
    QString m_error;
};

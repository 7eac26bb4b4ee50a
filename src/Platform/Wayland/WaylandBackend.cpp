#include "Platform/Wayland/WaylandBackend.h"

#include "Foundation/Logger.h"
#include "Foundation/UserDefaults.h"
#include "Platform/Linux/DisplayConnectionGuard.h"
#include "Platform/Linux/EvdevKeyReader.h"
#include "Platform/LogCategories.h"
#include "Platform/Wayland/PortalPasteChord.h"
#include "Platform/Wayland/PortalRequests.h"
#include "Platform/Wayland/WaylandConnection.h"
#include "Platform/Wayland/WaylandKeySource.h"
#include "Platform/Wayland/WaylandPasteParts.h"
#include "Platform/Wayland/WaylandWindowTracker.h"
#include "Platform/X11/X11Backend.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include <wayland-client-core.h>

namespace {

bool portalOnBus() {
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    return bus && bus->isServiceRegistered(QString::fromLatin1(Portal::service)).value();
}

}  // namespace

WaylandBackend::WaylandBackend(DesktopSession session)
    : m_session(std::move(session)),
      m_xwayland(std::make_shared<X11Backend>(m_session.xDisplay)),
      m_hotkeyChoice(std::make_shared<LatestValue<HotkeySourceChoice>>()),
      m_shortcutSessionName(std::make_shared<ShortcutSessionName>()) {}

WaylandBackend::~WaylandBackend() = default;

std::optional<QString> WaylandBackend::unavailableReason() const {
    // As the toolkit connects: WAYLAND_SOCKET first, then the session's socket.
    wl_display* display =
        wl_display_connect(m_session.waylandDisplay.isEmpty() ? nullptr : m_session.waylandDisplay.constData());
    if (!display) {
        const QByteArray& socket = m_session.waylandDisplay;
        return QStringLiteral("Cannot reach the Wayland compositor \"%1\". Vantrose needs a Wayland or X11 session.")
            .arg(socket.isEmpty() ? QStringLiteral("wayland-0") : QString::fromLocal8Bit(socket));
    }
    wl_display_disconnect(display);
    // The program's own windows are X11 windows: they need the session's XWayland.
    if (const std::optional<QString> x11 = m_xwayland->unavailableReason())
        return QStringLiteral("This Wayland session runs no XWayland, which Vantrose's windows need: ") + *x11;
    return std::nullopt;
}

std::unique_ptr<AbstractWindowTracker> WaylandBackend::makeWindowTracker() {
    return std::make_unique<WaylandWindowTracker>(QString::fromLocal8Bit(m_session.waylandDisplay),
                                                  m_session.xDisplay.isEmpty() ? nullptr : m_xwayland, m_front);
}

std::unique_ptr<AbstractKeySource> WaylandBackend::makeKeySource() { return makeWaylandKeySource({}); }

std::unique_ptr<WaylandKeySource> WaylandBackend::makeWaylandKeySource(WaylandKeySourceOptions options) {
    options.heldKeys = m_heldKeys;
    options.currentDesktop = m_session.currentDesktop;
    options.sessionName = m_shortcutSessionName;
    options.choiceReport = m_hotkeyChoice;
    if (!options.xDisplayAvailable)
        options.xDisplayAvailable = [display = m_session.xDisplay] {
            return WaylandKeySource::xDisplayConnects(display);
        };
    if (!options.makeX11Source) options.makeX11Source = [xwayland = m_xwayland] { return xwayland->makeKeySource(); };
    return std::make_unique<WaylandKeySource>(std::move(options));
}

std::unique_ptr<AbstractPasteWorker> WaylandBackend::makePasteWorker() {
    // The application in front as the window trackers last saw it.
    auto frontApp = [front = m_front]() -> std::optional<ActiveWindowInfo> {
        const std::optional<WaylandFrontApp> app = front->get();
        if (!app) return std::nullopt;
        return ActiveWindowInfo{0, int32_t(app->pid), app->appId, app->appName, app->title};
    };
    return makeWaylandPaster(QString::fromLocal8Bit(m_session.waylandDisplay), m_session.xDisplay, std::move(frontApp),
                             std::make_unique<PortalPasteChord>(UserDefaults::shared(), m_heldKeys), m_heldKeys);
}

bool WaylandBackend::keyInputAvailable() {
    // Once the key source has chosen, its choice tells; until then, whether any source can be
    // had. The XWayland listener counts (it hears X11 windows); inputNeeds() says what it lacks.
    if (const std::optional<HotkeySourceChoice> choice = m_hotkeyChoice->get())
        return choice->source != HotkeySource::none;
    return EvdevKeyReader::probe().keyboards > 0 || portalOnBus() || m_xwayland->keyInputAvailable();
}

DesktopBackend::InputNeeds WaylandBackend::inputNeeds() {
    InputNeeds needs;
    needs.brief = QString::fromLatin1(inputNeedsBrief);
    // Until the key source has chosen, nothing is known to be missing.
    const std::optional<HotkeySourceChoice> choice = m_hotkeyChoice->get();
    needs.full = choice ? choice->notice() : QString();
    // Push-to-talk bound to another trigger than the hotkey: the onboarding's line says which.
    if (choice && !choice->brief().isEmpty()) needs.brief = choice->brief();
    if (choice) needs.pushToTalk = choice->pushToTalkTrigger();
    return needs;
}

void WaylandBackend::simulateKeyPress(uint16_t keyCode, uint64_t flags) {
    // Reaches XWayland windows only; the hotkey test of the settings uses it.
    m_xwayland->simulateKeyPress(keyCode, flags);
}

bool WaylandBackend::canCaptureScreen() { return false; }

std::optional<QImage> WaylandBackend::grabMonitorUnderPointer(QString* error) {
    if (error) *error = QStringLiteral("screen text is read on X11 sessions only");
    return std::nullopt;
}

std::optional<QString> WaylandBackend::readSelection(qint64 ownerPid, std::chrono::milliseconds timeout) {
    // XWayland windows' selection; native windows offer theirs to no one.
    if (m_session.xDisplay.isEmpty()) return std::nullopt;
    return m_xwayland->readSelection(ownerPid, timeout);
}

bool WaylandBackend::setWindowInputRegion(QWindow* window, const QRegion& region) {
    // Our own windows run through XWayland when the toolkit uses its X11 platform.
    return m_xwayland->setWindowInputRegion(window, region);
}

bool WaylandBackend::activateWindow(QWindow* window, const QString& startupId) {
    // Our windows are XWayland's: the compositor's X11 window manager takes the request, and
    // matches an activation token set as the window's startup id.
    return m_xwayland->activateWindow(window, startupId);
}

void WaylandBackend::installConnectionHandlers(std::function<void()> toolkitConnectionLost) {
    m_xwayland->installConnectionHandlers(std::move(toolkitConnectionLost));
}

void WaylandBackend::setConnectionLostHook(std::function<void()> hook) {
    // The compositor going away ends the program as the X display going away does. A connection
    // of its own watches for that: on a desktop without a list of windows nothing else of ours
    // talks to the compositor between pastes. XWayland's connections and the compositor's report
    // to the same guard, so the program hears of the session's end once.
    DisplayConnectionGuard::setConnectionLostHook(std::move(hook));
    if (m_watch) return;
    // Owned by the back-end, so it is closed and joined with it, never from a static destructor.
    m_watch = std::make_unique<WaylandConnection>(QStringLiteral("com.vantrose.wl-watch"));
    if (!m_watch->connect(QString::fromLocal8Bit(m_session.waylandDisplay)))
        VLOG_WARNING(lcWayland) << "No Wayland compositor to watch";
}

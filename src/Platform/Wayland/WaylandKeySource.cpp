#include "Platform/Wayland/WaylandKeySource.h"

#include "Foundation/Logger.h"
#include "Platform/LogCategories.h"
#include "Platform/Wayland/KdeGlobalAccel.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QTimer>

#include <xcb/xcb.h>

WaylandKeySource::WaylandKeySource(Options options)
    : m_options(std::move(options)),
      m_portalKeys([this](const KeySourceEvent& event) {
          if (m_handler) m_handler(event);
      }) {
    if (!m_options.xDisplayAvailable) m_options.xDisplayAvailable = [] { return false; };
    if (!m_options.makeX11Source) m_options.makeX11Source = [] { return nullptr; };
    m_portalAwayLimit = new QTimer(this);
    m_portalAwayLimit->setSingleShot(true);
    connect(m_portalAwayLimit, &QTimer::timeout, this, [this] {
        endHoldThroughLoss(
            QStringLiteral("The desktop's shortcuts did not come back while a key was held, so its "
                           "release could not be heard: the dictation ended there."));
    });
    m_repeatWindow = new QTimer(this);
    m_repeatWindow->setSingleShot(true);
    // A key still held repeats: none since the portal came back means it was let go meanwhile.
    connect(m_repeatWindow, &QTimer::timeout, this, [this] { endHoldThroughLoss({}); });
}

WaylandKeySource::~WaylandKeySource() { stop(); }

QString WaylandKeySource::methodName(Method method) const {
    return method == Method::Preferred
               ? QStringLiteral("the Wayland session's hotkey sources (portal, keyboard devices, XWayland)")
               : QStringLiteral("nothing further (the Wayland sources include every fallback)");
}

bool WaylandKeySource::start(Handler handler, Method method, std::function<void()> onConnectionLost) {
    if (method == Method::Fallback) {
        // The preferred start already falls back as far as a Wayland session allows.
        std::lock_guard lock(m_mutex);
        m_error = QStringLiteral("no further source");
        return false;
    }
    if (m_running) return true;
    // Every source's keys are followed, so a paste can wait until the user has let go of them.
    m_handler = [handler = std::move(handler), held = m_options.heldKeys](const KeySourceEvent& event) {
        if (held) held->heard(event);
        handler(event);
    };
    m_onConnectionLost = std::move(onConnectionLost);
    m_running = true;
    m_portal = new PortalGlobalShortcuts(m_options.currentDesktop, m_options.sessionName, this);
    m_portal->setDeadlines(m_options.portalDeadlines);
    // The portal's shortcuts count only while it is the source: a portal that binds them again
    // after giving up fires nothing beside the source that took over, until it takes them back.
    connect(m_portal, &PortalGlobalShortcuts::activated, this, &WaylandKeySource::portalActivated);
    connect(m_portal, &PortalGlobalShortcuts::deactivated, this, &WaylandKeySource::portalDeactivated);
    connect(m_portal, &PortalGlobalShortcuts::sessionEnded, this, &WaylandKeySource::portalSessionEnded);
    connect(m_portal, &PortalGlobalShortcuts::gaveUp, this, [this] { portalLost(); });
    connect(m_portal, &PortalGlobalShortcuts::stateChanged, this, [this](PortalGlobalShortcuts::State state) {
        if (state != PortalGlobalShortcuts::State::active) return;
        if (m_holdingThroughLoss) {
            m_portalAwayLimit->stop();
            m_repeatWindow->start(m_holdTimes.repeatAfterReturn);
        }
        portalBack();
    });
    connect(m_portal, &PortalGlobalShortcuts::shortcutsChanged, this, &WaylandKeySource::followPortalBindings);
    // kglobalaccel delivers the releases of KDE's shortcuts; one that goes away never delivers the
    // release of a key held then (it registers the keys again by itself when it is back).
    m_accelWatch = new QDBusServiceWatcher(QString::fromLatin1(KdeGlobalAccel::service), QDBusConnection::sessionBus(),
                                           QDBusServiceWatcher::WatchForOwnerChange, m_portal);
    connect(m_accelWatch, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& newOwner) { accelServiceChanged(newOwner); });
    m_portalKeys.setBindings(m_bindings);
    choose(++m_generation);
    return true;
}

QCoro::Task<> WaylandKeySource::choose(uint64_t generation) {
    const QPointer<WaylandKeySource> self(this);
    HotkeySourceChooser::Session session;
    session.evdev = EvdevKeyReader::probe(m_options.evdev);
    session.xDisplay = m_options.xDisplayAvailable();
    const HotkeySourceChoice choice = co_await HotkeySourceChooser::choose(*m_portal, m_bindings, session);
    if (!self || !m_running || generation != m_generation) co_return;
    useChoice(choice);
}

void WaylandKeySource::useChoice(const HotkeySourceChoice& chosen) {
    HotkeySourceChoice choice = chosen;
    QString error;
    if (choice.source == HotkeySource::evdev) {
        m_evdev = std::make_unique<EvdevKeyReader>(m_options.evdev);
        if (!m_evdev->start(m_handler)) {
            error = m_evdev->lastError();
            VLOG_WARNING(lcHotkeySource) << "The keyboard devices cannot be followed: " << error;
            m_evdev.reset();
            choice = HotkeySourceChooser::decide(PortalGlobalShortcuts::State::missing, false,
                                                 {EvdevAvailability{}, m_options.xDisplayAvailable()});
            choice.gaps = chosen.gaps;
            choice.gaps << HotkeySourceGap::noKeyboardDevices;
            if (choice.source == HotkeySource::none) choice.gaps << HotkeySourceGap::noXDisplay;
        }
    }
    if (choice.source == HotkeySource::x11) {
        m_x11 = m_options.makeX11Source();
        if (m_x11) m_x11->setBindings(m_bindings);
        if (!m_x11 || (!m_x11->start(m_handler, Method::Preferred, m_onConnectionLost) &&
                       !m_x11->start(m_handler, Method::Fallback, m_onConnectionLost))) {
            error = m_x11 ? m_x11->lastError() : QStringLiteral("no X11 listener");
            VLOG_WARNING(lcHotkeySource) << "The X11 listener through XWayland failed: " << error;
            m_x11.reset();
            choice.source = HotkeySource::none;
            choice.gaps << HotkeySourceGap::noXDisplay;
        }
    }
    const QString notice = choice.notice();
    if (!notice.isEmpty()) VLOG_WARNING(lcHotkeySource) << notice;
    {
        std::lock_guard lock(m_mutex);
        m_choice = choice;
        m_error = error;
    }
    reportBindings(choice);
}

void WaylandKeySource::reportBindings(const HotkeySourceChoice& choice) {
    if (m_options.choiceReport) m_options.choiceReport->set(choice);
    if (m_trigger) m_trigger(choice.pushToTalkTrigger());
    if (m_shortcuts) m_shortcuts(choice.desktopShortcuts());
}

void WaylandKeySource::portalActivated(HotkeyAction action) {
    if (!portalChosen()) {
        // The portal bound its shortcuts again after giving up and is heard now: it takes the
        // hotkey back, unless the source that stood in still holds keys (it hears this press too).
        const bool fallbackHolds = m_options.heldKeys && m_options.heldKeys->anyHeld();
        if (!m_portalUnheard || fallbackHolds) return;
        HotkeySourceChooser::Session session;
        session.evdev = EvdevKeyReader::probe(m_options.evdev);
        session.xDisplay = m_options.xDisplayAvailable();
        const HotkeySourceChoice back = HotkeySourceChooser::decideFor(*m_portal, m_bindings, session);
        if (back.source != HotkeySource::portal) return;
        takeBackPortal(back);
    }
    // A shortcut held through the loss of the session that repeats is still down.
    if (m_holdingThroughLoss && m_portalKeys.isActive(action)) {
        VLOG_INFO(lcHotkeySource) << "A shortcut held while the desktop's portal was away is still down";
        m_holdingThroughLoss = false;
        m_portalAwayLimit->stop();
        m_repeatWindow->stop();
    }
    m_portalKeys.activated(action);
}

void WaylandKeySource::portalDeactivated(HotkeyAction action) {
    if (!portalChosen()) return;
    if (m_holdingThroughLoss && m_portalKeys.isActive(action)) {
        m_holdingThroughLoss = false;
        m_portalAwayLimit->stop();
        m_repeatWindow->stop();
    }
    m_portalKeys.deactivated(action);
}

void WaylandKeySource::portalSessionEnded(bool lost) {
    // A session lost while wanted is made again at once, mostly within a second or two (the
    // portal's front-end restarted): a push-to-talk held meanwhile keeps its dictation going.
    // Every other shortcut did its work at its press and is let go: held on, its next press after
    // the return would pass for the repeat of a key held through the loss, and do nothing.
    if (lost && portalChosen()) m_portalKeys.releaseAllBut(HotkeyAction::activate);
    if (lost && portalChosen() && m_portalKeys.anyActive()) {
        if (!m_holdingThroughLoss)
            VLOG_INFO(lcHotkeySource) << "The desktop's portal went away while a shortcut was held; it stays held "
                                         "until its release is heard or the portal is back without it";
        m_holdingThroughLoss = true;
        m_repeatWindow->stop();
        m_portalAwayLimit->start(m_holdTimes.whilePortalAway);
        return;
    }
    endHoldThroughLoss({});
}

void WaylandKeySource::endHoldThroughLoss(const QString& notice) {
    const bool held = m_portalKeys.anyActive();
    const bool heldThroughLoss = held && m_holdingThroughLoss;
    m_holdingThroughLoss = false;
    m_portalAwayLimit->stop();
    m_repeatWindow->stop();
    if (held && !notice.isEmpty())
        VLOG_WARNING(lcHotkeySource) << notice;
    else if (heldThroughLoss)
        VLOG_INFO(lcHotkeySource) << "A shortcut held while the desktop's portal was away was let go meanwhile";
    m_portalKeys.releaseAll();
    if (held && !notice.isEmpty() && m_notice) m_notice(notice);
}

void WaylandKeySource::accelServiceChanged(const QString& newOwner) {
    if (!newOwner.isEmpty() || !portalChosen() || !m_portalKeys.anyActive()) return;
    if (!KdeGlobalAccel::mayBeKde(m_options.currentDesktop)) return;
    endHoldThroughLoss(
        QStringLiteral("The desktop's shortcut service stopped while a key was held, so its release "
                       "cannot be heard: the dictation ended there."));
}

void WaylandKeySource::followPortalBindings() {
    if (!m_running || !portalChosen()) return;
    const std::optional<HotkeySourceChoice> current = choice();
    HotkeySourceChoice followed = HotkeySourceChooser::portalChoice(*m_portal, m_bindings);
    followed.gaps = current ? current->gaps : QList<HotkeySourceGap>{};
    const QString notice = followed.notice();
    if (!notice.isEmpty()) VLOG_INFO(lcHotkeySource) << notice;
    {
        std::lock_guard lock(m_mutex);
        m_choice = followed;
    }
    reportBindings(followed);
}

void WaylandKeySource::portalLost() {
    const std::optional<HotkeySourceChoice> current = choice();
    if (!m_running || !current || current->source != HotkeySource::portal) return;
    m_holdingThroughLoss = false;
    m_portalAwayLimit->stop();
    m_repeatWindow->stop();
    m_portalKeys.releaseAll();
    // The portal stays wanted: it binds the shortcuts again when it next appears on the bus.
    const QString problem = m_portal->problem();
    HotkeySourceChooser::Session session;
    session.evdev = EvdevKeyReader::probe(m_options.evdev);
    session.xDisplay = m_options.xDisplayAvailable();
    HotkeySourceChoice fallback = HotkeySourceChooser::decide(PortalGlobalShortcuts::State::failed, false, session);
    if (!fallback.gaps.isEmpty()) fallback.gaps.first() = HotkeySourceGap::portalLost;
    fallback.portalProblem = problem;
    VLOG_WARNING(lcHotkeySource) << "The desktop's global shortcuts could not be bound again (" << problem
                                 << "); global hotkey from: " << rawValue(fallback.source);
    useChoice(fallback);
    if (m_notice) {
        const QString notice = choice() ? choice()->notice() : QString();
        m_notice(notice.isEmpty() ? QStringLiteral("The desktop's global shortcuts went away and could not be bound "
                                                   "again; Vantrose hears the hotkey another way now.")
                                  : notice);
    }
}

void WaylandKeySource::portalBack() {
    const std::optional<HotkeySourceChoice> current = choice();
    if (!m_running || !current || current->source == HotkeySource::portal ||
        !current->gaps.contains(HotkeySourceGap::portalLost))
        return;
    HotkeySourceChooser::Session session;
    session.evdev = EvdevKeyReader::probe(m_options.evdev);
    session.xDisplay = m_options.xDisplayAvailable();
    const HotkeySourceChoice back = HotkeySourceChooser::decideFor(*m_portal, m_bindings, session);
    if (back.source != HotkeySource::portal) return;  // push-to-talk is not bound: the fallback stays
    // A working source is not given up for shortcuts the portal says it bound: the desktop's own
    // shortcut service must confirm them, or a key of theirs be heard first.
    if (!m_portal->checkedByDesktop() && (m_evdev || m_x11)) {
        if (!m_portalUnheard)
            VLOG_INFO(lcHotkeySource) << "The desktop's global shortcuts are bound again; the hotkey stays with "
                                      << rawValue(current->source) << " until one of them is heard";
        m_portalUnheard = true;
        return;
    }
    takeBackPortal(back);
}

void WaylandKeySource::takeBackPortal(const HotkeySourceChoice& back) {
    m_portalUnheard = false;
    stopFallbacks();
    VLOG_INFO(lcHotkeySource) << "The desktop's global shortcuts are bound again; global hotkey from: portal";
    useChoice(back);
    if (m_notice) {
        const QString notice = back.notice();
        m_notice(notice.isEmpty() ? QStringLiteral("The desktop's global shortcuts are bound again.") : notice);
    }
}

bool WaylandKeySource::portalChosen() const {
    const std::optional<HotkeySourceChoice> current = choice();
    return current && current->source == HotkeySource::portal;
}

void WaylandKeySource::setBindings(const QList<HotkeyBinding>& bindings) {
    if (bindings == m_bindings) return;
    m_bindings = bindings;
    m_portalKeys.setBindings(bindings);
    if (m_x11) m_x11->setBindings(bindings);
    // The portal binds a session's shortcuts once: new bindings need the choice made again.
    if (m_running && choice() && choice()->source == HotkeySource::portal) {
        stopSources();
        choose(++m_generation);
    }
}

void WaylandKeySource::stopFallbacks() {
    if (m_options.heldKeys) m_options.heldKeys->releaseAll();
    if (m_evdev) m_evdev->stop();
    m_evdev.reset();
    if (m_x11) m_x11->stop();
    m_x11.reset();
}

void WaylandKeySource::stopSources() {
    m_holdingThroughLoss = false;
    m_portalUnheard = false;
    m_portalAwayLimit->stop();
    m_repeatWindow->stop();
    m_portalKeys.releaseAll();
    if (m_portal) m_portal->stop();
    stopFallbacks();
    std::lock_guard lock(m_mutex);
    m_choice.reset();
}

void WaylandKeySource::stop() {
    if (!m_running) return;
    m_running = false;
    ++m_generation;
    stopSources();
    delete m_portal;
    m_portal = nullptr;
}

QString WaylandKeySource::lastError() const {
    std::lock_guard lock(m_mutex);
    return m_error;
}

std::optional<HotkeySourceChoice> WaylandKeySource::choice() const {
    std::lock_guard lock(m_mutex);
    return m_choice;
}

bool WaylandKeySource::xDisplayConnects(const QByteArray& display) {
    if (display.isEmpty()) return false;
    xcb_connection_t* connection = xcb_connect(display.constData(), nullptr);
    const bool ok = connection && !xcb_connection_has_error(connection);
    if (connection) xcb_disconnect(connection);
    return ok;
}

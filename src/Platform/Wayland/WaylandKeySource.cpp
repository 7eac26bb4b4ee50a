#include "Platform/Wayland/WaylandKeySource.h"

#include "Foundation/Logger.h"
#include "Platform/LogCategories.h"

#include <xcb/xcb.h>

WaylandKeySource::WaylandKeySource(Options options)
    : m_options(std::move(options)),
      m_portalKeys([this](const KeySourceEvent& event) {
          if (m_handler) m_handler(event);
      }) {
    if (!m_options.xDisplayAvailable) m_options.xDisplayAvailable = [] { return false; };
    if (!m_options.makeX11Source) m_options.makeX11Source = [] { return nullptr; };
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
    connect(m_portal, &PortalGlobalShortcuts::activated, this, [this](HotkeyAction action) {
        if (portalChosen()) m_portalKeys.activated(action);
    });
    connect(m_portal, &PortalGlobalShortcuts::deactivated, this, [this](HotkeyAction action) {
        if (portalChosen()) m_portalKeys.deactivated(action);
    });
    // No Deactivated comes after the session ends: a held push-to-talk is let go now.
    connect(m_portal, &PortalGlobalShortcuts::sessionEnded, this, [this] { m_portalKeys.releaseAll(); });
    connect(m_portal, &PortalGlobalShortcuts::gaveUp, this, [this] { portalLost(); });
    connect(m_portal, &PortalGlobalShortcuts::stateChanged, this, [this](PortalGlobalShortcuts::State state) {
        if (state == PortalGlobalShortcuts::State::active) portalBack();
    });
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
    if (m_options.choiceReport) m_options.choiceReport->set(choice);
}

void WaylandKeySource::portalLost() {
    const std::optional<HotkeySourceChoice> current = choice();
    if (!m_running || !current || current->source != HotkeySource::portal) return;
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

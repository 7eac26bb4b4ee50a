#include "Platform/X11/XcbWorker.h"

#include "Platform/Linux/DisplayConnectionGuard.h"

#include <poll.h>

#include <algorithm>
#include <cstring>

XcbWorker::XcbWorker(QString threadName) : m_thread(std::move(threadName), *this) {}

XcbWorker::~XcbWorker() { stopWorker(); }

bool XcbWorker::startWorker(const QByteArray& display) {
    if (m_thread.isRunning()) return true;
    if (display.isEmpty()) return false;
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(display.constData(), &screenNumber);
    if (!c || xcb_connection_has_error(c)) {
        if (c) xcb_disconnect(c);
        return false;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) {
        xcb_disconnect(c);
        return false;
    }
    m_connection = c;
    m_screen = it.data;
    m_screenNumber = screenNumber;
    m_root = it.data->root;
    onConnected();
    xcb_flush(c);
    m_watching = true;
    if (!m_thread.start()) {
        stopWorker();
        return false;
    }
    return true;
}

void XcbWorker::stopWorker() {
    m_thread.stop();
    if (m_connection) {
        xcb_disconnect(m_connection);
        m_connection = nullptr;
    }
}

void XcbWorker::dispatchPending() {
    while (const XcbOwned<xcb_generic_event_t> ev = xcbOwned(xcb_poll_for_event(m_connection))) handleEvent(ev.get());
}

void XcbWorker::beforeWait(std::vector<pollfd>& fds, PollThread::Clock::time_point&) {
    dispatchPending();
    xcb_flush(m_connection);
    if (m_watching) fds.push_back({xcb_get_file_descriptor(m_connection), POLLIN, 0});
}

void XcbWorker::afterWait(std::span<const pollfd>, bool waited) {
    // A broken connection reports hang-up for ever, whatever it is polled for: stop watching
    // it, or this loop spins at full speed. Jobs are still served; they fail at once.
    if (waited && m_watching && xcb_connection_has_error(m_connection)) {
        m_watching = false;
        DisplayConnectionGuard::reportConnectionLost(DisplayConnectionGuard::Server::X11, qPrintable(m_thread.name()));
    }
}

XcbOwned<xcb_generic_event_t> XcbWorker::waitForEvent(const std::function<bool(xcb_generic_event_t*)>& match,
                                                      std::chrono::steady_clock::time_point deadline) {
    xcb_flush(m_connection);
    for (;;) {
        while (XcbOwned<xcb_generic_event_t> ev = xcbOwned(xcb_poll_for_event(m_connection))) {
            if (match(ev.get())) return ev;
            handleEvent(ev.get());
        }
        if (xcb_connection_has_error(m_connection)) return nullptr;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return nullptr;
        pollfd fd{xcb_get_file_descriptor(m_connection), POLLIN, 0};
        poll(&fd, 1, int(std::min<long long>(left.count(), 1000)) + 1);
    }
}

xcb_atom_t XcbWorker::atom(const char* name) {
    auto it = m_atoms.find(name);
    if (it != m_atoms.end()) return it->second;
    const auto reply =
        xcbOwned(xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, strlen(name), name), nullptr));
    const xcb_atom_t a = reply ? xcb_atom_t(reply->atom) : xcb_atom_t(XCB_ATOM_NONE);
    if (a != XCB_ATOM_NONE) {
        m_atoms.emplace(name, a);
        m_atomNames.emplace(a, QByteArray(name));
    }
    return a;
}

QByteArray XcbWorker::atomName(xcb_atom_t a) {
    auto it = m_atomNames.find(a);
    if (it != m_atomNames.end()) return it->second;
    const auto reply = xcbOwned(xcb_get_atom_name_reply(m_connection, xcb_get_atom_name(m_connection, a), nullptr));
    QByteArray name;
    if (reply) name = QByteArray(xcb_get_atom_name_name(reply.get()), xcb_get_atom_name_name_length(reply.get()));
    if (!name.isEmpty()) {
        m_atomNames.emplace(a, name);
        m_atoms.emplace(name.toStdString(), a);
    }
    return name;
}

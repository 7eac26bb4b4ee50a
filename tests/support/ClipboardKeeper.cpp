#include "support/ClipboardKeeper.h"

#include "Platform/X11/XcbOwned.h"
#include "support/TestEnvironment.h"

#include <xcb/xfixes.h>

#include <chrono>
#include <cstring>

using namespace std::chrono_literals;

ClipboardKeeper::ClipboardKeeper(QByteArray display, QByteArray selection)
    : m_display(std::move(display)),
      m_selection(std::move(selection)) {}

ClipboardKeeper::~ClipboardKeeper() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_conn) xcb_disconnect(m_conn);
}

xcb_atom_t ClipboardKeeper::atom(const char* name) {
    const auto r = xcbOwned(xcb_intern_atom_reply(m_conn, xcb_intern_atom(m_conn, 0, strlen(name), name), nullptr));
    return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
}

bool ClipboardKeeper::start() {
    m_conn = xcb_connect(m_display.isEmpty() ? nullptr : m_display.constData(), nullptr);
    if (xcb_connection_has_error(m_conn)) return false;
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(m_conn, &xcb_xfixes_id);
    if (!xfixes || !xfixes->present) return false;
    m_xfixesEvent = xfixes->first_event;
    xcbOwned(xcb_xfixes_query_version_reply(m_conn, xcb_xfixes_query_version(m_conn, 5, 0), nullptr));
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_conn)).data;
    m_window = xcb_generate_id(m_conn);
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(m_conn, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    const xcb_atom_t manager = atom(m_selection.constData());
    const auto owner =
        xcbOwned(xcb_get_selection_owner_reply(m_conn, xcb_get_selection_owner(m_conn, manager), nullptr));
    if (!owner || owner->owner != XCB_NONE) return false;
    xcb_set_selection_owner(m_conn, m_window, manager, XCB_CURRENT_TIME);
    xcb_xfixes_select_selection_input(m_conn, m_window, atom("CLIPBOARD"),
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
    const auto owned =
        xcbOwned(xcb_get_selection_owner_reply(m_conn, xcb_get_selection_owner(m_conn, manager), nullptr));
    if (!owned || owned->owner != m_window) return false;
    m_thread = std::thread([this] { run(); });
    return true;
}

QString ClipboardKeeper::lastCopy() const {
    std::lock_guard lock(m_mutex);
    return m_lastCopy;
}

void ClipboardKeeper::run() {
    while (!m_stop) {
        auto ev = xcbOwned(xcb_poll_for_event(m_conn));
        if (!ev) {
            if (xcb_connection_has_error(m_conn)) return;
            std::this_thread::sleep_for(2ms);
            continue;
        }
        if ((ev->response_type & 0x7f) != m_xfixesEvent + XCB_XFIXES_SELECTION_NOTIFY) continue;
        const auto* notify = reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(ev.get());
        if (notify->owner != XCB_NONE && notify->owner != m_window) copy(notify->selection_timestamp);
    }
}

void ClipboardKeeper::copy(xcb_timestamp_t time) {
    convert(atom("TARGETS"), time);
    const QByteArray text = convert(atom("UTF8_STRING"), time);
    if (text.isNull()) return;
    {
        std::lock_guard lock(m_mutex);
        m_lastCopy = QString::fromUtf8(text);
    }
    ++m_copies;
}

QByteArray ClipboardKeeper::convert(xcb_atom_t target, xcb_timestamp_t time) {
    const xcb_atom_t property = atom("VANTROSE_KEEPER_COPY");
    xcb_convert_selection(m_conn, m_window, atom("CLIPBOARD"), target, property, time);
    xcb_flush(m_conn);
    // The owner's time to answer: the program under test, which a busy machine slows.
    const auto deadline = std::chrono::steady_clock::now() + testDeadline(2s);
    while (std::chrono::steady_clock::now() < deadline && !m_stop) {
        auto ev = xcbOwned(xcb_poll_for_event(m_conn));
        if (!ev) {
            std::this_thread::sleep_for(1ms);
            continue;
        }
        if ((ev->response_type & 0x7f) != XCB_SELECTION_NOTIFY) continue;
        const auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(ev.get());
        if (notify->property == XCB_NONE) return {};
        const auto r = xcbOwned(xcb_get_property_reply(
            m_conn, xcb_get_property(m_conn, 1, m_window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20), nullptr));
        if (!r) return {};
        return QByteArray(static_cast<const char*>(xcb_get_property_value(r.get())),
                          xcb_get_property_value_length(r.get()));
    }
    return {};
}

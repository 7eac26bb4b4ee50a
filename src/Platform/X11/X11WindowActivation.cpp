#include "Platform/X11/X11WindowActivation.h"

#include "Platform/X11/XcbOwned.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <chrono>
#include <cstring>

#include <poll.h>

namespace {

constexpr auto kServerTimeDeadline = std::chrono::milliseconds(500);
constexpr uint32_t kSourceApplication = 1;  // _NET_ACTIVE_WINDOW's source: an application
constexpr size_t kStartupChunk = 20;        // bytes of a startup-notification message per event

xcb_atom_t internAtom(xcb_connection_t* conn, const char* name) {
    auto cookie = xcb_intern_atom(conn, 0, uint16_t(std::strlen(name)), name);
    const auto reply = xcbOwned(xcb_intern_atom_reply(conn, cookie, nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The server's time now: a property change on a window of a short-lived connection of our own
// comes back with the server's time stamp. The toolkit's connection cannot wait for the event.
std::optional<uint32_t> serverTime(const QByteArray& display) {
    if (display.isEmpty()) return std::nullopt;
    xcb_connection_t* conn = xcb_connect(display.constData(), nullptr);
    if (!conn || xcb_connection_has_error(conn)) {
        if (conn) xcb_disconnect(conn);
        return std::nullopt;
    }
    std::optional<uint32_t> time;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
    if (screen) {
        const xcb_window_t window = xcb_generate_id(conn);
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(conn, XCB_COPY_FROM_PARENT, window, screen->root, -1, -1, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
        xcb_change_property(conn, XCB_PROP_MODE_APPEND, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, nullptr);
        xcb_flush(conn);
        QElapsedTimer clock;
        clock.start();
        while (!time && clock.elapsed() < kServerTimeDeadline.count() && !xcb_connection_has_error(conn)) {
            auto event = xcbOwned(xcb_poll_for_event(conn));
            if (!event) {
                pollfd fd{xcb_get_file_descriptor(conn), POLLIN, 0};
                ::poll(&fd, 1, int(kServerTimeDeadline.count() - clock.elapsed()));
                continue;
            }
            if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY)
                time = reinterpret_cast<const xcb_property_notify_event_t*>(event.get())->time;
        }
        xcb_destroy_window(conn, window);
    }
    xcb_disconnect(conn);
    return time;
}

void sendToRoot(xcb_connection_t* conn, xcb_window_t root, const xcb_client_message_event_t& message) {
    xcb_send_event(conn, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
}

// A startup-notification message goes to the root in 20-byte pieces, the first marked as the
// beginning, the whole ended by a zero byte.
void sendStartupMessage(xcb_connection_t* conn, xcb_window_t root, xcb_window_t from, const QByteArray& text) {
    const xcb_atom_t begin = internAtom(conn, "_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t more = internAtom(conn, "_NET_STARTUP_INFO");
    if (begin == XCB_ATOM_NONE || more == XCB_ATOM_NONE) return;
    const QByteArray bytes = text + '\0';
    for (qsizetype offset = 0; offset < bytes.size(); offset += qsizetype(kStartupChunk)) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 8;
        message.window = from;
        message.type = offset == 0 ? begin : more;
        std::memcpy(message.data.data8, bytes.constData() + offset,
                    size_t(std::min<qsizetype>(qsizetype(kStartupChunk), bytes.size() - offset)));
        // Only the root's listeners for property changes hear it, as the protocol asks.
        xcb_send_event(conn, 0, root, XCB_EVENT_MASK_PROPERTY_CHANGE, reinterpret_cast<const char*>(&message));
    }
}

}  // namespace

namespace X11WindowActivation {

std::optional<uint32_t> timestampOf(const QString& startupId) {
    const qsizetype at = startupId.lastIndexOf(QLatin1String("_TIME"));
    if (at < 0) return std::nullopt;
    const QString digits = startupId.mid(at + 5);
    if (digits.isEmpty()) return std::nullopt;
    for (const QChar c : digits)
        if (!c.isDigit() || c.unicode() > 0x7f) return std::nullopt;
    bool ok = false;
    const qulonglong value = digits.toULongLong(&ok);
    // 0 is "now" to the server: a launcher that had no time.
    if (!ok || value == 0 || value > 0xffffffffULL) return std::nullopt;
    return uint32_t(value);
}

QByteArray removeMessage(const QString& startupId) {
    QByteArray quoted;
    for (const char c : startupId.toUtf8()) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return QByteArrayLiteral("remove: ID=\"") + quoted + '"';
}

bool activate(QWindow* window, const QString& startupId, const QByteArray& display) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!window || !x11 || !x11->connection()) return false;
    xcb_connection_t* conn = x11->connection();
    const auto xWindow = static_cast<xcb_window_t>(window->winId());
    const auto tree = xcbOwned(xcb_query_tree_reply(conn, xcb_query_tree(conn, xWindow), nullptr));
    const xcb_atom_t active = internAtom(conn, "_NET_ACTIVE_WINDOW");
    if (!tree || active == XCB_ATOM_NONE) return false;

    std::optional<uint32_t> time = timestampOf(startupId);
    if (!time) time = serverTime(display);  // no launch, or a Wayland token, which carries no time
    if (!startupId.isEmpty()) {
        const xcb_atom_t property = internAtom(conn, "_NET_STARTUP_ID");
        const xcb_atom_t utf8 = internAtom(conn, "UTF8_STRING");
        const QByteArray id = startupId.toUtf8();
        if (property != XCB_ATOM_NONE && utf8 != XCB_ATOM_NONE)
            xcb_change_property(conn, XCB_PROP_MODE_REPLACE, xWindow, property, utf8, 8, uint32_t(id.size()),
                                id.constData());
    }
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = xWindow;
    message.type = active;
    message.data.data32[0] = kSourceApplication;
    message.data.data32[1] = time.value_or(XCB_CURRENT_TIME);
    message.data.data32[2] = XCB_WINDOW_NONE;
    sendToRoot(conn, tree->root, message);
    if (!startupId.isEmpty()) sendStartupMessage(conn, tree->root, xWindow, removeMessage(startupId));
    xcb_flush(conn);
    return true;
}

}  // namespace X11WindowActivation

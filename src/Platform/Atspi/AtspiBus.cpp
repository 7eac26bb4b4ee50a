// Bus and connection state: the worker thread and its main context, the session bus's
// accessibility switch, libatspi's set-up, listeners, and which applications stopped answering.
#include "Platform/Atspi/AtspiBus.h"

#include "Foundation/GlibFreeMainThread.h"
#include "Foundation/Logger.h"
#include "Foundation/ThreadName.h"
#include "Platform/LogCategories.h"

#include <algorithm>
#include <future>

namespace {

constexpr auto kSessionCallTimeout = std::chrono::seconds(1);

}  // namespace

void AtspiBus::start(std::function<void()> whenReady, std::function<void()> beforeClosing) {
    if (!GlibFreeMainThread::inEffect())
        VLOG_WARNING(lcAtspiClient)
            << "The main thread runs GLib's default context: connections to applications may be "
               "served on two threads";
    m_whenReady = std::move(whenReady);
    std::promise<void> ready;
    auto started = ready.get_future();
    m_thread = std::thread([this, &ready, beforeClosing = std::move(beforeClosing)] {
        nameCurrentThread(QStringLiteral("com.vantrose.atspi"));
        m_context = g_main_context_new();
        g_main_context_push_thread_default(m_context);
        m_loop = g_main_loop_new(m_context, FALSE);
        m_running = true;
        ready.set_value();
        g_main_loop_run(m_loop);
        if (beforeClosing) beforeClosing();
        closeOnThread();
        g_main_context_pop_thread_default(m_context);
        g_main_loop_unref(m_loop);
        g_main_context_unref(m_context);
    });
    started.wait();
}

void AtspiBus::stop() {
    if (!m_thread.joinable()) return;
    m_running = false;
    post([this] { g_main_loop_quit(m_loop); });
    m_thread.join();
}

void AtspiBus::post(std::function<void()> job) {
    auto* heap = new std::function<void()>(std::move(job));
    g_main_context_invoke_full(
        m_context, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void AtspiBus::finishJob() {
    if (m_atspiReady) rehomeConnections();
}

// The connections close once everything that listened on them is gone.
void AtspiBus::closeOnThread() {
    if (m_a11yBus) {
        dbus_connection_unref(m_a11yBus);
        m_a11yBus = nullptr;
    }
    if (m_session) {
        dbus_connection_close(m_session);
        dbus_connection_unref(m_session);
        m_session = nullptr;
    }
}

AtspiEventListener* AtspiBus::listen(AtspiEventListenerCB callback, void* data, const char* type) {
    AtspiEventListener* listener = atspi_event_listener_new(callback, data, nullptr);
    GError* error = nullptr;
    if (!atspi_event_listener_register(listener, type, &error)) {
        g_object_unref(listener);
        listener = nullptr;
    }
    clearError(&error);
    return listener;
}

AtspiEventListener* AtspiBus::listenEach(AtspiEventListenerCB callback, void* data,
                                         std::span<const char* const> types) {
    AtspiEventListener* listener = atspi_event_listener_new(callback, data, nullptr);
    GError* error = nullptr;
    for (const char* type : types) {
        atspi_event_listener_register(listener, type, &error);
        clearError(&error);
    }
    return listener;
}

void AtspiBus::unlisten(AtspiEventListener*& listener, std::span<const char* const> types) {
    // Asked even with no listener: a bus gone by now is noted, with its one log line.
    const bool connected = m_atspiReady && a11yBusConnected();
    if (!listener) return;
    if (connected)
        for (const char* type : types) atspi_event_listener_deregister(listener, type, nullptr);
    g_object_unref(listener);
    listener = nullptr;
}

bool AtspiBus::enableAccessibility() {
    if (!ensureSession()) return false;
    return writeIsEnabled() && readIsEnabled().value_or(false);
}

bool AtspiBus::ensureSession() {
    if (m_session && dbus_connection_get_is_connected(m_session)) return true;
    if (m_session) {
        dbus_connection_unref(m_session);
        m_session = nullptr;
    }
    DBusError error;
    dbus_error_init(&error);
    m_session = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
    if (!m_session) {
        dbus_error_free(&error);
        return false;
    }
    dbus_connection_set_exit_on_disconnect(m_session, FALSE);
    return true;
}

// org.a11y.Status.IsEnabled on the accessibility bus launcher; nullopt when unreachable.
std::optional<bool> AtspiBus::readIsEnabled() {
    if (!ensureSession()) return std::nullopt;
    DBusMessage* call = isEnabledCall("Get");
    DBusMessage* reply = sendSessionCall(call);
    if (!reply) return std::nullopt;
    std::optional<bool> result;
    DBusMessageIter iter;
    if (dbus_message_iter_init(reply, &iter) && dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_VARIANT) {
        DBusMessageIter variant;
        dbus_message_iter_recurse(&iter, &variant);
        if (dbus_message_iter_get_arg_type(&variant) == DBUS_TYPE_BOOLEAN) {
            dbus_bool_t value = FALSE;
            dbus_message_iter_get_basic(&variant, &value);
            result = value != FALSE;
        }
    }
    dbus_message_unref(reply);
    return result;
}

bool AtspiBus::writeIsEnabled() {
    if (!ensureSession()) return false;
    DBusMessage* call = isEnabledCall("Set");
    DBusMessageIter iter, variant;
    dbus_message_iter_init_append(call, &iter);
    dbus_message_iter_open_container(&iter, DBUS_TYPE_VARIANT, "b", &variant);
    dbus_bool_t yes = TRUE;
    dbus_message_iter_append_basic(&variant, DBUS_TYPE_BOOLEAN, &yes);
    dbus_message_iter_close_container(&iter, &variant);
    DBusMessage* reply = sendSessionCall(call);
    if (!reply) return false;
    const bool ok = dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN;
    dbus_message_unref(reply);
    return ok;
}

// A Properties `method` call on the launcher's org.a11y.Status.IsEnabled, its two names added.
DBusMessage* AtspiBus::isEnabledCall(const char* method) {
    DBusMessage* call =
        dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", method);
    const char* iface = "org.a11y.Status";
    const char* property = "IsEnabled";
    dbus_message_append_args(call, DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &property, DBUS_TYPE_INVALID);
    return call;
}

// Sends `call` (released here) on the session bus; the reply, or null on an error or timeout.
DBusMessage* AtspiBus::sendSessionCall(DBusMessage* call) {
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(
        m_session, call, static_cast<int>(std::chrono::milliseconds(kSessionCallTimeout).count()), &error);
    dbus_message_unref(call);
    if (!reply) dbus_error_free(&error);
    return reply;
}

bool AtspiBus::ensureAtspi() {
    if (m_atspiReady) return a11yBusConnected();
    if (m_atspiFailed) return false;
    // Enable the bus first, so that the launcher hands out an address and toolkits export.
    const auto enabled = readIsEnabled();
    if (!enabled.has_value()) {
        // No session bus or no launcher: libatspi would abort the process on first use.
        return false;
    }
    if (!*enabled && !writeIsEnabled()) VLOG_WARNING(lcAtspiClient) << "Could not set org.a11y.Status.IsEnabled";
    const int status = atspi_init();
    if (status != 0 && status != 1) {
        m_atspiFailed = true;
        VLOG_WARNING(lcAtspiClient) << QStringLiteral("Accessibility bus unavailable (atspi_init %1)").arg(status);
        return false;
    }
    // Just opened by atspi_init, so libatspi hands the connection back without reconnecting.
    m_a11yBus = atspi_get_a11y_bus();
    if (!m_a11yBus || !dbus_connection_get_is_connected(m_a11yBus)) {
        m_a11yBus = nullptr;
        m_atspiFailed = true;
        VLOG_WARNING(lcAtspiClient) << "Accessibility bus unavailable (no connection)";
        return false;
    }
    dbus_connection_ref(m_a11yBus);
    // libatspi attaches its connection to the default context; move it to ours so that nothing of
    // libatspi is ever dispatched on another thread (GlibFreeMainThread).
    atspi_set_main_context(m_context);
    setCallTimeout(m_callTimeout);
    stopChildrenChangedEvents();
    m_atspiReady = true;
    if (m_whenReady) m_whenReady();
    rehomeConnections();
    return true;
}

// libatspi asks the bus for every children-changed event to keep elements' lists of children, and
// takes one that removes an application's own element for the application's end: it disposes the
// application but keeps it under its bus name. GTK 4 sends such a removal when the last window on
// one of its displays closes (GNOME's portal, with its consent dialog) and stays on the bus; from
// then on every event of that program reaches the disposed application, a GLib critical for each
// of its elements, and none of them can be read, its next dialog included. Those lists are never
// read here: without libatspi's main loop it asks the application for children each time. So the
// events are not asked for; an application that really ends is let go when its name leaves the
// bus. (The rule is the one libatspi adds at its start; no listener here asks for these events.)
void AtspiBus::stopChildrenChangedEvents() {
    dbus_bus_remove_match(m_a11yBus, "type='signal',interface='org.a11y.atspi.Event.Object',member='ChildrenChanged'",
                          nullptr);
}

bool AtspiBus::a11yBusConnected() {
    if (m_a11yBus && dbus_connection_get_is_connected(m_a11yBus)) return true;
    if (m_atspiReady) {
        m_atspiReady = false;
        m_atspiFailed = true;
        VLOG_WARNING(lcAtspiClient) << "The accessibility bus went away; no more accessibility reads";
    }
    return false;
}

// Direct connections to applications are opened by libatspi on the default context, which nothing
// runs (GlibFreeMainThread) until they are brought over here; keep every one on ours.
void AtspiBus::rehomeConnections() {
    if (!a11yBusConnected()) return;
    atspi_dbus_connection_setup_with_g_main(m_a11yBus, m_context);
    Ref desktop(atspi_get_desktop(0));
    if (!desktop) return;
    GError* error = nullptr;
    const int count = std::min(atspi_accessible_get_child_count(desktop.accessible(), &error), kMaxChildrenScanned);
    clearError(&error);
    for (int i = 0; i < count; ++i) {
        Ref app(atspi_accessible_get_child_at_index(desktop.accessible(), i, &error));
        clearError(&error);
        if (app && app.accessible()->parent.app && app.accessible()->parent.app->bus)
            atspi_dbus_connection_setup_with_g_main(app.accessible()->parent.app->bus, m_context);
    }
}

bool AtspiBus::trusted() {
    if (!ensureAtspi()) return false;
    auto enabled = readIsEnabled();
    if (!enabled.has_value()) enabled = readIsEnabled();  // a busy session bus gets a second chance
    if (!enabled.has_value()) return false;
    if (!*enabled) return writeIsEnabled();
    return true;
}

void AtspiBus::setCallTimeout(std::chrono::milliseconds timeout) {
    m_callTimeout = timeout;
    // Only libatspi's own two numbers: it may be set before libatspi is.
    const auto ms = static_cast<gint>(timeout.count());
    atspi_set_timeout(ms, ms);
}

bool AtspiBus::isUnresponsive(AtspiAccessible* app) {
    const auto it = m_unresponsiveUntil.find(busNameOf(app));
    if (it == m_unresponsiveUntil.end()) return false;
    if (std::chrono::steady_clock::now() < it->second) return true;
    m_unresponsiveUntil.erase(it);
    return false;
}

// After a job: an application that let a call time out is skipped for a while, so one
// frozen program costs one timeout, not one per element.
void AtspiBus::noteTimeout(AtspiAccessible* app) {
    if (m_callTimedOut && app) {
        m_unresponsiveUntil[busNameOf(app)] = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        VLOG_DEBUG(lcAtspiClient) << "An application let a call time out; skipped for 3 s: " << busNameOf(app);
    }
}

void AtspiBus::rehomeApp(AtspiAccessible* app) {
    if (app->parent.app && app->parent.app->bus)
        atspi_dbus_connection_setup_with_g_main(app->parent.app->bus, m_context);
}

void AtspiBus::clearError(GError** error) {
    if (*error) {
        const QString message = QString::fromUtf8((*error)->message ? (*error)->message : "");
        if (message.contains(QLatin1String("reply"), Qt::CaseInsensitive) ||
            message.contains(QLatin1String("timeout"), Qt::CaseInsensitive) ||
            message.contains(QLatin1String("timed out"), Qt::CaseInsensitive))
            m_callTimedOut = true;
        g_error_free(*error);
        *error = nullptr;
    }
}

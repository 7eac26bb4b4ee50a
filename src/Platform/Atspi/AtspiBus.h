#pragma once

// The accessibility client's bus: the GLib thread with its own main context and loop that every
// call into libatspi runs on, the jobs posted to it, the session bus's accessibility switch,
// libatspi's set-up and connection, event listener registration, and which applications stopped
// answering. Everything here runs on that thread, except start, stop, post, running and
// isWorkerThread.

#include "Platform/Atspi/AtspiRef.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <thread>

#include <QElapsedTimer>

// The time a single call into another application may take, unless set otherwise.
inline constexpr auto kAtspiCallTimeout = std::chrono::milliseconds(500);

// Loops over an application's list of children look at no more than this many.
inline constexpr int kMaxChildrenScanned = 1000;

class AtspiBus {
public:
    AtspiBus() = default;
    AtspiBus(const AtspiBus&) = delete;
    AtspiBus& operator=(const AtspiBus&) = delete;

    // Starts the thread. `whenReady` runs on it once libatspi is set up; `beforeClosing` when the
    // loop has ended, before the connections close.
    void start(std::function<void()> whenReady, std::function<void()> beforeClosing);
    void stop();
    void post(std::function<void()> job);
    bool running() const { return m_running; }
    bool isWorkerThread() const { return std::this_thread::get_id() == m_thread.get_id(); }
    GMainContext* context() const { return m_context; }

    // Around each job: it starts with no call timed out, and a reply handled inside it may have
    // opened a direct connection to an application on the default context, brought over after.
    void startJob() { m_callTimedOut = false; }
    void finishJob();

    bool trusted();
    // Sets org.a11y.Status.IsEnabled; true when the bus then reports it enabled.
    bool enableAccessibility();

    // A new listener calling `callback` with `data` for the events of `type`; null when libatspi
    // refuses it.
    AtspiEventListener* listen(AtspiEventListenerCB callback, void* data, const char* type);
    // A new listener for each of `types`; kept whichever of them libatspi refuses.
    AtspiEventListener* listenEach(AtspiEventListenerCB callback, void* data, std::span<const char* const> types);
    // Deregisters `listener` from `types` while the bus is still there, and releases it.
    void unlisten(AtspiEventListener*& listener, std::span<const char* const> types);

    bool isUnresponsive(AtspiAccessible* app);
    void noteTimeout(AtspiAccessible* app);
    void rehomeApp(AtspiAccessible* app);

    // Set when a call into an application ran out of time during the current job; a job stops
    // talking to an application that stopped answering.
    bool callTimedOut() const { return m_callTimedOut; }
    void forgetCallTimeout() { m_callTimedOut = false; }
    // The time a single call into another application may take (kAtspiCallTimeout).
    void setCallTimeout(std::chrono::milliseconds timeout);
    // Drops a reported error; one that says the call ran out of time sets callTimedOut.
    void clearError(GError** error);

    // libatspi reports no error for many failed reads (states, child counts); a call that took
    // the whole call timeout is taken as the application not answering.
    class CallTimer {
    public:
        explicit CallTimer(AtspiBus& bus) : m_bus(bus) { m_clock.start(); }
        ~CallTimer() {
            if (m_clock.elapsed() >= m_bus.m_callTimeout.count()) m_bus.m_callTimedOut = true;
        }
        CallTimer(const CallTimer&) = delete;
        CallTimer& operator=(const CallTimer&) = delete;

    private:
        AtspiBus& m_bus;
        QElapsedTimer m_clock;
    };

private:
    void closeOnThread();
    bool ensureSession();
    std::optional<bool> readIsEnabled();
    bool writeIsEnabled();
    DBusMessage* isEnabledCall(const char* method);
    DBusMessage* sendSessionCall(DBusMessage* call);
    bool ensureAtspi();
    // Stops the bus sending libatspi the children-changed events (see the definition).
    void stopChildrenChangedEvents();
    // True while the accessibility bus is connected; the first time it is not, libatspi is given up
    // for the rest of the process, with one log line.
    bool a11yBusConnected();
    void rehomeConnections();

    std::thread m_thread;
    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    std::atomic<bool> m_running{false};
    std::function<void()> m_whenReady;

    bool m_atspiReady = false;
    bool m_atspiFailed = false;
    DBusConnection* m_session = nullptr;
    // libatspi's connection to the accessibility bus, our own reference. Once it is closed (the
    // session ends) libatspi must not be asked for it again: it would try to reconnect through a
    // session bus that is gone too and pass a null connection on, which libdbus aborts on.
    DBusConnection* m_a11yBus = nullptr;
    // Applications (by bus name) that let a call run out of time, and until when they are
    // left alone.
    std::map<QString, std::chrono::steady_clock::time_point> m_unresponsiveUntil;
    bool m_callTimedOut = false;
    std::chrono::milliseconds m_callTimeout = kAtspiCallTimeout;
};

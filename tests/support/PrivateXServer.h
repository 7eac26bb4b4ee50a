#pragma once

#include "support/TestEnvironment.h"

#include <QByteArray>
#include <QProcess>
#include <QString>

#include <chrono>

// An X server of a test's own (Xvfb), for what must not happen to the shared virtual desktop:
// the server going away under a running program, as at logout.
class PrivateXServer {
public:
    PrivateXServer() = default;
    ~PrivateXServer() { stop(); }
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    // False when Xvfb is missing or did not report its display in time.
    bool start(std::chrono::milliseconds timeout = testDeadline(std::chrono::seconds(20)));
    QString display() const { return m_display; }  // ":N"
    qint64 pid() const { return m_process.processId(); }
    // Ends the server at once, as a session ending would.
    void kill();
    void stop() { kill(); }

private:
    QProcess m_process;
    QString m_display;
};

// A session bus of a test's own (dbus-daemon with the session's configuration, so the
// accessibility bus launcher is started on demand), for a session that ends under a running
// program. `display` is the session's display: the accessibility bus launcher publishes its
// address there.
class PrivateSessionBus {
public:
    PrivateSessionBus() = default;
    ~PrivateSessionBus() { kill(); }
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    bool start(const QString& display, std::chrono::milliseconds timeout = testDeadline(std::chrono::seconds(20)));
    QString address() const { return m_address; }
    // Ends the bus at once and what it started (the accessibility bus), as a session ending does.
    void kill();

private:
    QProcess m_process;
    QString m_address;
};

// Points DISPLAY at another server for this scope; what opens a display meanwhile uses it.
class ScopedDisplay {
public:
    explicit ScopedDisplay(const QString& display) : m_saved(qgetenv("DISPLAY")) {
        qputenv("DISPLAY", display.toLocal8Bit());
    }
    ~ScopedDisplay() { qputenv("DISPLAY", m_saved); }
    ScopedDisplay(const ScopedDisplay&) = delete;
    ScopedDisplay& operator=(const ScopedDisplay&) = delete;

private:
    QByteArray m_saved;
};

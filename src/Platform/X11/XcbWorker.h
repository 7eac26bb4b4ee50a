#pragma once

#include "Platform/Linux/PollThread.h"
#include "Platform/X11/XcbOwned.h"

#include <QByteArray>
#include <QString>

#include <xcb/xcb.h>

#include <chrono>
#include <functional>
#include <string>
#include <unordered_map>

// An X connection served by a thread of its own (a PollThread). Subclasses react to events there
// and run requests there through call(), so the main thread never waits on the X server or on
// another application.
class XcbWorker : private AbstractPolledConnection {
public:
    explicit XcbWorker(QString threadName);
    ~XcbWorker() override;
    XcbWorker(const XcbWorker&) = delete;
    XcbWorker& operator=(const XcbWorker&) = delete;

    bool isConnected() const { return m_connection != nullptr; }

    // Runs `fn` on the worker thread and returns its result; runs inline on the worker itself, and
    // inline when no worker runs (callers check isConnected() first).
    template <typename F>
    auto call(F&& fn) -> decltype(fn()) {
        return m_thread.call(std::forward<F>(fn));
    }

protected:
    // Connects to the X display `display` (as DISPLAY names it) and starts the thread; false
    // without one. onConnected() runs first, on the calling thread, before the worker exists.
    bool startWorker(const QByteArray& display);
    // Ends and joins the thread and closes the connection. Subclasses call it in their destructor.
    void stopWorker();

    virtual void onConnected() {}
    virtual void handleEvent(xcb_generic_event_t* event) = 0;

    // Inside a job: reads events, handing the others to handleEvent(), until `match` accepts one
    // (returned) or the deadline passes (none).
    XcbOwned<xcb_generic_event_t> waitForEvent(const std::function<bool(xcb_generic_event_t*)>& match,
                                               std::chrono::steady_clock::time_point deadline);
    // Hands every event already queued to handleEvent().
    void dispatchPending();

    xcb_atom_t atom(const char* name);  // interned once, worker thread (or before start)
    QByteArray atomName(xcb_atom_t atom);
    bool isWorkerThread() const { return m_thread.isPollThread(); }

    xcb_connection_t* m_connection = nullptr;
    xcb_screen_t* m_screen = nullptr;
    int m_screenNumber = 0;
    xcb_window_t m_root = 0;

private:
    void beforeWait(std::vector<pollfd>& fds, PollThread::Clock::time_point& wakeAt) override;
    void afterWait(std::span<const pollfd> fds, bool waited) override;

    PollThread m_thread;
    bool m_watching = false;  // the thread's own: the connection is polled until it breaks
    std::unordered_map<std::string, xcb_atom_t> m_atoms;
    std::unordered_map<xcb_atom_t, QByteArray> m_atomNames;
};

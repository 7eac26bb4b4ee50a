#pragma once

#include <functional>
#include <mutex>

// Process-wide handling of a display connection that broke because its server went away (the X
// server or the compositor, as at logout). Every connection of the program, X11 or Wayland,
// reports here when it finds its display gone; the program hears of it once and ends as it
// chooses. There is one guard in the process, because Xlib's I/O-error handler, which reports
// here, is process-wide and carries no data of its own.
class DisplayConnectionGuard {
public:
    // Which display server went away: the X server or the Wayland compositor.
    enum class Server { X11, Wayland };

    // Sets what runs, once, on whatever thread first notices a display gone. Setting a hook arms
    // it anew. Thread-safe; the hook must be too.
    static void setConnectionLostHook(std::function<void()> hook);

    // Reports `server` gone, noticed at `where`: logs it and runs the hook, once per hook set.
    static void reportConnectionLost(Server server, const char* where);

private:
    static DisplayConnectionGuard& process();

    std::mutex m_mutex;
    std::function<void()> m_hook;
    bool m_reported = false;
};

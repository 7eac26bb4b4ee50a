#pragma once

#include <functional>
#include <mutex>

// Process-wide handling of X errors and of a broken Xlib connection. Xlib's own handlers end the
// whole process from whichever thread met the error; ours log instead and report the lost
// display to DisplayConnectionGuard, so a worker whose connection broke can stop by itself and
// the program decides how to end. Xlib's handlers are process-wide, so these are too.
class XlibErrorHandlers {
public:
    // Installs the program's Xlib error and I/O-error handlers; call before opening an Xlib display
    // (and again after a toolkit that installs its own). Idempotent and thread-safe.
    static void installHandlers();

    // XOpenDisplay of `name` (never DISPLAY's: an empty name opens nothing), with the handlers
    // installed and keepProcessOnIOError set: a server that goes away, also in the middle of the
    // open, leaves the process running. nullptr when the server cannot be reached or went away.
    // Returns an Xlib Display*.
    static void* openDisplay(const char* name);

    // Makes an I/O error on `display` leave the connection dead instead of ending the process.
    // `display` is an Xlib Display*.
    static void keepProcessOnIOError(void* display);

    // For a display whose owner cannot take a dead connection in the middle of its own calls (the
    // toolkit's): an I/O error on it runs `end`, which must end the process; if it returns, the
    // process ends with status 1 without running exit handlers.
    static void endProcessOnIOError(void* display, std::function<void()> end);

    // True once `display`'s connection has broken. From then on only the thread that met the
    // break may call Xlib on it: Xlib keeps the display locked for that thread for good, so a
    // call from any other thread waits forever.
    static bool connectionBroken(void* display);
    // XCloseDisplay, except for a display whose connection broke: that one only gives back its
    // socket, since closing it could wait forever for the thread that met the break.
    static void closeDisplay(void* display);

private:
    static XlibErrorHandlers& process();
    // What Xlib runs when the toolkit's display breaks.
    static void endProcess();

    std::mutex m_mutex;
    std::function<void()> m_endProcess;  // what ends the process when the toolkit's display breaks
};

#include "Platform/X11/XlibErrorHandlers.h"

#include "Foundation/Logger.h"
#include "Platform/Linux/DisplayConnectionGuard.h"
#include "Platform/LogCategories.h"

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <csetjmp>
#include <mutex>
#include <utility>

namespace {

int onXError(Display* display, XErrorEvent* error) {
    // A window that went away between two requests is routine for a program watching others.
    char text[128] = {};
    XGetErrorText(display, error->error_code, text, sizeof text);
    VLOG_WARNING(lcX11) << QStringLiteral("Error %1 (%2), request %3.%4, resource 0x%5")
                               .arg(int(error->error_code))
                               .arg(QString::fromLatin1(text))
                               .arg(int(error->request_code))
                               .arg(int(error->minor_code))
                               .arg(qulonglong(error->resourceid), 0, 16);
    return 0;
}

// Set while this thread is inside XOpenDisplay. A display still being opened is nobody's yet and
// cannot carry our exit handler, so a server going away between its setup and its first replies
// would take Xlib's default: exit() from this thread, running the exit handlers under every other.
thread_local sigjmp_buf* t_openingDisplay = nullptr;
thread_local Display* t_brokenWhileOpening = nullptr;

int onXIOError(Display* display) {
    DisplayConnectionGuard::reportConnectionLost(DisplayConnectionGuard::Server::X11, "Xlib");
    if (sigjmp_buf* opening = std::exchange(t_openingDisplay, nullptr)) {
        // Back out of XOpenDisplay, which then answers as for a server it could not reach. Xlib
        // has unlocked the display before calling here; the frames between (Xlib's, this one)
        // have nothing to destroy.
        t_brokenWhileOpening = display;
        siglongjmp(*opening, 1);
    }
    return 0;
}

// Plain data only in here: the way back from the handler skips the frames in between.
Display* openUnlessTheServerGoes(const char* name) {
    sigjmp_buf back;
    if (sigsetjmp(back, 0) != 0) {
        // Nobody else knows the half-open display: its socket goes back, the rest is left.
        if (Display* broken = std::exchange(t_brokenWhileOpening, nullptr)) ::close(ConnectionNumber(broken));
        return nullptr;
    }
    t_openingDisplay = &back;
    Display* display = XOpenDisplay(name);
    t_openingDisplay = nullptr;
    return display;
}

void keepRunning(Display*, void*) {
    // Returning leaves the display marked dead, and locked for the thread that met the error.
}

}  // namespace

XlibErrorHandlers& XlibErrorHandlers::process() {
    static XlibErrorHandlers handlers;
    return handlers;
}

void XlibErrorHandlers::endProcess() {
    DisplayConnectionGuard::reportConnectionLost(DisplayConnectionGuard::Server::X11, "toolkit");
    std::function<void()> end;
    {
        std::lock_guard lock(process().m_mutex);
        end = process().m_endProcess;
    }
    if (end) end();
    Logger::flush();
    ::_exit(1);
}

void XlibErrorHandlers::installHandlers() {
    std::lock_guard lock(process().m_mutex);
    XSetErrorHandler(onXError);
    XSetIOErrorHandler(onXIOError);
}

void* XlibErrorHandlers::openDisplay(const char* name) {
    // An empty name would make Xlib fall back on DISPLAY.
    if (!name || !*name) return nullptr;
    installHandlers();
    Display* display = openUnlessTheServerGoes(name);
    keepProcessOnIOError(display);
    return display;
}

void XlibErrorHandlers::keepProcessOnIOError(void* display) {
    if (display) XSetIOErrorExitHandler(static_cast<Display*>(display), keepRunning, nullptr);
}

void XlibErrorHandlers::endProcessOnIOError(void* display, std::function<void()> end) {
    if (!display) return;
    {
        std::lock_guard lock(process().m_mutex);
        process().m_endProcess = std::move(end);
    }
    XSetIOErrorExitHandler(
        static_cast<Display*>(display), [](Display*, void*) { endProcess(); }, nullptr);
}

bool XlibErrorHandlers::connectionBroken(void* display) {
    return display && xcb_connection_has_error(XGetXCBConnection(static_cast<Display*>(display))) != 0;
}

void XlibErrorHandlers::closeDisplay(void* display) {
    if (!display) return;
    if (connectionBroken(display))
        ::close(ConnectionNumber(static_cast<Display*>(display)));  // the rest is left to the process's end
    else
        XCloseDisplay(static_cast<Display*>(display));
}

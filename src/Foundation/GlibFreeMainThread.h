#pragma once

// Keeps Qt's main thread off GLib's default main context, for the accessibility client's sake.
//
// libatspi attaches every direct connection it opens to an application to GLib's default context,
// and Qt's GLib event dispatcher runs that context on the main thread. The main thread would then
// serve a connection that the accessibility thread uses and closes (AtspiBus moves each one to its
// own context only after the call that opened it): a race that ends in libdbus's "watch != NULL"
// assertion, a crash or a reader that never answers again. With Qt's own dispatcher nothing runs
// the default context until AtspiBus takes the connection over.
//
// Made before the application object, `applicationMade()` once it exists: the choice is Qt's
// QT_NO_GLIB variable, read as the application starts and not handed on to the programs started
// later (a browser), unless the user had set it.
class GlibFreeMainThread {
public:
    GlibFreeMainThread();
    void applicationMade();

    // Whether the main thread's dispatcher leaves GLib's default context alone.
    static bool inEffect();

private:
    bool m_userSetIt;
};

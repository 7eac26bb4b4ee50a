#pragma once

#include <QByteArray>
#include <QString>

#include <xcb/xcb.h>

#include <atomic>
#include <mutex>
#include <thread>

// The window manager's clipboard keeper, as unkind as GNOME's mutter and Weston's window manager:
// an X client that owns the manager selection `selection` (WM_S0 by default; a clipboard manager's
// CLIPBOARD_MANAGER where a window manager holds that), follows who owns CLIPBOARD (XFixes) and, at
// every new owner, converts TARGETS and then UTF8_STRING at once, whether or not anything is
// pasted. Runs on a thread of its own from start() to destruction.
class ClipboardKeeper {
public:
    explicit ClipboardKeeper(QByteArray display, QByteArray selection = "WM_S0");
    ~ClipboardKeeper();
    ClipboardKeeper(const ClipboardKeeper&) = delete;
    ClipboardKeeper& operator=(const ClipboardKeeper&) = delete;

    // False without the display, or when another client owns the selection.
    bool start();
    // The texts copied so far, and the last one.
    int copies() const { return m_copies; }
    QString lastCopy() const;

private:
    xcb_atom_t atom(const char* name);
    void run();
    void copy(xcb_timestamp_t time);
    // The property the owner wrote for `target`; empty when it refused.
    QByteArray convert(xcb_atom_t target, xcb_timestamp_t time);

    QByteArray m_display, m_selection;
    xcb_connection_t* m_conn = nullptr;
    xcb_window_t m_window = 0;
    uint8_t m_xfixesEvent = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_copies{0};
    mutable std::mutex m_mutex;
    QString m_lastCopy;
    std::thread m_thread;
};

#pragma once

#include "Platform/DesktopBackend.h"
#include "Platform/Wayland/LatestValue.h"
#include "Platform/Wayland/WaylandFrontApp.h"

#include <QString>

#include <memory>
#include <mutex>
#include <optional>

class AtspiFocusTracker;
class ForeignToplevelTracker;
class X11Backend;

// The application in front on a Wayland session, from three sources, best first: the
// accessibility bus's focus events (they name the process), the compositor's list of windows
// (where it offers one; no process), and the X11 window manager through XWayland (X11 windows
// only). Each source's identifier is spelt one way (WaylandAppIdentity::identifier), so one
// application is one identifier whichever source saw it. The source that heard of a change last is
// the one in front (a guess counts from when the word it brings back came); a window from the
// compositor's list takes the process of the focus event that named the same application. The
// handler runs on the main thread.
class WaylandWindowTracker final : public AbstractWindowTracker {
public:
    // `socket`: the compositor's (empty: the default socket). `xwayland`: the session's XWayland,
    // as the back-end holds it; none: no X11 windows to follow. `frontReport`: where the
    // application in front is reported for the back-end's paste (which asks whether it is a
    // terminal); none: nowhere.
    WaylandWindowTracker(QString socket, std::shared_ptr<X11Backend> xwayland,
                         std::shared_ptr<LatestValue<WaylandFrontApp>> frontReport);
    ~WaylandWindowTracker() override;

    bool start(Handler handler) override;
    void stop() override;
    std::optional<ActiveWindowInfo> latest() const override;
    std::optional<ActiveWindowInfo> queryNow() override { return latest(); }

    // Which sources follow the front (for the log and the tests): "accessibility",
    // "compositor", "XWayland".
    QStringList sources() const;

private:
    enum Source { accessibility, compositor, xwayland, sourceCount };
    // `guessed`: the source takes its word before the latest to be true again rather than saw the
    // window take the focus. Any thread.
    void heard(Source source, const std::optional<ActiveWindowInfo>& window, bool guessed = false);

    QString m_socket;
    std::shared_ptr<X11Backend> m_xwayland;
    std::shared_ptr<LatestValue<WaylandFrontApp>> m_frontReport;
    Handler m_handler;
    std::unique_ptr<AtspiFocusTracker> m_atspi;
    std::unique_ptr<ForeignToplevelTracker> m_toplevels;
    std::unique_ptr<AbstractWindowTracker> m_x11;

    mutable std::mutex m_mutex;
    std::optional<ActiveWindowInfo> m_seen[sourceCount];
    uint64_t m_heardAt[sourceCount] = {};
    uint64_t m_earlierAt[sourceCount] = {};  // when the source's word before its latest came
    uint64_t m_counter = 0;
};

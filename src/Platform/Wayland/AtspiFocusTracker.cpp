#include "Platform/Wayland/AtspiFocusTracker.h"

#include "Foundation/MainThread.h"
#include "Platform/Atspi/AtspiClient.h"
#include "Platform/Wayland/WaylandAppIdentity.h"

#include <cerrno>
#include <utility>

#include <signal.h>

AtspiFocusTracker::AtspiFocusTracker(QObject* parent) : QObject(parent) {}

AtspiFocusTracker::~AtspiFocusTracker() { stop(); }

bool AtspiFocusTracker::start(Handler onChange) {
    if (isRunning()) return true;
    m_handler = std::move(onChange);
    m_followerId = AtspiClient::shared().followFocus([this](const AtspiClient::FocusChange& change) {
        if (change.windowClosed)
            windowClosed(change.pid);
        else
            focusChanged(change.pid, change.applicationName, change.windowTitle);
    });
    return isRunning();
}

void AtspiFocusTracker::stop() {
    // Once this returns, the accessibility thread no longer calls into this object.
    if (m_followerId) AtspiClient::shared().stopFollowingFocus(m_followerId);
    m_followerId = 0;
}

std::optional<WaylandFrontApp> AtspiFocusTracker::latest() const {
    std::lock_guard lock(m_mutex);
    return m_latest;
}

void AtspiFocusTracker::focusChanged(qint64 pid, const QString& applicationName, const QString& windowTitle) {
    WaylandFrontApp front = WaylandAppIdentity::forProcess(pid, applicationName);
    front.title = windowTitle;
    {
        std::lock_guard lock(m_mutex);
        if (m_latest == front) return;  // focus moved within the same window
        m_before = std::exchange(m_latest, front);
    }
    report(front, Reason::focused);
}

void AtspiFocusTracker::windowClosed(qint64 pid) {
    WaylandFrontApp front;
    {
        std::lock_guard lock(m_mutex);
        if (!m_latest || qint64(m_latest->pid) != pid || !m_before) return;
        // A process that has ended took its windows with it; its own close says where the focus went.
        if (::kill(pid_t(m_before->pid), 0) != 0 && errno == ESRCH) return;
        front = *m_before;
        m_latest = std::exchange(m_before, std::nullopt);
    }
    report(front, Reason::backAfterClose);
}

void AtspiFocusTracker::report(const WaylandFrontApp& front, Reason reason) {
    runOnMain(this, [this, front, reason] {
        if (m_handler) m_handler(front, reason);
    });
}

#pragma once

#include "Platform/Wayland/PortalRequests.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>

class QDBusMessage;
class QDBusServiceWatcher;

// What a desktop portal client that holds a session shares with the others: its calls (with
// their deadlines), the watch on the portal's name on the bus, the session object with the
// desktop's Closed signal for it, and a generation that outdates the calls of an earlier session.
// The client decides what a portal that leaves or comes back, or a closed session, means for it;
// a session it wants back is made again with a back-off (the first delay, then twice as long each
// time, a few attempts), so a portal that keeps failing is not called in a loop. Main thread only.
class PortalSession : public QObject {
    Q_OBJECT
public:
    struct Deadlines {
        std::chrono::milliseconds reply = std::chrono::seconds(5);
        std::chrono::milliseconds response = std::chrono::seconds(10);
        // A call that may show the user a dialog: the answer takes as long as the user does.
        std::chrono::milliseconds consent = std::chrono::minutes(2);
        // Making a session that went away again: the first attempt's delay (doubled for each
        // next one) and how many attempts there are before the client gives up.
        std::chrono::milliseconds remakeDelay = std::chrono::seconds(1);
        int remakeAttempts = 5;
    };

    ~PortalSession() override;  // closes the session

    void setDeadlines(const Deadlines& deadlines) { m_deadlines = deadlines; }

protected:
    explicit PortalSession(QObject* parent);

    // The deadlines of a call that shows the user nothing.
    PortalRequests::Deadlines quickDeadlines() const { return {m_deadlines.reply, m_deadlines.response}; }
    // Takes `session` (CreateSession's) as this client's and follows the desktop closing it.
    void adoptSession(const QString& session);
    // Forgets the session, closing it at the portal when `closeAtPortal`; nothing without one.
    void forgetSession(bool closeAtPortal);

    // The portal's name changed hands: `oldOwner` left the bus (when not empty) and `newOwner`
    // took the name (when not empty).
    virtual void portalOwnerChanged(const QString& oldOwner, const QString& newOwner) = 0;
    // The desktop closed the session; it is still this client's (forget it without closing it).
    virtual void sessionClosed() = 0;

    // Makes the session again once the back-off's next delay has passed, unless the calls are
    // outdated by then; false when the attempts are spent (the client gives up).
    bool scheduleRemake();
    // The session is there again: a later loss starts the back-off from its first delay.
    void resetRemake() { m_remakeAttempt = 0; }
    // A scheduled attempt is due.
    virtual void remake() {}

    PortalRequests* m_requests;
    Deadlines m_deadlines;
    QString m_session;          // the session object; empty without one
    uint64_t m_generation = 0;  // bumped whenever the calls under way no longer count

private Q_SLOTS:
    void onClosed(const QDBusMessage& message);

private:
    QDBusServiceWatcher* m_watcher;
    int m_remakeAttempt = 0;
};

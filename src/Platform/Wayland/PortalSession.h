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
// The client decides what a portal that leaves or comes back, or a closed session, means for it.
// Main thread only.
class PortalSession : public QObject {
    Q_OBJECT
public:
    struct Deadlines {
        std::chrono::milliseconds reply = std::chrono::seconds(5);
        std::chrono::milliseconds response = std::chrono::seconds(10);
        // A call that may show the user a dialog: the answer takes as long as the user does.
        std::chrono::milliseconds consent = std::chrono::minutes(2);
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

    PortalRequests* m_requests;
    Deadlines m_deadlines;
    QString m_session;          // the session object; empty without one
    uint64_t m_generation = 0;  // bumped whenever the calls under way no longer count

private Q_SLOTS:
    void onClosed(const QDBusMessage& message);

private:
    QDBusServiceWatcher* m_watcher;
};

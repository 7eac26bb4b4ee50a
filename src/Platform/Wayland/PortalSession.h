#pragma once

#include "Platform/Wayland/PortalRequests.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>

class QDBusMessage;
class QDBusServiceWatcher;

// The life of a desktop portal client's session, written once for every client: its calls (with
// their deadlines), the watch on the portal's name on the bus, the session object with the
// desktop's Closed signal for it, and a generation that outdates the calls of an earlier session.
// A session that goes while wanted (the desktop closed it, the portal left the bus) is made again
// with a back-off (the first delay, then twice as long each time, a few attempts), so a portal
// that keeps failing is not called in a loop; after the last attempt the client gives up until
// the portal next appears on the bus, which is always tried again. A client says only how it
// establishes its session, what its states are and what "ready" means. Main thread only.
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

    // How often a kept name the portal refused is asked for again (after the back-off's first
    // delays) before a fresh one is used.
    static constexpr int keptNameRetries = 2;

    // Why a wanted session went away.
    enum class Loss {
        closed,      // the desktop closed it
        portalGone,  // the portal left the bus, and the session with it
    };

    ~PortalSession() override;  // closes the session

    void setDeadlines(const Deadlines& deadlines) { m_deadlines = deadlines; }
    // Whether the session's attempts were spent: nothing is made again until the portal next
    // appears on the bus or the client is started again.
    bool hasGivenUp() const { return m_gaveUp; }

protected:
    // `token`: the session's object name when it should stay the same from one run to the next
    // (a desktop may file its settings under it); empty for a fresh one every time.
    explicit PortalSession(QObject* parent, QString token = {});

    // Starts wanting a session: outdates the calls under way and closes the current session.
    // Returns the generation of the calls that make the new one.
    uint64_t begin();
    // Wants no session any more: outdates the calls under way and closes the session.
    void end();

    // How the client makes its session and gets it ready, setting its own state on the way;
    // true once ready. Called whenever a session is made again (after a loss, or when the portal
    // appears on the bus).
    virtual QCoro::Task<bool> establish(uint64_t generation) = 0;
    // The client's state says so.
    virtual bool isReady() const = 0;
    virtual bool isStarting() const = 0;
    // Making the session again is under way (the client's state: starting).
    virtual void remaking() = 0;
    // The session went away while wanted; it is made again after the back-off.
    virtual void sessionLost(Loss loss, const QString& problem) = 0;
    // The attempts are spent; the client's state says why the last one failed.
    virtual void remakeGivenUp() = 0;
    // What the client reached stands until the user starts it again (the user said no): neither
    // the back-off nor a portal that comes back tries it again.
    virtual bool answerStands() const { return false; }
    // The desktop closed the session: lost when wanted and ready or starting, else forgotten.
    virtual void sessionClosed();

    // The session named by CreateSession, with its outcome. The client's token is tried first;
    // a portal that refuses it (a back-end that still holds the one of a front-end that died) is
    // asked again under it with the back-off, and one that still will not make it, or never
    // answers, under a fresh name. The session is this client's on
    // success, its Closed signal followed. `freshName`: a fresh name only.
    QCoro::Task<Portal::Reply> createSession(QString interface, PortalRequests::Deadlines deadlines,
                                             QVariantMap options = {}, bool freshName = false);
    // Forgets the session, closing it at the portal when `closeAtPortal`; nothing without one.
    void forgetSession(bool closeAtPortal);
    // The session went away while wanted: outdates the calls, reports the loss, then makes it
    // again after the back-off or gives up.
    void lose(Loss loss, const QString& problem);
    // Outdates the calls under way (a session a client no longer counts on).
    void outdate() { ++m_generation; }

    PortalRequests& requests() { return *m_requests; }
    const Deadlines& deadlines() const { return m_deadlines; }
    // The deadlines of a call that shows the user nothing.
    PortalRequests::Deadlines quickDeadlines() const { return {m_deadlines.reply, m_deadlines.response}; }
    const QString& session() const { return m_session; }
    uint64_t generation() const { return m_generation; }
    bool isCurrent(uint64_t generation) const { return generation == m_generation; }
    bool wanted() const { return m_wanted; }
    // A lost session is being made again (or was given up on): a portal missing now is one that
    // left the bus, not one the desktop lacks.
    bool remakingLost() const { return m_remakeAttempt > 0; }
    const QString& token() const { return m_token; }
    // The last CreateSession fell back to a fresh name because the portal would not make the
    // session under the kept one (a back-end that still holds a session of that name).
    bool keptNameRefused() const { return m_keptNameRefused; }
    // The session's own name (the last element of its path); empty without a session.
    QString sessionName() const { return m_session.section(u'/', -1); }

private Q_SLOTS:
    void onClosed(const QDBusMessage& message);

private:
    void ownerChanged(const QString& oldOwner, const QString& newOwner);
    // Makes the session again now; runs to its end by itself and reports through the client.
    void remake();
    QCoro::Task<> remakeSession(uint64_t generation);
    // Makes the session again once the back-off's next delay has passed; gives up when the
    // attempts are spent.
    void scheduleRemake();
    void adoptSession(const QString& session);

    PortalRequests* m_requests;
    QDBusServiceWatcher* m_watcher;
    Deadlines m_deadlines;
    const QString m_token;
    QString m_session;          // the session object; empty without one
    uint64_t m_generation = 0;  // bumped whenever the calls under way no longer count
    bool m_wanted = false;      // started and not stopped
    bool m_gaveUp = false;
    bool m_keptNameRefused = false;
    int m_remakeAttempt = 0;
};

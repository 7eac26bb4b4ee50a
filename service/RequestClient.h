#pragma once

#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>

class QObject;
class QTcpSocket;

// The client of a request whose answer comes later, and whether it is still there to hear it:
// work for a client that hung up is dropped before it starts, and a long recognition stops.
// Copies share one flag, which any thread may read (a recogniser's worker checks it between
// blocks of audio); it is set on the service's thread when the connection goes.
class RequestClient {
public:
    RequestClient() = default;  // a client that stays
    explicit RequestClient(QTcpSocket* socket);

    bool gone() const { return m_gone && m_gone->load(); }
    // The same, asking the connection itself: a hang-up the service has not read yet counts too.
    bool hungUp() const;
    std::shared_ptr<const std::atomic<bool>> goneFlag() const { return m_gone; }
    // Calls `fn` once, on the service's thread, when the client hangs up (while `context` lives).
    void whenGone(QObject* context, std::function<void()> fn) const;

private:
    QPointer<QTcpSocket> m_socket;
    std::shared_ptr<std::atomic<bool>> m_gone;
};

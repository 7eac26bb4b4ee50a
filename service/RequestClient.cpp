#include "RequestClient.h"

#include <QTcpSocket>

#include <poll.h>

RequestClient::RequestClient(QTcpSocket* socket)
    : m_socket(socket),
      m_gone(std::make_shared<std::atomic<bool>>(socket == nullptr)) {
    if (!socket) return;
    const auto flag = m_gone;
    // The server deletes a connection's socket once the client hangs up.
    QObject::connect(socket, &QAbstractSocket::disconnected, socket, [flag] { flag->store(true); });
    QObject::connect(socket, &QObject::destroyed, [flag] { flag->store(true); });
}

bool RequestClient::hungUp() const {
    if (gone() || !m_gone) return gone();
    if (!m_socket) return true;
    pollfd peer{int(m_socket->socketDescriptor()), POLLRDHUP, 0};
    if (peer.fd < 0 || ::poll(&peer, 1, 0) < 0) return false;
    if ((peer.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) == 0) return false;
    m_gone->store(true);
    return true;
}

void RequestClient::whenGone(QObject* context, std::function<void()> fn) const {
    if (!m_gone) return;  // a client that stays
    if (gone() || !m_socket) {
        fn();
        return;
    }
    auto once = std::make_shared<std::function<void()>>(std::move(fn));
    const auto call = [once] {
        if (!*once) return;
        std::exchange(*once, {})();
    };
    QObject::connect(m_socket, &QAbstractSocket::disconnected, context, call);
    QObject::connect(m_socket, &QObject::destroyed, context, call);
}

#include "LingeringClose.h"

#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>

namespace {
constexpr qint64 kDrainBuffer = qint64{64} * 1024;  // read and dropped at a time
}  // namespace

void closeAfterReply(QTcpSocket* socket, const QByteArray& reply, std::chrono::milliseconds silence,
                     std::chrono::milliseconds longest) {
    if (socket->isTransactionStarted()) socket->commitTransaction();
    QObject::disconnect(socket, &QIODevice::readyRead, nullptr, nullptr);
    socket->setReadBufferSize(kDrainBuffer);
    auto* quiet = new QTimer(socket);
    quiet->setSingleShot(true);
    QObject::connect(quiet, &QTimer::timeout, socket, [socket] { socket->abort(); });
    const auto drop = [socket, quiet, silence] {
        quiet->start(silence);  // the peer is still sending, or the drain just began
        socket->skip(socket->bytesAvailable());
    };
    QObject::connect(socket, &QIODevice::readyRead, socket, drop);
    drop();
    const auto endSending = [socket] {
        if (socket->bytesToWrite() == 0 && socket->state() == QAbstractSocket::ConnectedState)
            ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
    };
    QObject::connect(socket, &QIODevice::bytesWritten, socket, endSending);
    if (!reply.isEmpty()) socket->write(reply);
    endSending();
    QTimer::singleShot(longest, socket, [socket] { socket->abort(); });
}

#pragma once

#include <QByteArray>

#include <chrono>

class QTcpSocket;

// Sends `reply` on a connection that then closes, and drops unread whatever the peer still sends
// until it closes, is silent for `silence`, or `longest` passes: closing a socket with data still
// arriving sends a reset, which can reach the peer before the reply.
void closeAfterReply(QTcpSocket* socket, const QByteArray& reply, std::chrono::milliseconds silence,
                     std::chrono::milliseconds longest);

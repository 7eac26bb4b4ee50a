#pragma once

#include <QByteArray>

// Counts the complete replies in what the service writes to a connection, so the guard knows
// when a request has its answer (a reply may come long after its request, from a worker).
class ReplyCounter {
public:
    // The number of final replies (not 1xx but 101) that end in `data`.
    int feed(const char* data, qint64 size);

    int lastStatus() const { return m_lastStatus; }

private:
    void finish(int* finished);

    QByteArray m_line;
    int m_status = -1;
    int m_lastStatus = 0;
    qint64 m_length = 0;
    qint64 m_bodyLeft = 0;
};

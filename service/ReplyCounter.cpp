#include "ReplyCounter.h"

#include <algorithm>

int ReplyCounter::feed(const char* data, qint64 size) {
    int finished = 0;
    qint64 at = 0;
    while (at < size) {
        if (m_bodyLeft > 0) {
            const qint64 n = std::min(size - at, m_bodyLeft);
            at += n;
            m_bodyLeft -= n;
            if (m_bodyLeft == 0) finish(&finished);
            continue;
        }
        const char c = data[at++];
        if (c != '\n') {
            if (m_line.size() < 1024) m_line.append(c);
            continue;
        }
        if (m_line.endsWith('\r')) m_line.chop(1);
        if (m_status < 0) {
            m_status = m_line.mid(9, 3).toInt();
            m_length = 0;
        } else if (m_line.isEmpty()) {
            const bool final = m_status >= 200 || m_status == 101;
            if (final && m_length > 0)
                m_bodyLeft = m_length;
            else if (final)
                finish(&finished);
            if (m_bodyLeft == 0) m_status = -1;
        } else if (m_line.toLower().startsWith("content-length:")) {
            m_length = m_line.mid(15).trimmed().toLongLong();
        }
        m_line.clear();
    }
    return finished;
}

void ReplyCounter::finish(int* finished) {
    ++*finished;
    m_lastStatus = m_status;
    m_status = -1;
}

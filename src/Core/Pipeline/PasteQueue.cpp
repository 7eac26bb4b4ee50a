#include "Core/Pipeline/PasteQueue.h"

#include "Core/Desktop/AbstractTextInserter.h"

PasteQueue::PasteQueue(AbstractTextInserter& inserter, QObject* lifetime)
    : m_inserter(inserter),
      m_lifetime(lifetime) {}

// Only after the pipeline went away (the guard is clear by then), so the waiters end at once.
PasteQueue::~PasteQueue() { m_released.wakeAll(); }

QCoro::Task<PasteOutcome> PasteQueue::paste(QString text) {
    const QPointer<QObject> self(m_lifetime);
    while (m_busy) {
        co_await m_released.wait();
        if (!self) co_return PasteOutcome();
    }
    m_busy = true;
    const PasteOutcome outcome = co_await m_inserter.insertText(text, false);
    if (self) {
        m_busy = false;
        m_released.wakeAll();
    }
    co_return outcome;
}

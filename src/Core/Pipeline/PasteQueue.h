#pragma once

#include "Foundation/PendingValue.h"
#include "Models/PasteOutcome.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

class AbstractTextInserter;

// The pipeline's pastes, one at a time, so the user's clipboard is saved and restored around
// each. Main thread only.
class PasteQueue {
public:
    // `lifetime` stands for the pipeline that owns the queue; a paste that resumes after it
    // went away answers nothing.
    PasteQueue(AbstractTextInserter& inserter, QObject* lifetime);
    // The pastes still waiting for their turn end, answering nothing, instead of staying
    // suspended for good.
    ~PasteQueue();
    PasteQueue(const PasteQueue&) = delete;
    PasteQueue& operator=(const PasteQueue&) = delete;

    // Waits for the paste before it, then pastes `text`.
    QCoro::Task<PasteOutcome> paste(QString text);

private:
    AbstractTextInserter& m_inserter;
    QObject* m_lifetime;
    bool m_busy = false;
    WakeList m_released;
};

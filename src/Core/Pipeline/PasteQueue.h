#pragma once

#include "Foundation/PendingValue.h"
#include "Models/PasteOutcome.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <deque>
#include <functional>

class AbstractTextInserter;

// The pipeline's pastes, one at a time, so the user's clipboard is saved and restored around
// each. It remembers what its pastes put into fields: a dictation's text is fitted to the field
// as the pastes before it left it, not as its context read it (a paste that waited behind another
// would otherwise follow that one's text without its space). Main thread only.
class PasteQueue {
public:
    // Where a paste's text goes, and how it is fitted there.
    struct Target {
        // The application whose field the text goes to; empty when unknown (then no later paste
        // counts this one's text as before its caret).
        QString app;
        // The queue's mark() when the field's text was read: what our pastes put into that
        // application's field after it, the read did not see.
        quint64 readAt = 0;
        // Makes the text anew for a field whose text before the caret ends with `landed` (what our
        // pastes put there since `readAt`), with nothing selected. None: the text goes as it is.
        std::function<QString(const QString& landed)> refit;
    };

    // `lifetime` stands for the pipeline that owns the queue; a paste that resumes after it
    // went away answers nothing.
    PasteQueue(AbstractTextInserter& inserter, QObject* lifetime);
    // The pastes still waiting for their turn end, answering nothing, instead of staying
    // suspended for good.
    ~PasteQueue();
    PasteQueue(const PasteQueue&) = delete;
    PasteQueue& operator=(const PasteQueue&) = delete;

    // A point in the queue's pastes: each one that reaches a field moves it on.
    quint64 mark() const { return m_landedCount; }

    // Waits for the paste before it, then pastes `text`, made anew by the target's refit when our
    // pastes put text into its application's field since its read.
    QCoro::Task<PasteOutcome> paste(QString text, Target target);

private:
    struct Landed {
        quint64 mark = 0;  // the queue's mark once it landed
        QString app;
        QString text;
    };
    // What our pastes put into `app`'s fields after `mark`, in order.
    QString landedSince(quint64 mark, const QString& app) const;

    AbstractTextInserter& m_inserter;
    QObject* m_lifetime;
    bool m_busy = false;
    WakeList m_released;
    quint64 m_landedCount = 0;
    // The latest pastes that landed: a field's fit reads only the end of the text before its
    // caret, and few pastes ever wait behind one another.
    std::deque<Landed> m_landed;
};

#include "Core/Pipeline/PasteQueue.h"

#include "Core/Desktop/AbstractTextInserter.h"
#include "Models/AppIdentifier.h"

namespace {

constexpr std::size_t kLandedKept = 8;

}  // namespace

PasteQueue::PasteQueue(AbstractTextInserter& inserter, QObject* lifetime)
    : m_inserter(inserter),
      m_lifetime(lifetime) {}

// Only after the pipeline went away (the guard is clear by then), so the waiters end at once.
PasteQueue::~PasteQueue() { m_released.wakeAll(); }

QCoro::Task<PasteOutcome> PasteQueue::paste(QString text, Target target) {
    const QPointer<QObject> self(m_lifetime);
    while (m_busy) {
        co_await m_released.wait();
        if (!self) co_return PasteOutcome();
    }
    m_busy = true;
    if (target.refit) {
        const QString landed = landedSince(target.readAt, target.app);
        if (!landed.isEmpty()) text = target.refit(landed);
    }
    const PasteOutcome outcome = co_await m_inserter.insertText(text, false);
    if (self) {
        // Only a text that reached the field stands before the caret there.
        if (outcome.success) {
            m_landed.push_back({++m_landedCount, target.app, text});
            if (m_landed.size() > kLandedKept) m_landed.pop_front();
        }
        m_busy = false;
        m_released.wakeAll();
    }
    co_return outcome;
}

QString PasteQueue::landedSince(quint64 mark, const QString& app) const {
    QString landed;
    for (const Landed& paste : m_landed)
        if (paste.mark > mark && isSameApplication(paste.app, app)) landed += paste.text;
    return landed;
}

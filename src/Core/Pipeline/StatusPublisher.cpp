#include "Core/Pipeline/StatusPublisher.h"

#include "Core/LogCategories.h"
#include "Core/Pipeline/DictationPipeline.h"
#include "Foundation/Clock.h"
#include "Foundation/Logger.h"

#include <QPointer>

#include <algorithm>

namespace {
constexpr auto kNotPasted = "Not pasted: ";
constexpr auto kLongestNotice = std::chrono::seconds(15);
}  // namespace

StatusPublisher::StatusPublisher(QObject* parent) : QObject(parent) {}

void StatusPublisher::setStatus(DictationStatus status) {
    // A paste that begins while another waits for the user's consent waits in the queue behind
    // that dialog: the pill thinks for it too, and the hotkey starts the next dictation meanwhile.
    if (status == DictationStatus::inserting && m_consentPending) {
        showConsentWait();
        return;
    }
    write(status);
}

void StatusPublisher::showConsentWait() {
    VLOG_INFO(lcPipeline) << "Waiting for the desktop's permission to paste";
    // The paste is under way, though its check is not shown.
    if (m_state.paste != PasteProgress::underWay) {
        m_state.paste = PasteProgress::underWay;
        Q_EMIT pasteChanged();
    }
    m_consentEpoch = m_statusEpoch + 1;  // the write below: its listeners see the wait already
    write(DictationStatus::processing);
    Q_EMIT pasteConsentChanged();
}

void StatusPublisher::write(DictationStatus status) {
    ++m_statusEpoch;
    if (m_state.status == status) return;
    m_state.status = status;
    const PasteProgress paste = m_state.paste;
    switch (status) {
    case DictationStatus::inserting: m_state.paste = PasteProgress::underWay; break;
    // A paste's own stages (a consent wait thinks) and its ends keep what became of it.
    case DictationStatus::processing:
    case DictationStatus::idle:
    case DictationStatus::error: break;
    default: m_state.paste = PasteProgress::none;
    }
    Q_EMIT statusChanged(status);
    if (m_state.paste != paste) Q_EMIT pasteChanged();
}

void StatusPublisher::setPasteOutcome(bool landed) {
    if (m_state.paste != PasteProgress::underWay) return;
    m_state.paste = landed ? PasteProgress::landed : PasteProgress::missed;
    Q_EMIT pasteChanged();
}

void StatusPublisher::setPipelineStep(PipelineStep step) {
    if (m_state.pipelineStep == step) return;
    m_state.pipelineStep = step;
    Q_EMIT pipelineStepChanged(step);
}

void StatusPublisher::setStreamingText(const QString& text) {
    if (m_state.streamingText == text) return;
    m_state.streamingText = text;
    Q_EMIT streamingTextChanged();
}

void StatusPublisher::setStreamingPartialText(const std::optional<QString>& text) {
    if (m_state.streamingPartialText == text) return;
    m_state.streamingPartialText = text;
    Q_EMIT streamingPartialTextChanged();
}

void StatusPublisher::setErrorMessage(const std::optional<QString>& message) {
    if (m_state.errorMessage == message) return;
    m_state.errorMessage = message;
    Q_EMIT errorMessageChanged();
}

void StatusPublisher::setPersistentMode(bool on) {
    if (m_state.isPersistentMode == on) return;
    m_state.isPersistentMode = on;
    Q_EMIT persistentModeChanged();
}

void StatusPublisher::setContinuousDictationLatched(bool on) {
    if (m_state.isContinuousDictationLatched == on) return;
    m_state.isContinuousDictationLatched = on;
    Q_EMIT continuousDictationLatchedChanged();
}

void StatusPublisher::setLevel(float volume, std::vector<float> bands) {
    m_state.currentVolume = volume;
    m_state.frequencyBands = std::move(bands);
    Q_EMIT levelChanged();
}

void StatusPublisher::startTimedRevert(DictationStatus shown, std::chrono::milliseconds delay,
                                       std::function<void()> revert) {
    const quint64 epoch = m_statusEpoch;
    QPointer<StatusPublisher> self(this);
    Clock::current().callAfter(delay, [self, epoch, shown, revert = std::move(revert)] {
        if (!self || self->m_statusEpoch != epoch || self->m_state.status != shown) return;
        revert();
    });
}

std::chrono::milliseconds StatusPublisher::noticeTime(const QString& message, std::chrono::milliseconds least) {
    // A second to notice it, then 20 characters a second (an ordinary reading pace), up to the
    // longest notice the pill has room for.
    const auto reading = std::chrono::seconds(1) + message.size() * std::chrono::milliseconds(50);
    return std::max(least, std::min<std::chrono::milliseconds>(reading, kLongestNotice));
}

void StatusPublisher::showNotice(const QString& message, std::chrono::milliseconds delay) {
    // The message first: the pill never shows, or says, the error state without it.
    setErrorMessage(message);
    setStatus(DictationStatus::error);
    startTimedRevert(DictationStatus::error, noticeTime(message, delay), [this] {
        setStatus(DictationStatus::idle);
        setErrorMessage(std::nullopt);
    });
}

void StatusPublisher::showPasteNotice(const QString& notice, std::chrono::milliseconds shownFor) {
    VLOG_WARNING(lcPipeline) << "Not pasted — " << notice;
    showNotice(pasteNoticeMessage(notice), shownFor);
}

QString StatusPublisher::pasteNoticeMessage(const QString& notice) { return QLatin1String(kNotPasted) + notice; }

bool StatusPublisher::isPasteNoticeMessage(const QString& message) {
    return message.startsWith(QLatin1String(kNotPasted));
}

void StatusPublisher::setPasteConsent(PasteConsent consent) {
    if (consent == PasteConsent::asking) {
        m_consentPending = true;
        // Shown for the paste under way; one queued behind a declined dialog keeps showing the
        // wait while it asks again.
        if (m_state.status == DictationStatus::inserting) showConsentWait();
        return;
    }
    m_consentPending = false;
    if (m_consentEpoch == 0) return;
    const bool shown = awaitingPasteConsent();
    // Declined, the wait shown stays until the paste's notice (or, for a paste queued behind it,
    // until that paste asks again or ends).
    if (shown && consent == PasteConsent::declined) return;
    m_consentEpoch = 0;
    if (shown) write(DictationStatus::inserting);
    Q_EMIT pasteConsentChanged();
}

void StatusPublisher::showDashboard(QList<TranscriptionResult> recent, AbstractPipelineHistory::Totals totals) {
    m_state.recentResults = std::move(recent);
    if (m_state.recentResults.size() > DictationPipeline::maxRecentResults)
        m_state.recentResults = m_state.recentResults.mid(0, DictationPipeline::maxRecentResults);
    m_state.totalDictations = totals.dictations;
    m_state.totalWords = totals.words;
    Q_EMIT recentResultsChanged();
    Q_EMIT totalsChanged();
    VLOG_INFO(lcPipeline) << QStringLiteral("Hydrated dashboard — %1 recent, %2 total dictations, %3 total words")
                                 .arg(m_state.recentResults.size())
                                 .arg(m_state.totalDictations)
                                 .arg(m_state.totalWords);
}

void StatusPublisher::setLastResult(const TranscriptionResult& record) {
    m_state.lastResult = record;
    Q_EMIT lastResultChanged();
}

void StatusPublisher::addToDashboard(const TranscriptionResult& record) {
    m_state.recentResults.prepend(record);
    if (m_state.recentResults.size() > DictationPipeline::maxRecentResults) m_state.recentResults.removeLast();
    Q_EMIT recentResultsChanged();
    m_state.totalDictations += 1;
    m_state.totalWords += record.wordCount;
    Q_EMIT totalsChanged();
}

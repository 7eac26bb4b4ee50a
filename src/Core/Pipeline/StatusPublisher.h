#pragma once

#include "Core/Pipeline/PipelineCollaborators.h"
#include "Core/Pipeline/PublishedState.h"
#include "Models/PasteConsent.h"

#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

Q_DECLARE_METATYPE(DictationStatus)
Q_DECLARE_METATYPE(PipelineStep)

// The one writer of the state the views read. Each setter announces its change; the pipeline
// hands this object out (DictationPipeline::publisher()) for the views to connect to. Main thread
// only.
class StatusPublisher : public QObject {
    Q_OBJECT
    Q_PROPERTY(DictationStatus status READ status NOTIFY statusChanged)
    Q_PROPERTY(PipelineStep pipelineStep READ pipelineStep NOTIFY pipelineStepChanged)
    Q_PROPERTY(float currentVolume READ currentVolume NOTIFY levelChanged)
    Q_PROPERTY(QString streamingText READ streamingText NOTIFY streamingTextChanged)
    Q_PROPERTY(qint64 totalDictations READ totalDictations NOTIFY totalsChanged)
    Q_PROPERTY(qint64 totalWords READ totalWords NOTIFY totalsChanged)
    Q_PROPERTY(bool isPersistentMode READ isPersistentMode NOTIFY persistentModeChanged)

public:
    explicit StatusPublisher(QObject* parent = nullptr);

    const PublishedState& state() const { return m_state; }
    DictationStatus status() const { return m_state.status; }
    PipelineStep pipelineStep() const { return m_state.pipelineStep; }
    float currentVolume() const { return m_state.currentVolume; }
    const QString& streamingText() const { return m_state.streamingText; }
    qint64 totalDictations() const { return m_state.totalDictations; }
    qint64 totalWords() const { return m_state.totalWords; }
    bool isPersistentMode() const { return m_state.isPersistentMode; }
    PasteProgress paste() const { return m_state.paste; }
    // Counts status writes, unchanged values too, so a wait can tell whether anyone wrote since.
    quint64 statusEpoch() const { return m_statusEpoch; }

    void setStatus(DictationStatus status);
    void setPipelineStep(PipelineStep step);
    void setStreamingText(const QString& text);
    void setStreamingPartialText(const std::optional<QString>& text);
    void setErrorMessage(const std::optional<QString>& message);
    void setPersistentMode(bool on);
    void setContinuousDictationLatched(bool on);
    void setLevel(float volume, std::vector<float> bands);

    // The dashboard's recent dictations (newest first, at most DictationPipeline::maxRecentResults)
    // and totals, as the history holds them.
    void showDashboard(QList<TranscriptionResult> recent, AbstractPipelineHistory::Totals totals);
    void setLastResult(const TranscriptionResult& record);
    // A finished dictation joins the recent ones and the totals.
    void addToDashboard(const TranscriptionResult& record);

    // Runs `revert` after `delay` (on the process clock) when the status is still `shown` and
    // nothing has written it since, so a revert never ends the display of a later dictation.
    void startTimedRevert(DictationStatus shown, std::chrono::milliseconds delay, std::function<void()> revert);
    // Shows `message` in the error state until it can be read (`delay`, longer for a longer
    // message: noticeTime()), then idle again (unless a newer state came, such as the next
    // dictation).
    void showNotice(const QString& message, std::chrono::milliseconds delay);
    // How long a notice stays: `least`, or the time it takes to read `message` when that is longer.
    static std::chrono::milliseconds noticeTime(const QString& message, std::chrono::milliseconds least);
    // The paste under way (the status `inserting`) reached the field, or did not. Until this is
    // told the pill shows the paste as under way, never as done.
    void setPasteOutcome(bool landed);
    // After a paste that did not reach the field by itself: the pill says it was not pasted and
    // where the text is (pasteNoticeMessage()), and the log says why.
    void showPasteNotice(const QString& notice, std::chrono::milliseconds shownFor);
    // The message a paste notice is shown with: "Not pasted: " and the notice. The dictation
    // itself was kept, so the pill never calls it failed.
    static QString pasteNoticeMessage(const QString& notice);
    static bool isPasteNoticeMessage(const QString& message);
    // While a paste waits for the user to allow its keys (a desktop's consent dialog) the pill
    // shows `processing`, not the check of `inserting`: allowed, it goes back to `inserting`
    // (unless another state was written meanwhile); declined, the paste's end shows why. A paste
    // that begins (`inserting`) while one waits so waits behind it, and is shown so too.
    void setPasteConsent(PasteConsent consent);
    // The status shown is that wait's.
    bool awaitingPasteConsent() const { return m_consentEpoch != 0 && m_consentEpoch == m_statusEpoch; }

Q_SIGNALS:
    void statusChanged(DictationStatus status);
    void pipelineStepChanged(PipelineStep step);
    void levelChanged();
    void streamingTextChanged();
    void streamingPartialTextChanged();
    void lastResultChanged();
    void recentResultsChanged();
    void totalsChanged();
    void errorMessageChanged();
    void persistentModeChanged();
    void continuousDictationLatchedChanged();
    void pasteConsentChanged();
    void pasteChanged();

private:
    void write(DictationStatus status);
    // The pill thinks for a paste that waits for the user's consent.
    void showConsentWait();

    PublishedState m_state;
    quint64 m_statusEpoch = 0;
    quint64 m_consentEpoch = 0;     // the status write that showed the consent wait; 0: none
    bool m_consentPending = false;  // a paste waits for the user's answer, shown or not
};

#include "Core/ASR/PocketSphinxASR.h"

#include "Core/ASR/PocketSphinxDecoding.h"
#include "Core/ASR/SpeechCepstralMean.h"

#include "Core/LogCategories.h"
#include "Foundation/Clock.h"
#include "Foundation/Logger.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <QCoro/QCoroFuture>

#include <condition_variable>

using namespace PocketSphinxDecoding;

// ---------------------------------------------------------------------------------------------
// Streaming

void PocketSphinxASR::startStreaming(PartialResultCallback onPartialResult) {
    if (!m_available) throw ASRError::recognizerUnavailable();
    const QStringList hints = vocabularyHints();
    ++m_uses;
    m_streaming = true;
    m_queue->async([this, hints, callback = std::move(onPartialResult)]() mutable {
        loadDecoder();
        StreamState& stream = *m_stream;
        if (stream.open && m_decoder) m_decoder->mean.endUtterance();  // a stream that was never stopped
        stream.open = false;
        stream.onPartialResult = std::move(callback);
        stream.completedSegments.clear();
        stream.currentSegmentText.clear();
        stream.currentConfidence = 0.5f;
        stream.sessionSamples = 0;
        stream.prints.clear();
        stream.replay.clear();
        stream.cmnCheckAt = samplesIn(kCmnWarmup);
        stream.cmnChecked = false;
        stream.haveLast = false;
        if (!m_decoder) return;  // the model failed to load: chunks are dropped, the stop gives ""
        applyHints(hints);
        stream.open = m_decoder->mean.startUtterance();
    });
    VLOG_INFO(lcPocketSphinxASR)
        << QStringLiteral("Streaming started (auto-rotate every %1s)").arg(toSeconds(m_rotationInterval));
}

void PocketSphinxASR::feedAudioChunk(const std::vector<float>& chunk) {
    if (!m_streaming.load(std::memory_order_relaxed)) return;
    m_queue->async([this, chunk] { processStreamChunk(chunk); });
}

void PocketSphinxASR::processStreamChunk(const std::vector<float>& chunk) {
    StreamState& stream = *m_stream;
    if (!stream.open || !m_decoder) return;
    std::vector<int16_t> pcm;
    toPcm16(chunk.data(), chunk.size(), pcm);
    m_decoder->mean.process(pcm.data(), pcm.size());
    stream.prints.push_back(ChunkPrint{chunk.size(), fnv1a(kFnvBasis, chunk.data(), chunk.size())});
    stream.sessionSamples += chunk.size();
    if (!stream.cmnChecked) {
        stream.replay.insert(stream.replay.end(), pcm.begin(), pcm.end());
        if (stream.replay.size() >= stream.cmnCheckAt) checkStreamCmn(false);
    }

    const QString text = hypothesis(m_decoder->ps);
    if (text != stream.currentSegmentText) {
        stream.currentSegmentText = text;
        if (stream.onPartialResult) {
            QStringList parts = stream.completedSegments;
            parts << stream.currentSegmentText;
            stream.onPartialResult(parts.join(QLatin1Char(' ')));
        }
    }
    // A session with no text yet is never rotated, however long it runs. Past the interval the
    // cut waits for a pause (at most a few seconds), so no word is split across two sessions.
    const std::size_t rotationSamples = samplesIn(m_rotationInterval);
    if (stream.sessionSamples >= rotationSamples && !stream.currentSegmentText.isEmpty() &&
        (!ps_get_in_speech(m_decoder->ps) || stream.sessionSamples >= rotationSamples + samplesIn(kRotationGrace)))
        rotateSession();
}

// The stream's first seconds were heard with the decoder's cepstral mean: a fresh decoder's is the
// model's default, and a settled one is the last voice's. Once they hold words, those words are
// compared with it; a fresh decoder takes its mean from them, and so does one that heard another
// speaker, microphone or level before, and the audio is decoded again with it. This happens once a
// stream, a few seconds into it (or at its end, when it is shorter), so the later speech is decoded
// once only, and only a change costs the decoding again. Noise or silence leave the mean as it
// was; the stream looks again a few seconds later, keeping only the last second of audio without words.
void PocketSphinxASR::checkStreamCmn(bool atEnd) {
    StreamState& stream = *m_stream;
    if (!stream.open || stream.replay.empty()) return;
    SpeechCepstralMean& mean = m_decoder->mean;
    const bool settled = mean.settled();
    const int needed = !settled ? SpeechCepstralMean::kMinSpeechFrames : atEnd ? kCmnFinalCheckFrames : kCmnCheckFrames;
    if (mean.speechFramesSoFar() < needed) {
        if (atEnd) return;
        const std::size_t kept = samplesIn(std::chrono::seconds(1));
        if (hypothesis(m_decoder->ps).trimmed().isEmpty() && stream.replay.size() > kept)
            stream.replay.erase(stream.replay.begin(), stream.replay.end() - std::ptrdiff_t(kept));
        stream.cmnCheckAt = stream.replay.size() + samplesIn(kCmnWarmup);
        return;
    }
    const std::vector<float> heard = settled ? mean.speechMeanSoFar() : std::vector<float>();
    if (settled)
        VLOG_DEBUG(lcPocketSphinxASR) << QStringLiteral("Cepstral mean: the first words lie %1 from it")
                                             .arg(QString::number(mean.distanceFrom(heard), 'f', 1));
    if (settled && !mean.changedFrom(heard)) {
        stream.cmnChecked = true;
        stream.replay.clear();
        stream.replay.shrink_to_fit();
        return;
    }
    QElapsedTimer timer;
    timer.start();
    const double distance = settled ? mean.distanceFrom(heard) : 0;
    mean.endUtterance();
    if (settled) mean.restartFrom(heard);
    stream.open = mean.startUtterance();
    if (stream.open) mean.process(stream.replay.data(), stream.replay.size());
    if (settled)
        VLOG_INFO(lcPocketSphinxASR) << QStringLiteral(
                                            "Another voice, microphone or level (its words %1 from the cepstral mean): "
                                            "mean taken from the words in the first %2s heard; decoded again in %3ms")
                                            .arg(QString::number(distance, 'f', 1))
                                            .arg(QString::number(stream.replay.size() / 16000.0, 'f', 1))
                                            .arg(timer.elapsed());
    else
        VLOG_INFO(lcPocketSphinxASR) << QStringLiteral(
                                            "Cepstral mean taken from the words in the first %1s heard; decoded again "
                                            "in %2ms")
                                            .arg(QString::number(stream.replay.size() / 16000.0, 'f', 1))
                                            .arg(timer.elapsed());
    if (!mean.settled()) {  // the final words were too few after all: the replay is the utterance so far
        stream.cmnCheckAt = stream.replay.size() + samplesIn(kCmnWarmup);
        return;
    }
    stream.cmnChecked = true;
    stream.replay.clear();
    stream.replay.shrink_to_fit();
}

void PocketSphinxASR::rotateSession() {
    StreamState& stream = *m_stream;
    if (!stream.cmnChecked) checkStreamCmn(true);
    m_decoder->mean.endUtterance();
    const QString finalText = hypothesis(m_decoder->ps).trimmed();
    if (!finalText.isEmpty()) {
        stream.completedSegments << finalText;
        VLOG_INFO(lcPocketSphinxASR) << QStringLiteral("Session rotated — captured %1 words (total segments: %2)")
                                            .arg(wordCount(finalText))
                                            .arg(stream.completedSegments.size());
    }
    stream.currentSegmentText.clear();
    stream.sessionSamples = 0;
    stream.replay.clear();  // the next session's audio is its own
    stream.cmnCheckAt = samplesIn(kCmnWarmup);
    stream.open = m_decoder->mean.startUtterance();
}

QCoro::Task<ASRResult> PocketSphinxASR::stopStreaming() {
    QElapsedTimer timer;
    timer.start();
    m_streaming = false;
    // The decoder has heard every chunk already; finishing the utterance is all that is left.
    QFuture<Outcome> future = runOnQueue<Outcome>(*m_queue, [this] { return finishStream(); });
    m_queue->async([this] { saveMean(); });  // after the result is handed back
    Outcome outcome = co_await future;
    scheduleRelease();
    ASRResult result = *outcome.result;
    result.latencyMs = double(timer.nsecsElapsed()) / 1e6;
    VLOG_INFO(lcPocketSphinxASR) << QStringLiteral("Streaming stopped — %1 segment(s), %2 words [%3ms]")
                                        .arg(outcome.segments)
                                        .arg(wordCount(result.text))
                                        .arg(qRound64(result.latencyMs));
    co_return result;
}

PocketSphinxASR::Outcome PocketSphinxASR::finishStream() {
    StreamState& stream = *m_stream;
    if (stream.open && m_decoder) {
        if (!stream.cmnChecked) checkStreamCmn(true);
        m_decoder->mean.endUtterance();
        stream.currentSegmentText = hypothesis(m_decoder->ps);
        stream.currentConfidence = confidenceOf(m_decoder->ps);
        stream.open = false;
    }
    if (!stream.currentSegmentText.trimmed().isEmpty()) stream.completedSegments << stream.currentSegmentText;
    QString text = stream.completedSegments.join(QLatin1Char(' '));
    text.replace(QStringLiteral("  "), QStringLiteral(" "));
    text = text.trimmed();

    Outcome outcome;
    outcome.segments = int(stream.completedSegments.size());
    outcome.result = ASRResult{text, stream.currentConfidence, m_localeIdentifier, 0, false};

    stream.haveLast = !stream.prints.empty();
    stream.lastPrints = std::move(stream.prints);
    stream.prints.clear();
    stream.lastText = text;
    stream.lastConfidence = stream.currentConfidence;
    stream.onPartialResult = nullptr;
    stream.completedSegments.clear();
    stream.currentSegmentText.clear();
    return outcome;
}

std::optional<QString> PocketSphinxASR::finishWithin(std::chrono::milliseconds budget) {
    if (!m_available) return QString();
    m_streaming = false;
    struct Handover {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<QString> text;
    };
    // Shared with the job, which may run after the wait gave up.
    const auto handover = std::make_shared<Handover>();
    m_queue->async([this, handover] {
        const StreamState& stream = *m_stream;
        const QString text = stream.open ? finishStream().result->text : stream.haveLast ? stream.lastText : QString();
        std::lock_guard lock(handover->mutex);
        handover->text = text;
        handover->done.notify_one();
    });
    std::unique_lock lock(handover->mutex);
    handover->done.wait_for(lock, budget, [&] { return handover->text.has_value(); });
    return handover->text;
}

// ---------------------------------------------------------------------------------------------
// Vocabulary hints

void PocketSphinxASR::applyHints(const QStringList& hints) {
    ps_decoder_t* ps = m_decoder->ps;
    std::set<std::string> words;
    static const QRegularExpression separators(QStringLiteral("[^\\w']+"));
    for (const QString& hint : hints) {
        for (const QString& part : hint.toLower().split(separators, Qt::SkipEmptyParts)) {
            const QByteArray word = part.toUtf8();
            char* phones = ps_lookup_word(ps, word.constData());
            if (!phones) continue;  // out of vocabulary: the model cannot say it
            ckd_free(phones);
            words.insert(word.toStdString());
        }
    }
    if (words == m_decoder->hintWords) return;

    // Bias the search towards the hint words: a small unigram model interpolated with the main
    // language model. Every hint word is already in the main vocabulary, so the word-id mapping
    // stays as it is and the search picks up the new scores without being rebuilt.
    ngram_model_t* lmset = languageModelSet(ps);
    if (!lmset) return;
    if (!m_decoder->hintWords.empty())
        if (ngram_model_t* old = ngram_model_set_remove(lmset, "hints", TRUE)) ngram_model_free(old);
    m_decoder->hintWords.clear();
    std::vector<std::string> names;
    for (ngram_model_set_iter_t* it = ngram_model_set_iter(lmset); it; it = ngram_model_set_iter_next(it)) {
        const char* name = nullptr;
        ngram_model_set_iter_model(it, &name);
        if (name) names.emplace_back(name);
    }
    if (names.empty()) return;
    m_decoder->baseModelName = names.front();
    if (words.empty()) {
        ngram_model_set_select(lmset, names.front().c_str());
    } else {
        QTemporaryFile arpa;
        if (!arpa.open()) return;
        const double logp = std::log10(1.0 / double(words.size()));
        QByteArray body = "\\data\\\nngram 1=" + QByteArray::number(qulonglong(words.size()) + 2) +
                          "\n\n\\1-grams:\n-99 <s>\n-99 </s>\n";
        for (const std::string& w : words) body += QByteArray::number(logp, 'f', 4) + ' ' + w.c_str() + '\n';
        body += "\n\\end\\\n";
        arpa.write(body);
        arpa.flush();
        ngram_model_t* hintModel = ngram_model_read(ps_get_config(ps), arpa.fileName().toLocal8Bit().constData(),
                                                    NGRAM_ARPA, ps_get_logmath(ps));
        if (!hintModel) return;
        ngram_model_set_add(lmset, hintModel, "hints", 1.0f, TRUE);
        const char* interpNames[2] = {names.front().c_str(), "hints"};
        const float32 weights[2] = {1.0f - kHintWeight, kHintWeight};
        ngram_model_set_interp(lmset, interpNames, weights);
        m_decoder->hintWords = words;
    }
    VLOG_INFO(lcPocketSphinxASR)
        << QStringLiteral("Vocabulary hints: %1 word(s) in the decoder's vocabulary").arg(words.size());
}

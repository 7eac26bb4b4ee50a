#include "Core/ASR/PocketSphinxASR.h"

#include "Core/ASR/PocketSphinxDecoding.h"
#include "Core/ASR/SpeechCepstralMean.h"

#include "Core/LogCategories.h"
#include "Foundation/Clock.h"
#include "Foundation/Logger.h"
#include "Foundation/PrivateFiles.h"
#include "Foundation/SerialQueue.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QPromise>
#include <QSaveFile>
#include <QStandardPaths>

#include <QCoro/QCoroFuture>

#include <pocketsphinx.h>
#include <sphinxbase/err.h>
#include <sphinxbase/ngram_model.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>

#include <malloc.h>

using namespace PocketSphinxDecoding;

namespace {

// The pronouncing dictionary has about 135k words; the search only ever holds the ~79k the
// language model knows, but the decoder parses and indexes all of them. A dictionary of the model's
// words alone loads in about half the time and keeps some 13 MB less. It is made once, from the
// two model files, and kept in the cache folder under a name that changes with them; when the
// cache cannot be written, the full dictionary serves.
QString lmWordsDictionary(const QString& dictPath, const QString& lmPath) {
    const QFileInfo dict(dictPath), lm(lmPath);
    const QByteArray key = (dict.canonicalFilePath() + QString::number(dict.size()) +
                            QString::number(dict.lastModified().toMSecsSinceEpoch()) + lm.canonicalFilePath() +
                            QString::number(lm.size()) + QString::number(lm.lastModified().toMSecsSinceEpoch()))
                               .toUtf8();
    const QString cacheDir =
        QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/Vantrose");
    QString cached = cacheDir + QStringLiteral("/lm-words-") +
                     QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex().left(16)) +
                     QStringLiteral(".dict");
    if (QFileInfo(cached).size() > 0) return cached;

    QFile source(dictPath);
    if (!QDir().mkpath(cacheDir) || !source.open(QIODevice::ReadOnly)) return dictPath;
    logmath_t* lmath = logmath_init(1.0001, 0, 0);
    ngram_model_t* model =
        lmath ? ngram_model_read(nullptr, lm.filePath().toLocal8Bit().constData(), NGRAM_AUTO, lmath) : nullptr;
    if (!model) {
        if (lmath) logmath_free(lmath);
        return dictPath;
    }
    const int32 unknown = ngram_unknown_wid(model);
    QSaveFile out(cached);
    int kept = 0;
    if (out.open(QIODevice::WriteOnly)) {
        while (!source.atEnd()) {
            const QByteArray line = source.readLine();
            // "word" or "word(2)" for an alternative pronunciation, then the phones.
            QByteArray word = line.left(line.indexOf(' '));
            if (const qsizetype variant = word.indexOf('('); variant > 0) word.truncate(variant);
            if (!word.isEmpty() && ngram_wid(model, word.constData()) != unknown) {
                out.write(line);
                ++kept;
            }
        }
    }
    ngram_model_free(model);
    logmath_free(lmath);
    if (kept == 0 || !out.commit()) return dictPath;
    VLOG_INFO(lcPocketSphinxASR) << QStringLiteral("Dictionary of the language model's words: %1 entries").arg(kept);
    return cached;
}

// The kept cepstral mean: a first line naming the format, then the values on one line.
constexpr QByteArrayView kMeanFileFormat = "vantrose-cepstral-mean 1";

std::vector<float> readMeanFile(const QString& path) {
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) return {};
    const QList<QByteArray> lines = file.read(4096).split('\n');
    if (lines.size() < 2 || lines.at(0).trimmed() != kMeanFileFormat) return {};
    std::vector<float> mean;
    for (const QByteArray& value : lines.at(1).simplified().split(' ')) {
        bool ok = false;
        const float v = value.toFloat(&ok);
        if (!ok || !std::isfinite(v) || std::abs(v) > 1000.0f) return {};  // not a mean this model makes
        mean.push_back(v);
    }
    return mean;
}

bool writeMeanFile(const QString& path, const std::vector<float>& mean) {
    if (!PrivateFiles::makeFolder(QFileInfo(path).absolutePath())) return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);  // the user's alone, whatever the mask
    QByteArray body = kMeanFileFormat.toByteArray() + '\n';
    for (std::size_t k = 0; k < mean.size(); ++k) body += (k ? " " : "") + QByteArray::number(mean[k], 'g', 9);
    file.write(body + '\n');
    return file.commit();
}

bool modelPresent(const QString& dir) {
    return QFile::exists(dir + "/en-us/mdef") && QFile::exists(dir + "/en-us.lm.bin") &&
           QFile::exists(dir + "/cmudict-en-us.dict");
}

}  // namespace

// ---------------------------------------------------------------------------------------------

PocketSphinxASR::PocketSphinxASR(const QLocale& locale, const QString& modelDir)
    : PocketSphinxASR(locale, std::nullopt, modelDir, 0) {}

PocketSphinxASR::PocketSphinxASR(const QLocale& locale, OnDemand onDemand, const QString& modelDir)
    : PocketSphinxASR(locale, std::optional<OnDemand>(onDemand), modelDir, 0) {}

PocketSphinxASR::PocketSphinxASR(const QLocale& locale, std::optional<OnDemand> onDemand, const QString& modelDir, int)
    : m_available(locale.language() == QLocale::English && modelPresent(modelDir)),
      m_localeIdentifier(locale.name().replace(QLatin1Char('_'), QLatin1Char('-'))),
      m_modelDir(modelDir),
      m_onDemand(onDemand),
      m_stream(std::make_unique<StreamState>()),
      m_queue(std::make_unique<SerialQueue>(QStringLiteral("com.vantrose.pocketsphinx"))) {
    if (!m_available) {
        VLOG_WARNING(lcPocketSphinxASR)
            << QStringLiteral("No speech model for locale %1; the recognizer is unavailable").arg(m_localeIdentifier);
        return;
    }
    // Loading takes about half a second: never on the caller's thread.
    if (!m_onDemand) m_queue->async([this] { loadDecoder(); });
}

void PocketSphinxASR::loadDecoder() {
    if (m_decoder || m_loadFailed) return;
    QElapsedTimer timer;
    timer.start();
    const QByteArray hmm = (m_modelDir + "/en-us").toLocal8Bit();
    const QByteArray lm = (m_modelDir + "/en-us.lm.bin").toLocal8Bit();
    // The library's log file is process-wide and each "-logfn" closes the previous one, so
    // decoders loading on several threads would close one handle twice: its log is switched
    // off once instead, and loading is serialised.
    static std::once_flag quietLibrary;
    std::call_once(quietLibrary, [] { err_set_logfp(nullptr); });
    std::lock_guard loadingLock(decoderLoading());
    const QByteArray dict =
        lmWordsDictionary(m_modelDir + "/cmudict-en-us.dict", m_modelDir + "/en-us.lm.bin").toLocal8Bit();
    // No second (flat-lexicon) pass: it decodes the whole utterance again at its end, which
    // would put seconds between key-up and text; the lattice best path keeps the accuracy.
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm", lm.constData(), "-dict",
                                   dict.constData(), "-fwdflat", "no", "-bestpath", "yes", nullptr);
    ps_decoder_t* ps = config ? ps_init(config) : nullptr;
    if (config) cmd_ln_free_r(config);  // the decoder keeps its own reference
    if (!ps) {
        m_loadFailed = true;
        VLOG_WARNING(lcPocketSphinxASR) << QStringLiteral("Failed to load the speech model from %1").arg(m_modelDir);
        return;
    }
    m_decoder = std::make_unique<Decoder>(ps);
    if (m_savedCmn.empty() && !m_meanFile.isEmpty()) {
        m_savedCmn = m_meanInFile = readMeanFile(m_meanFile);
        if (!m_savedCmn.empty())
            VLOG_INFO(lcPocketSphinxASR) << QStringLiteral("Starting from the cepstral mean kept from an earlier run");
    }
    m_decoder->mean.seed(m_savedCmn);  // a released decoder's mean, if any (seed takes only a whole one)
    VLOG_INFO(lcPocketSphinxASR) << QStringLiteral("Decoder loaded in %1ms").arg(timer.elapsed());
}

void PocketSphinxASR::prepare() {
    if (m_available) m_queue->async([this] { loadDecoder(); });
}

void PocketSphinxASR::keepMeanIn(const QString& path) {
    m_queue->async([this, path] { m_meanFile = path; });
}

// Worker queue: the decoder's mean, when it was learnt from speech and is not what the file holds.
void PocketSphinxASR::saveMean() {
    if (m_meanFile.isEmpty() || !m_decoder || !m_decoder->mean.settled()) return;
    const std::vector<float> mean = m_decoder->mean.mean();
    if (mean == m_meanInFile) return;
    if (!writeMeanFile(m_meanFile, mean)) {
        VLOG_WARNING(lcPocketSphinxASR) << QStringLiteral("Could not keep the cepstral mean in %1").arg(m_meanFile);
        m_meanFile.clear();  // said once; the mean still serves this run
        return;
    }
    m_meanInFile = mean;
}

void PocketSphinxASR::scheduleRelease() {
    if (!m_onDemand || !m_available || !m_onDemand->releaseAfter) return;
    const uint64_t use = m_uses.load();
    Clock::current().callAfter(*m_onDemand->releaseAfter, [this, alive = std::weak_ptr<int>(m_lifetime), use] {
        if (alive.expired() || m_uses.load() != use) return;
        m_queue->async([this, use] { releaseIfUnused(use); });
    });
}

void PocketSphinxASR::releaseIfUnused(uint64_t use) {
    // A stream or batch begun since the check was scheduled keeps the decoder for its own check.
    if (m_uses.load() != use || m_stream->open || m_streaming.load() || (!m_decoder && !m_batchDecoder)) return;
    if (m_decoder && m_decoder->mean.settled()) m_savedCmn = m_decoder->mean.mean();
    m_batchDecoder.reset();
    m_decoder.reset();
    // The model's arrays were freed into this thread's malloc arena: hand the pages back.
    malloc_trim(0);
    VLOG_INFO(lcPocketSphinxASR)
        << QStringLiteral("Decoder released after %1s unused").arg(toSeconds(*m_onDemand->releaseAfter));
}

int PocketSphinxASR::loadedDecoders() {
    int count = 0;
    m_queue->sync([&] { count = (m_decoder ? 1 : 0) + (m_batchDecoder ? 1 : 0); });
    return count;
}

PocketSphinxASR::~PocketSphinxASR() {
    m_queue.reset();  // runs what is queued, then joins; the decoders go after
}

bool PocketSphinxASR::waitUntilIdle() {
    if (!m_available) return false;
    // A barrier job; std::mutex and std::condition_variable keep the hand-over visible to
    // ThreadSanitizer.
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    bool loaded = false;
    m_queue->async([&] {
        std::lock_guard lock(mutex);
        loaded = m_decoder != nullptr;
        done = true;
        cv.notify_one();
    });
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return done; });
    return loaded;
}

void PocketSphinxASR::setVocabularyHints(const QStringList& hints) {
    std::lock_guard lock(m_hintsMutex);
    m_vocabularyHints = hints;
}

QStringList PocketSphinxASR::vocabularyHints() const {
    std::lock_guard lock(m_hintsMutex);
    return m_vocabularyHints;
}

// ---------------------------------------------------------------------------------------------
// Batch

QCoro::Task<ASRResult> PocketSphinxASR::transcribe(std::vector<float> samples) {
    QElapsedTimer timer;
    timer.start();
    if (!m_available) throw ASRError::recognizerUnavailable();
    ++m_uses;
    const std::chrono::milliseconds deadline =
        batchDeadline(samples.size(), m_batchDeadlineBase, m_batchDeadlinePerAudioSecond);
    QFuture<Outcome> future = runOnQueue<Outcome>(
        *m_queue, [this, deadline, stop = std::exchange(m_batchStop, {}), samples = std::move(samples)]() mutable {
            m_runningBatchStop = std::move(stop);
            Outcome outcome = decodeBatch(samples, deadline);
            m_runningBatchStop.reset();
            return outcome;
        });
    m_queue->async([this] { saveMean(); });  // after the result is handed back
    Outcome outcome = co_await future;
    scheduleRelease();
    if (outcome.error) throw *outcome.error;
    ASRResult result = *outcome.result;
    result.latencyMs = double(timer.nsecsElapsed()) / 1e6;
    co_return result;
}

PocketSphinxASR::Decoder* PocketSphinxASR::decoderForBatch() {
    loadDecoder();
    if (!m_decoder) return nullptr;
    if (!m_stream->open) return m_decoder.get();
    // A batch while a stream is open needs a decoder of its own; built once, on first need.
    if (!m_batchDecoder) {
        ps_decoder_t* ps = nullptr;
        {
            std::lock_guard loadingLock(decoderLoading());
            ps = ps_init(ps_get_config(m_decoder->ps));
        }
        if (!ps) return nullptr;
        m_batchDecoder = std::make_unique<Decoder>(ps);
    }
    // The stream's decoder knows the microphone's level better than a new one.
    if (m_decoder->mean.settled() && !m_batchDecoder->mean.settled()) m_batchDecoder->mean.seed(m_decoder->mean.mean());
    return m_batchDecoder.get();
}

std::chrono::milliseconds PocketSphinxASR::batchDeadline(std::size_t sampleCount, std::chrono::milliseconds base,
                                                         double perAudioSecond) {
    const double audioMs = double(sampleCount) * 1000.0 / 16000.0;
    return base + std::chrono::milliseconds(static_cast<int64_t>(audioMs * perAudioSecond));
}

PocketSphinxASR::Outcome PocketSphinxASR::decodeBatch(const std::vector<float>& samples,
                                                      std::chrono::milliseconds deadline) {
    QElapsedTimer timer;
    timer.start();
    if (std::optional<Outcome> live = fromLastStream(samples, deadline)) return *live;
    Outcome outcome = decodeWhole(samples.data(), samples.size(), deadline);
    VLOG_INFO(lcPocketSphinxASR) << QStringLiteral("Batch recognition of %1s of audio took %2ms")
                                        .arg(QString::number(samples.size() / 16000.0, 'f', 1))
                                        .arg(timer.elapsed());
    return outcome;
}

// The recording holds the audio the last stream heard, as one run of its chunks: the stream's
// result stands for that run, and only the audio before and after it is decoded, each part as an
// utterance of its own. None when the stream heard something else.
std::optional<PocketSphinxASR::Outcome> PocketSphinxASR::fromLastStream(const std::vector<float>& samples,
                                                                        std::chrono::milliseconds deadline) {
    const StreamState& stream = *m_stream;
    if (!stream.haveLast || stream.open || stream.lastPrints.empty()) return std::nullopt;
    const std::vector<ChunkPrint>& prints = stream.lastPrints;
    std::size_t heard = 0;
    for (const ChunkPrint& print : prints) heard += print.size;
    if (heard > samples.size()) return std::nullopt;
    // The recording is made of chunks of one size, so the run starts at a multiple of it.
    const std::size_t step = prints.front().size;
    std::optional<std::size_t> begin;
    for (std::size_t at = 0; at + heard <= samples.size() && !begin; at += step) {
        std::size_t offset = at;
        bool same = true;
        for (const ChunkPrint& print : prints) {
            if (fnv1a(kFnvBasis, samples.data() + offset, print.size) != print.hash) {
                same = false;
                break;
            }
            offset += print.size;
        }
        if (same) begin = at;
    }
    if (!begin) return std::nullopt;

    const std::size_t end = *begin + heard;
    QStringList parts;
    int segments = 0;
    bool partial = false;  // a part the stream missed that ran out of time is marked, as a batch is
    const auto decodeMissed = [&](std::size_t from, std::size_t to) {
        if (from >= to) return;
        const Outcome missed = decodeWhole(samples.data() + from, to - from, deadline);
        if (missed.result && !missed.result->text.trimmed().isEmpty()) {
            parts << missed.result->text;
            segments += missed.segments;
        }
        partial = partial || missed.partial;
    };
    decodeMissed(0, *begin);
    if (!stream.lastText.trimmed().isEmpty()) parts << stream.lastText;
    decodeMissed(end, samples.size());
    if (heard == samples.size())
        VLOG_INFO(lcPocketSphinxASR) << QStringLiteral(
                                            "The live stream heard all %1s of the recording; "
                                            "its result stands")
                                            .arg(QString::number(heard / 16000.0, 'f', 1));
    else
        VLOG_INFO(lcPocketSphinxASR) << QStringLiteral(
                                            "The live stream heard %1s of the %2s recording; "
                                            "decoded the %3s it missed")
                                            .arg(QString::number(heard / 16000.0, 'f', 1),
                                                 QString::number(samples.size() / 16000.0, 'f', 1),
                                                 QString::number((samples.size() - heard) / 16000.0, 'f', 1));
    Outcome outcome;
    const QString text = parts.join(QLatin1Char(' '));
    outcome.partial = partial;
    if (text.trimmed().isEmpty())
        outcome.error = partial ? ranOutOfTime() : ASRError::noSpeechDetected();
    else
        outcome.result = ASRResult{text, stream.lastConfidence, m_localeIdentifier, 0, false, partial};
    outcome.segments = segments + 1;
    return outcome;
}

PocketSphinxASR::Outcome PocketSphinxASR::decodeWhole(const float* samples, std::size_t count,
                                                      std::chrono::milliseconds deadline) {
    Outcome outcome;
    Decoder* decoder = decoderForBatch();
    if (!decoder) {
        outcome.error = ASRError::recognizerUnavailable();
        return outcome;
    }
    ps_decoder_t* ps = decoder->ps;
    decoder->setHintsActive(false);
    const auto stopAt = std::chrono::steady_clock::now() + deadline;
    // A long recording is decoded as utterances of about the streams' rotation length, each cut
    // at a pause, as a stream is: the search stays small, so the decoder keeps its pace.
    const std::size_t utteranceSamples = samplesIn(m_rotationInterval);
    const std::size_t graceSamples = samplesIn(kRotationGrace);
    constexpr std::size_t kBlock = 4000;  // a quarter second between checks of the deadline and the pauses
    QStringList segments;
    double confidenceSum = 0;
    int confidenceCount = 0;
    auto endUtterance = [&] {
        decoder->mean.endUtterance();
        const QString text = hypothesis(ps).trimmed();
        if (text.isEmpty()) return;
        segments << text;
        confidenceSum += confidenceOf(ps);
        ++confidenceCount;
    };
    // The words of the first seconds are compared with the decoder's cepstral mean (see
    // checkStreamCmn): a fresh decoder, or one that heard another voice, microphone or level
    // before, takes its mean from them and decodes the audio again from its start.
    SpeechCepstralMean& mean = decoder->mean;
    std::size_t checkAt = std::min(count, samplesIn(kCmnWarmup));
    bool checked = count == 0;
    const auto restartsForTheVoice = [&](std::size_t heard) {
        if (!mean.settled()) {
            mean.endUtterance();  // its words make the mean (none there: the words of the whole set it after)
            return true;
        }
        const int needed = heard >= count ? kCmnFinalCheckFrames : kCmnCheckFrames;
        if (mean.speechFramesSoFar() < needed) {
            if (heard >= count) return false;
            checkAt = std::min(count, heard + samplesIn(kCmnWarmup));  // mostly silence so far: look later
            checked = false;
            return false;
        }
        const std::vector<float> heardMean = mean.speechMeanSoFar();
        if (!mean.changedFrom(heardMean)) return false;
        VLOG_INFO(lcPocketSphinxASR) << QStringLiteral(
                                            "Another voice, microphone or level (its words %1 from the cepstral mean): "
                                            "mean taken from the words in the first %2s of the batch")
                                            .arg(QString::number(mean.distanceFrom(heardMean), 'f', 1))
                                            .arg(QString::number(heard / 16000.0, 'f', 1));
        mean.endUtterance();
        mean.restartFrom(heardMean);
        return true;
    };
    std::vector<int16_t> pcm;
    std::size_t offset = 0;
    std::size_t inUtterance = 0;
    mean.startUtterance();
    bool stopped = false;
    while (offset < count) {
        if (std::chrono::steady_clock::now() > stopAt) break;
        if (m_runningBatchStop && m_runningBatchStop->load()) {
            stopped = true;
            break;
        }
        std::size_t n = std::min(kBlock, count - offset);
        if (!checked) n = std::min(n, checkAt - offset);
        toPcm16(samples + offset, n, pcm);
        mean.process(pcm.data(), pcm.size());
        offset += n;
        inUtterance += n;
        if (!checked && offset >= checkAt) {
            checked = true;
            if (restartsForTheVoice(offset)) {
                mean.startUtterance();
                offset = 0;
                inUtterance = 0;
                continue;
            }
        }
        if (offset < count && inUtterance >= utteranceSamples &&
            (!ps_get_in_speech(ps) || inUtterance >= utteranceSamples + graceSamples)) {
            endUtterance();
            mean.startUtterance();
            inUtterance = 0;
        }
    }
    endUtterance();
    decoder->setHintsActive(true);
    const bool partial = offset < count;
    if (stopped)
        VLOG_INFO(lcPocketSphinxASR) << QStringLiteral(
                                            "Batch recognition stopped after %1s of %2s of audio: nobody waits for it")
                                            .arg(QString::number(offset / 16000.0, 'f', 1),
                                                 QString::number(count / 16000.0, 'f', 1));
    else if (partial)
        VLOG_WARNING(lcPocketSphinxASR) << QStringLiteral(
                                               "Batch recognition hit its %1s deadline after %2s of %3s of audio; "
                                               "the text covers only that part")
                                               .arg(QString::number(deadline.count() / 1000.0, 'f', 1),
                                                    QString::number(offset / 16000.0, 'f', 1),
                                                    QString::number(count / 16000.0, 'f', 1));
    const QString text = segments.join(QLatin1Char(' '));
    outcome.partial = partial;
    if (text.isEmpty()) {
        outcome.error = partial ? ranOutOfTime() : ASRError::noSpeechDetected();
        return outcome;
    }
    const float confidence = confidenceCount ? float(confidenceSum / confidenceCount) : 0.5f;
    outcome.result = ASRResult{text, confidence, m_localeIdentifier, 0, false, partial};
    outcome.segments = int(segments.size());
    return outcome;
}

#pragma once

// What the two files of PocketSphinxASR share: PocketSphinxASR.cpp (loading, residency, the kept
// mean and batches) and PocketSphinxStreaming.cpp (streams and vocabulary hints). No other file
// includes it.

#include "Core/ASR/PocketSphinxASR.h"
#include "Core/ASR/SpeechCepstralMean.h"

#include "Foundation/SerialQueue.h"

#include <QFuture>
#include <QPromise>
#include <QString>
#include <QStringList>

#include <pocketsphinx.h>
#include <sphinxbase/ngram_model.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct PocketSphinxASR::Outcome {
    std::optional<ASRResult> result;
    std::optional<ASRError> error;
    int segments = 0;
    bool partial = false;  // the deadline cut the decoding short
};

namespace PocketSphinxDecoding {

// The language model set of the decoder's n-gram search (its only search). Found through the
// search iterator, which is freed here: ps_get_search() leaves the iterator it walks with behind
// on every call.
inline ngram_model_t* languageModelSet(ps_decoder_t* ps) {
    for (ps_search_iter_t* it = ps_search_iter(ps); it; it = ps_search_iter_next(it)) {
        if (ngram_model_t* lmset = ps_get_lm(ps, ps_search_iter_val(it))) {
            ps_search_iter_free(it);
            return lmset;
        }
    }
    return nullptr;  // the iterator frees itself at its end
}

}  // namespace PocketSphinxDecoding

struct PocketSphinxASR::Decoder {
    explicit Decoder(ps_decoder_t* decoder) : ps(decoder), mean(decoder) {}
    ps_decoder_t* ps = nullptr;
    SpeechCepstralMean mean;          // every utterance is started, fed and ended through it
    std::set<std::string> hintWords;  // the hint words the current search is biased towards
    std::string baseModelName;        // the main language model inside the decoder's model set

    // Batch recognition runs on the main language model alone.
    void setHintsActive(bool active) {
        if (hintWords.empty() || !ps) return;
        ngram_model_t* lmset = PocketSphinxDecoding::languageModelSet(ps);
        if (!lmset) return;
        if (active)
            ngram_model_set_interp(lmset, nullptr, nullptr);
        else
            ngram_model_set_select(lmset, baseModelName.c_str());
    }
    ~Decoder() {
        if (ps) ps_free(ps);
    }
};

struct PocketSphinxASR::ChunkPrint {
    std::size_t size = 0;
    uint64_t hash = 0;
    bool operator==(const ChunkPrint&) const = default;
};

struct PocketSphinxASR::StreamState {
    bool open = false;  // an utterance is being decoded
    PartialResultCallback onPartialResult;
    QStringList completedSegments;
    QString currentSegmentText;
    float currentConfidence = 0.5f;
    std::size_t sessionSamples = 0;
    // A fingerprint of every chunk this stream heard, in order, so a batch call over a recording
    // that holds the same audio takes the stream's result and decodes only what it missed.
    std::vector<ChunkPrint> prints;
    // Until the stream's first words have been compared with the decoder's cepstral mean: the
    // stream's audio so far, to decode again when the mean is taken from those words, and how
    // much of it there is at the next look.
    std::vector<int16_t> replay;
    std::size_t cmnCheckAt = 0;
    bool cmnChecked = false;
    // The last finished stream.
    bool haveLast = false;
    std::vector<ChunkPrint> lastPrints;
    QString lastText;
    float lastConfidence = 0.5f;
};

namespace PocketSphinxDecoding {

inline std::mutex& decoderLoading() {
    static std::mutex loading;
    return loading;
}

// Share of the hint model in the interpolated language model.
inline constexpr float kHintWeight = 0.05f;
// How long a due rotation may wait for a pause in the speech.
inline constexpr auto kRotationGrace = std::chrono::seconds(5);

// The 16 kHz samples that `duration` of audio holds.
inline std::size_t samplesIn(std::chrono::milliseconds duration) {
    return static_cast<std::size_t>(std::max<std::int64_t>(duration.count(), 0)) * 16;
}

// The audio heard before its words are compared with the decoder's cepstral mean (and, for a
// fresh decoder or another voice, make the mean and are decoded again).
inline constexpr auto kCmnWarmup = std::chrono::seconds(3);
// Frames of words a settled mean is compared with: a second of them while more audio comes, half
// a second at the end of a shorter utterance. Fewer say too little about the voice.
inline constexpr int kCmnCheckFrames = 100;
inline constexpr int kCmnFinalCheckFrames = 50;

inline constexpr uint64_t kFnvBasis = 1469598103934665603ull;

inline uint64_t fnv1a(uint64_t hash, const float* samples, std::size_t count) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(samples);
    for (std::size_t i = 0; i < count * sizeof(float); ++i) {
        hash ^= bytes[i];
        hash *= 1099511628211ull;
    }
    return hash;
}

inline void toPcm16(const float* samples, std::size_t count, std::vector<int16_t>& out) {
    out.resize(count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = static_cast<int16_t>(std::lround(std::clamp(samples[i], -1.0f, 1.0f) * 32767.0f));
}

inline ASRError ranOutOfTime() {
    return ASRError::transcriptionFailed(QStringLiteral("Recognition did not finish in time"));
}

inline int wordCount(const QString& text) { return int(text.split(QLatin1Char(' '), Qt::SkipEmptyParts).size()); }

inline QString hypothesis(ps_decoder_t* ps) {
    int32 score = 0;
    const char* hyp = ps_get_hyp(ps, &score);
    return hyp ? QString::fromUtf8(hyp) : QString();
}

// Mean posterior of the recognised words; 0.5 when the decoder reported none.
inline float confidenceOf(ps_decoder_t* ps) {
    (void)ps_get_prob(ps);  // computes the word posteriors read below
    logmath_t* lmath = ps_get_logmath(ps);
    double sum = 0;
    int count = 0;
    for (ps_seg_t* seg = ps_seg_iter(ps); seg; seg = ps_seg_next(seg)) {
        const char* word = ps_seg_word(seg);
        if (!word || word[0] == '<' || word[0] == '[' || word[0] == '+') continue;  // silence and fillers
        int32 ascr = 0, lscr = 0, lback = 0;
        sum += std::clamp(logmath_exp(lmath, ps_seg_prob(seg, &ascr, &lscr, &lback)), 0.0, 1.0);
        ++count;
    }
    return count ? float(sum / count) : 0.5f;
}

template <typename T, typename Job>
QFuture<T> runOnQueue(SerialQueue& queue, Job job) {
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    queue.async([promise, job = std::move(job)]() mutable {
        promise->addResult(job());
        promise->finish();
    });
    return future;
}

}  // namespace PocketSphinxDecoding

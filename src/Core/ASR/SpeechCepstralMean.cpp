#include "Core/ASR/SpeechCepstralMean.h"

#include <pocketsphinx.h>
#include <sphinxbase/cmn.h>
#include <sphinxbase/feat.h>

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace {

static_assert(std::is_same_v<mfcc_t, float>, "the cepstra are read as floats");

// A microphone chunk's worth: small enough that a piece is inside or outside a word.
constexpr std::size_t kPieceSamples = 640;
// The running average weighs at most this many frames (8 s of speech); past it the weight is cut
// back to kKeptFrames, so older speech fades (the library's own live mean does the same).
constexpr double kMostFrames = 800;
constexpr double kKeptFrames = 500;

cmn_t* cmnOf(ps_decoder_t* ps) {
    feat_t* features = ps_get_feat(ps);
    return features ? features->cmn_struct : nullptr;
}

bool isWord(const char* word) { return word && word[0] != '<' && word[0] != '[' && word[0] != '+'; }

}  // namespace

SpeechCepstralMean::SpeechCepstralMean(ps_decoder_t* ps) : m_ps(ps) {
    if (feat_t* features = ps_get_feat(ps)) m_length = std::size_t(feat_cepsize(features));
    m_speechSum.assign(m_length, 0.0);
    setLibraryMean(mean());  // clears the sums the library gathered while it loaded
}

bool SpeechCepstralMean::startUtterance() {
    m_pieces.clear();
    m_pieceSums.clear();
    return ps_start_utt(m_ps) == 0;
}

void SpeechCepstralMean::process(const int16_t* samples, std::size_t count) {
    for (std::size_t at = 0; at < count; at += kPieceSamples) {
        const std::size_t n = std::min(kPieceSamples, count - at);
        ps_process_raw(m_ps, samples + at, n, FALSE, FALSE);
        collect(frameAt(m_samplesHeard), frameAt(m_samplesHeard + n));
        m_samplesHeard += n;
    }
}

// The decoder counts its segments' frames from the first audio it heard, over every utterance
// (what the library calls its stream), including the frames its voice-activity filter dropped:
// the frame a sample falls in is its place in all the audio fed so far.
int SpeechCepstralMean::frameAt(uint64_t sample) { return int(sample / kSamplesPerFrame); }

// Takes the cepstra the decoder added since the last piece out of the library's sums, so its live
// mean never moves by itself (it recomputes the mean whenever its count passes a bound).
void SpeechCepstralMean::collect(int firstFrame, int endFrame) {
    cmn_t* cmn = cmnOf(m_ps);
    if (cmn && cmn->nframe > 0 && std::size_t(cmn->veclen) == m_length) {
        m_pieces.push_back(Piece{firstFrame, endFrame, cmn->nframe});
        m_pieceSums.insert(m_pieceSums.end(), cmn->sum, cmn->sum + m_length);
    }
    if (cmn) {
        std::fill(cmn->sum, cmn->sum + cmn->veclen, 0.0f);
        cmn->nframe = 0;
    }
}

std::vector<std::pair<int, int>> SpeechCepstralMean::wordFrames() const {
    std::vector<std::pair<int, int>> words;
    for (ps_seg_t* seg = ps_seg_iter(m_ps); seg; seg = ps_seg_next(seg)) {
        if (!isWord(ps_seg_word(seg))) continue;
        int first = 0, last = 0;
        ps_seg_frames(seg, &first, &last);
        words.emplace_back(first, last + 1);
    }
    return words;
}

// The frames of the pieces whose middle lies between the start of the first word and the end of
// the last, and their sum.
double SpeechCepstralMean::speechIn(const std::vector<std::pair<int, int>>& words, std::vector<double>* sum) const {
    double frames = 0;
    if (words.empty()) return frames;
    const int first = words.front().first;
    const int end = words.back().second;
    for (std::size_t i = 0; i < m_pieces.size(); ++i) {
        const Piece& piece = m_pieces[i];
        const int middle = (piece.firstFrame + piece.endFrame) / 2;
        if (middle < first || middle >= end) continue;
        frames += piece.frames;
        if (sum)
            for (std::size_t k = 0; k < m_length; ++k) (*sum)[k] += m_pieceSums[i * m_length + k];
    }
    return frames;
}

int SpeechCepstralMean::speechFramesSoFar() const { return int(speechIn(wordFrames(), nullptr)); }

std::vector<float> SpeechCepstralMean::speechMeanSoFar() const {
    std::vector<double> sum(m_length, 0.0);
    const double frames = speechIn(wordFrames(), &sum);
    if (frames <= 0) return {};
    std::vector<float> out(m_length);
    for (std::size_t k = 0; k < m_length; ++k) out[k] = float(sum[k] / frames);
    return out;
}

double SpeechCepstralMean::distanceFrom(const std::vector<float>& heard) const {
    const std::vector<float> current = mean();
    if (heard.size() != current.size()) return 0;
    double squares = 0;
    for (std::size_t k = 0; k < current.size(); ++k) squares += double(heard[k] - current[k]) * (heard[k] - current[k]);
    return std::sqrt(squares);
}

bool SpeechCepstralMean::changedFrom(const std::vector<float>& heard) const {
    return settled() && heard.size() == m_length && m_length > 0 && distanceFrom(heard) > kChangeDistance;
}

void SpeechCepstralMean::restartFrom(const std::vector<float>& heard) {
    if (heard.empty() || heard.size() != m_length) return;
    for (std::size_t k = 0; k < m_length; ++k) m_speechSum[k] = double(heard[k]) * kMinSpeechFrames;
    m_speechFrames = kMinSpeechFrames;
    setLibraryMean(heard);
}

void SpeechCepstralMean::endUtterance() {
    const std::vector<float> before = mean();
    ps_end_utt(m_ps);
    collect(frameAt(m_samplesHeard), frameAt(m_samplesHeard));  // the frames the end flushed
    std::vector<double> sum(m_length, 0.0);
    const double frames = speechIn(wordFrames(), &sum);
    m_pieces.clear();
    m_pieceSums.clear();
    const bool moved = frames >= kMinSpeechFrames && m_length > 0;
    if (moved) {
        for (std::size_t k = 0; k < m_length; ++k) m_speechSum[k] += sum[k];
        m_speechFrames += frames;
        if (m_speechFrames > kMostFrames) {
            for (double& value : m_speechSum) value *= kKeptFrames / m_speechFrames;
            m_speechFrames = kKeptFrames;
        }
    }
    // The library set its own mean at the end from what it held: put the speech's (or the old) back.
    setLibraryMean(moved ? mean() : before);
}

void SpeechCepstralMean::seed(const std::vector<float>& mean) {
    if (mean.empty() || mean.size() != m_length) return;
    for (std::size_t k = 0; k < m_length; ++k) m_speechSum[k] = double(mean[k]) * kKeptFrames;
    m_speechFrames = kKeptFrames;
    setLibraryMean(mean);
}

std::vector<float> SpeechCepstralMean::mean() const {
    std::vector<float> out(m_length, 0.0f);
    if (m_speechFrames > 0) {
        for (std::size_t k = 0; k < m_length; ++k) out[k] = float(m_speechSum[k] / m_speechFrames);
    } else if (cmn_t* cmn = cmnOf(m_ps); cmn && std::size_t(cmn->veclen) == m_length) {
        cmn_live_get(cmn, out.data());  // no speech heard yet: the model's default
    }
    return out;
}

void SpeechCepstralMean::setLibraryMean(const std::vector<float>& mean) {
    cmn_t* cmn = cmnOf(m_ps);
    if (!cmn || std::size_t(cmn->veclen) != mean.size() || mean.empty()) return;
    cmn_live_set(cmn, mean.data());
    // cmn_live_set weighs the mean as frames already heard; the pieces keep the count instead.
    std::fill(cmn->sum, cmn->sum + cmn->veclen, 0.0f);
    cmn->nframe = 0;
}
